/*
 * Integration tests that drive HttpClient against fake servers from platform_sim and check both
 * the answer and what the server recorded. Each test starts its own sim, scripts answers per
 * method and path, sends through a client and reads the recorded requests back. The get and
 * timeout helpers build plain requests and options. The tests cover status texts, protocol limits,
 * redirects with their method and credential rules, header validation, the stage and wording of
 * failures, and cancellation from another thread.
 */
#include "launcher/services/http_client.hpp"

#include <gtest/gtest.h>

#include "tools/platform-sim/platform_sim.hpp"

namespace launcher::services {
namespace {

using platform_sim::scripted;

// Leaves method at HttpRequest's default, GET; callers change method or body afterwards.
HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// Sets only the whole-exchange limit; the HttpClient constructor clamps connect_timeout down to
// it, so 300 ms also bounds connecting.
HttpClientOptions timeout(std::chrono::milliseconds limit) {
  HttpClientOptions options;
  options.timeout = limit;
  return options;
}

// 599 and 299 have no standard phrase, so status_text falls back to the fixed placeholder after
// the code.
TEST(HttpClient, StatusTexts) {
  struct Case {
    int status;
    std::string text;
  };
  for (const auto& c : {Case{200, "200 OK"}, Case{403, "403 Forbidden"}, Case{404, "404 Not Found"},
                        Case{500, "500 Internal Server Error"}, Case{418, "418 I'm a teapot"},
                        Case{599, "599 <unknown status code>"}, Case{299, "299 <unknown status code>"}}) {
    EXPECT_EQ(status_text(c.status), c.text);
  }
}

TEST(HttpClient, SendsTheRequestAsGiven) {
  platform_sim::PlatformSim sim;
  sim.script("POST", "/echo", scripted(201, R"({"ok":true})"));
  HttpClient client;
  HttpRequest request;
  request.method = "POST";
  request.url = sim.base_url() + "/echo";
  request.headers = {{"Content-Type", "application/json"}, {"X-Extra", "a\tb"}};
  request.body = R"({"a":1})";
  auto answer = client.send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->body, R"({"ok":true})");
  // header() ignores ASCII case, so the lower-case name finds "Content-Type".
  EXPECT_EQ(answer->header("content-type"), "application/json");
  const auto recorded = sim.requests_to("/echo").at(0);
  EXPECT_EQ(recorded.body, R"({"a":1})");
  EXPECT_EQ(recorded.header("Accept"), "*/*");
  EXPECT_EQ(recorded.header("X-Extra"), "a\tb");
  EXPECT_FALSE(recorded.header("Expect"));
}

// CURLOPT_PROTOCOLS_STR allows only http and https, so these schemes fail before any head arrives,
// giving kSend.
TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
  platform_sim::PlatformSim sim;
  HttpClient client;
  for (const std::string url : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
    auto answer = client.send(get(url));
    ASSERT_FALSE(answer) << url;
    EXPECT_EQ(answer.error().stage, HttpFailure::Stage::kSend);
  }
  // A 302 with a Location counts as a followed redirect; the test expects send to fail rather than
  // return the 302 or the file's content.
  platform_sim::ScriptedAnswer redirect = scripted(302, "");
  redirect.headers = {{"Location", "file:///etc/hostname"}};
  sim.script("GET", "/moved", redirect);
  auto answer = client.send(get(sim.base_url() + "/moved"));
  ASSERT_FALSE(answer) << "a redirect to another protocol is not followed";
}

TEST(HttpClient, RedirectsKeepCredentialsWithinTheOriginOnly) {
  platform_sim::PlatformSim sim;
  platform_sim::PlatformSim other;
  const std::string port = std::to_string(sim.port());
  struct Case {
    std::string location;
    platform_sim::PlatformSim* target;
    bool keeps;
  };
  const std::vector<HttpHeader> credentials = {
      {"Authorization", "Bearer secret"}, {"X-Device-Timestamp", "1700000000"}, {"X-Device-Signature", "c2ln"}};
  HttpClient client;
  for (const auto& c : {Case{"/elsewhere", &sim, true}, Case{"http://127.0.0.1:" + port + "/elsewhere", &sim, true},
                        Case{"http://localhost:" + port + "/elsewhere", &sim, false},
                        Case{other.base_url() + "/elsewhere", &other, false}}) {
    // Clearing both recorders makes at(0) read this case's request; the scripts are replaced each
    // round.
    sim.clear_requests();
    other.clear_requests();
    auto redirect = scripted(302, "");
    redirect.headers = {{"Location", c.location}};
    sim.script("GET", "/moved", redirect);
    c.target->script("GET", "/elsewhere", scripted(200, "arrived"));
    auto answer = client.send(get(sim.base_url() + "/moved", credentials));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->body, "arrived") << c.location;
    // The first hop goes to the request's own origin, so it always carries the credentials.
    EXPECT_EQ(sim.requests_to("/moved").at(0).header("X-Device-Signature"), "c2ln");
    const auto arrived = c.target->requests_to("/elsewhere").at(0);
    for (const auto& header : credentials) {
      EXPECT_EQ(arrived.header(header.name).has_value(), c.keeps) << header.name << " to " << c.location;
    }
  }
}

// Traced through follow: 302 turns POST into GET, and 303 turns anything but HEAD into GET. 307
// and 308 keep the method. 301 changes only POST, so DELETE stays.
TEST(HttpClient, RedirectsChangeTheMethodAsBrowsersDo) {
  platform_sim::PlatformSim sim;
  struct Case {
    int status;
    std::string method;
    std::string then;
  };
  HttpClient client;
  for (const auto& c : {Case{302, "POST", "GET"}, Case{303, "PUT", "GET"}, Case{307, "POST", "POST"},
                        Case{308, "PUT", "PUT"}, Case{301, "DELETE", "DELETE"}}) {
    sim.clear_requests();
    auto redirect = scripted(c.status, "");
    redirect.headers = {{"Location", "/elsewhere"}};
    sim.script(c.method, "/moved", redirect);
    sim.script(c.then, "/elsewhere", scripted(200, "arrived"));
    HttpRequest request = get(sim.base_url() + "/moved", {{"Content-Type", "application/json"}});
    request.method = c.method;
    request.body = "{}";
    auto answer = client.send(request);
    ASSERT_TRUE(answer) << c.status << " " << answer.error().message;
    const auto arrived = sim.requests_to("/elsewhere").at(0);
    EXPECT_EQ(arrived.method, c.then) << c.status;
    // A hop turned into GET has has_body false and loses Content-Type, so the body "{}" is not
    // sent again.
    EXPECT_EQ(arrived.body, c.then == "GET" ? "" : "{}") << c.status;
  }
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
  platform_sim::PlatformSim sim;
  HttpClient client;
  // The explicit length 3 keeps the NUL inside the string. The values carry CR LF, NUL, LF and
  // DEL, and all are refused before an easy handle is taken.
  for (const std::string& value : {std::string("a\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("a\nb"), std::string("a\x7f")}) {
    auto answer = client.send(get(sim.base_url() + "/x", {{"Authorization", value}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "a request header is not valid");
  }
  EXPECT_TRUE(sim.requests().empty()) << "nothing was sent";
}

// Four failures are traced. Held answers run past 300 ms before the head, giving kSend. A drop
// after the head gives kBody with status 200. 1000 bytes against a 999 limit gives kBody with
// too_long. A closed address gives kSend.
TEST(HttpClient, FailuresTellTheStageAndNeverTheAddress) {
  platform_sim::PlatformSim sim;
  HttpClient quick(timeout(std::chrono::milliseconds(300)));
  const std::string secret_query = "?signature=0123456789abcdef&token=credential";

  sim.hold_answers();
  auto held = quick.send(get(sim.base_url() + "/slow" + secret_query));
  sim.release_answers();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().stage, HttpFailure::Stage::kSend);

  auto dropped = scripted(200, std::string(100, 'x'));
  dropped.drop_connection = true;
  sim.script("GET", "/dropped", dropped);
  auto cut = quick.send(get(sim.base_url() + "/dropped" + secret_query));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().stage, HttpFailure::Stage::kBody);
  EXPECT_EQ(cut.error().status, 200);

  sim.script("GET", "/big", scripted(200, std::string(1000, 'x')));
  auto limited = get(sim.base_url() + "/big" + secret_query);
  limited.max_body_bytes = 999;
  auto too_long = quick.send(limited);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().stage, HttpFailure::Stage::kBody);
  EXPECT_EQ(too_long.error().message, "the answer is longer than 999 bytes");

  // Only the address outlives the destroyed sim, so the request is expected to fail before any
  // head.
  std::string closed;
  {
    platform_sim::PlatformSim gone;
    closed = gone.base_url();
  }
  auto refused = quick.send(get(closed + "/x" + secret_query));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::kSend);

  // send builds messages only from curl_easy_strerror or its own fixed texts, so none may contain
  // the host, the query's parts or the paths.
  for (const auto* failure : {&held.error(), &cut.error(), &too_long.error(), &refused.error()}) {
    EXPECT_FALSE(failure->message.empty());
    for (std::string_view secret : {"127.0.0.1", "signature", "0123456789abcdef", "credential", "/slow", "/big"}) {
      EXPECT_EQ(failure->message.find(secret), std::string::npos) << failure->message;
    }
  }
}

// on_progress polls the flag; waiting until the sim has seen the request makes the cancel land
// mid-exchange.
TEST(HttpClient, CancelEndsAnExchange) {
  platform_sim::PlatformSim sim;
  sim.hold_answers();
  std::atomic<bool> cancel{false};
  HttpClient client;
  std::expected<HttpResponse, HttpFailure> answer = std::unexpected(HttpFailure{});
  auto request = get(sim.base_url() + "/wait");
  request.cancel = &cancel;
  std::thread sending([&] { answer = client.send(request); });
  ASSERT_TRUE(sim.wait_for_requests(1, std::chrono::seconds(5)));
  cancel = true;
  sending.join();
  // Answers are released only after join, so the exchange ended through the flag, which send
  // reports as CURLE_ABORTED_BY_CALLBACK's own message.
  sim.release_answers();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "the request was cancelled");
}

}  // namespace
}  // namespace launcher::services
