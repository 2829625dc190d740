// Sign-in, the signed-in user's routes and the control API, driven over HTTP as the pages and tests do.
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <tuple>

#include "launcher/services/device_key.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {
namespace {

using launcher::services::DeviceKey;
using nlohmann::json;

// Wall-clock seconds, used as the timestamp of every proof. The tests treat them as the
// simulator's time until they move its clock.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each fixture loads the demonstration catalog, so the demo accounts and games exist. One fixed
// device id is sent in the exchange and signed into every later proof, so they belong to the same
// device.
struct Fixture {
  PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  DeviceKey key{{std::make_shared<launcher::services::SecretKeyStore>(secrets)}};
  httplib::Client client{"127.0.0.1", sim.port()};
  std::string device_id = "5b0f0c4e-8a43-4c7e-9a57-0c1d2e3f4a5b";

  Fixture() { load_demo_catalog(sim); }

  httplib::Result exchange(const std::string& user, const std::string& password, std::string public_key = "") {
    // An empty key stands for the fixture's own device key. A test passes a malformed one to reach
    // the key check.
    if (public_key.empty()) public_key = key.public_key_text().value();
    const json body = {{"provider", "krvlogin"}, {"username", user}, {"password", password},
                       {"deviceId", device_id}, {"devicePublicKey", public_key}};
    // The exchange carries no Authorization or device-proof headers: the password and the device's
    // public key in the body are all it presents.
    return client.Post("/v1/auth/exchange", body.dump(), "application/json");
  }
  json sign_in() {
    // teacher01 is one of the demo accounts that load_demo_catalog adds, and the tests rely on its
    // password and profile.
    auto answer = exchange("teacher01", "demo-pass-2024");
    EXPECT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    return json::parse(answer->body);
  }
  // The body of a refresh or logout: the refresh token and the proof of `purpose`.
  json session_body(const std::string& purpose, const std::string& refresh_token, std::int64_t at = now_seconds()) {
    // The purpose comes first in the signed text, so a proof made for "logout" fails on refresh.
    // The fields are the purpose, device id, refresh token and timestamp:
    // "refresh\n<device>\n<token>\n<at>".
    const std::string text = purpose + "\n" + device_id + "\n" + refresh_token + "\n" + std::to_string(at);
    return {{"refreshToken", refresh_token}, {"deviceId", device_id}, {"deviceTimestamp", at},
            {"deviceSignature", key.sign(text).value()}};
  }
  // A page GET of `target` (path with query) with its bearer token and request proof over `signed_target`.
  httplib::Result get(const std::string& target, const std::string& token, std::string signed_target = "",
                      httplib::Headers extra = {}) {
    // By default the proof covers the whole target, query included. Passing a different
    // signed_target lets a test sign a path that differs from the one requested.
    if (signed_target.empty()) signed_target = target;
    const auto at = std::to_string(now_seconds());
    extra.emplace("Authorization", "Bearer " + token);
    extra.emplace("X-Device-Timestamp", at);
    // Request proofs have the same five-line shape as in the other test file, but with this
    // fixture's real device id.
    extra.emplace("X-Device-Signature", key.sign("request\n" + device_id + "\nGET\n" + signed_target + "\n" + at).value());
    return client.Get(target, extra);
  }
  json control(const std::string& method, const std::string& path, const json& body = json::object(),
               int expected = 200) {
    // GET and DELETE send no body. Any other method is sent as a POST with a JSON body, and a null
    // body becomes "{}".
    auto answer = method == "GET" ? client.Get(path)
                  : method == "DELETE" ? client.Delete(path)
                                       : client.Post(path, body.is_null() ? "{}" : body.dump(), "application/json");
    EXPECT_TRUE(answer);
    if (!answer) return {};
    EXPECT_EQ(answer->status, expected) << path << " " << answer->body;
    // Parsing without exceptions gives a discarded value for a body that is not JSON, and an empty
    // body gives null, so a bad answer fails the status check instead of throwing.
    return answer->body.empty() ? json() : json::parse(answer->body, nullptr, false);
  }
};

std::string code_of(const httplib::Result& answer) {
  const auto body = json::parse(answer->body, nullptr, false);
  // Without a JSON object body, as with the empty body of a wrong password, the code is "".
  return body.is_object() ? body.value("code", "") : "";
}

TEST(SignInRoutes, BootstrapAndExchange) {
  Fixture f;
  // The bootstrap route is fetched with no token or proof.
  auto boot = f.client.Get("/v1/bootstrap");
  ASSERT_TRUE(boot);
  const auto record = json::parse(boot->body);
  EXPECT_EQ(record["schemaVersion"], 1);
  EXPECT_EQ(record["api"], json({{"version", "v1"}, {"basePath", "/v1"}}));
  EXPECT_TRUE(record["capabilities"]["krvLogin"] && record["capabilities"]["catalog"]);

  struct Case {
    std::string user, password, key;
    int status;
    std::string code;
  };
  // A wrong password and an unknown user get the same 401 with no body, so the answer does not
  // show which one failed. A malformed public key is refused with 403 even though the password is
  // right.
  for (const auto& c : {Case{"teacher01", "wrong", "", 401, ""}, Case{"nobody", "demo-pass-2024", "", 401, ""},
                        Case{"teacher01", "demo-pass-2024", "p256:abc.def", 403, "DEVICE_KEY_INVALID"}}) {
    auto answer = f.exchange(c.user, c.password, c.key);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status) << c.user;
    if (c.status == 401) {
      EXPECT_EQ(answer->body, "") << "a wrong password gets no JSON body";
    }
    EXPECT_EQ(code_of(answer), c.code);
  }
  auto wrong_provider = f.client.Post("/v1/auth/exchange", json{{"provider", "other"}}.dump(), "application/json");
  EXPECT_EQ(wrong_provider->status, 400);

  const auto session = f.sign_in();
  EXPECT_EQ(session["user"], json({{"id", "u-teacher01"}, {"accountName", "teacher01"}, {"displayName", "李老师"}}));
  EXPECT_FALSE(session["refreshToken"].get<std::string>().empty());
  // The expiry is sent as text of 20 characters, the length of a UTC time written to the second
  // with a trailing "Z".
  EXPECT_EQ(session["expiresAt"].get<std::string>().size(), 20u);
}

TEST(SignInRoutes, PageRequestsAreProvenOverThePathWithItsQuery) {
  Fixture f;
  const std::string token = f.sign_in()["accessToken"];
  auto me = f.get("/api/me", token);
  ASSERT_TRUE(me);
  ASSERT_EQ(me->status, 200) << me->body;
  EXPECT_EQ(json::parse(me->body)["department"], "物理与电子工程学院");
  // Repeating the request with its own ETag gets 304, since the profile has not changed.
  EXPECT_EQ(f.get("/api/me", token, "", {{"If-None-Match", me->get_header_value("ETag")}})->status, 304);

  const std::string products = "/api/store/products?category=BuyGames";
  EXPECT_EQ(f.get(products, token)->status, 200);
  // The proof was signed without "?category=BuyGames" but the request carries it, so the paths
  // differ and the request is refused.
  EXPECT_EQ(f.get(products, token, "/api/store/products")->status, 401) << "a proof without the query";

  // PATCH with the tag just read succeeds once; the old tag is then stale.
  const auto tag = me->get_header_value("ETag");
  // This PATCH carries only the bearer token and If-Match, with no device-proof headers, and is
  // still answered 200.
  auto patch = [&](const std::string& if_match) {
    return f.client.Patch("/api/me", {{"Authorization", "Bearer " + token}, {"If-Match", if_match}},
                          json{{"displayName", "李明"}}.dump(), "application/json");
  };
  EXPECT_EQ(patch(tag)->status, 200);
  auto stale = patch(tag);
  // The first PATCH changed the profile and so its tag, so repeating it with the tag read before
  // fails with 412.
  EXPECT_EQ(stale->status, 412);
  EXPECT_EQ(code_of(stale), "PROFILE_CHANGED");
}

TEST(SignInRoutes, RefreshChecksTheProofAndRotatesBothTokens) {
  Fixture f;
  const auto session = f.sign_in();
  const std::string refresh_token = session["refreshToken"], access_token = session["accessToken"];
  auto refresh = [&](const json& body) { return f.client.Post("/v1/auth/refresh", body.dump(), "application/json"); };

  auto wrong_device = f.session_body("refresh", refresh_token);
  wrong_device["deviceId"] = "another-device";
  // Three bodies are each refused as a bad proof: one signed for logout, one naming another
  // device, and one 400 s old.
  for (const auto& body : {f.session_body("logout", refresh_token), wrong_device,
                           f.session_body("refresh", refresh_token, now_seconds() - 400)}) {
    auto answer = refresh(body);
    EXPECT_EQ(answer->status, 401);
    EXPECT_EQ(code_of(answer), "DEVICE_PROOF_INVALID");
  }
  auto renewed = refresh(f.session_body("refresh", refresh_token));
  ASSERT_EQ(renewed->status, 200) << renewed->body;
  const auto next = json::parse(renewed->body);
  EXPECT_NE(next["refreshToken"], refresh_token);
  EXPECT_NE(next["accessToken"], access_token);

  // Rotation retires the used refresh token, so replaying it is refused as an unknown token rather
  // than a bad proof.
  auto replay = refresh(f.session_body("refresh", refresh_token));
  EXPECT_EQ(replay->status, 401);
  EXPECT_EQ(code_of(replay), "REFRESH_TOKEN_INVALID");
  // The refresh also retired the old access token, while the new one works.
  EXPECT_EQ(f.get("/api/me", access_token)->status, 401) << "the old access token is gone";
  EXPECT_EQ(f.get("/api/me", next["accessToken"])->status, 200);

  // Access tokens last 900 s unless set otherwise, so moving the clock 901 s expires the new
  // token.
  f.sim.advance_clock(std::chrono::seconds(901));
  auto expired = f.get("/api/me", next["accessToken"]);
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(code_of(expired), "TOKEN_EXPIRED") << "an expired token is not a lost session";
}

TEST(SignInRoutes, RevokedSessionsAnswerSessionInvalidAndLogoutEndsASession) {
  Fixture f;
  const auto first = f.sign_in();
  const auto second = f.sign_in();
  // Two sign-ins made two live sessions for teacher01, and revoking by account name ends both.
  EXPECT_EQ(f.control("POST", "/__sim/sessions/revoke", {{"accountName", "teacher01"}})["revoked"], 2);
  auto me = f.get("/api/me", first["accessToken"]);
  EXPECT_EQ(me->status, 401);
  EXPECT_EQ(code_of(me), "SESSION_INVALID");
  EXPECT_FALSE(json::parse(me->body)["detail"].get<std::string>().empty());
  auto refresh = f.client.Post("/v1/auth/refresh", f.session_body("refresh", second["refreshToken"]).dump(), "application/json");
  // The revoked session's refresh token is refused with the same code as a revoked session, not
  // the code for an unknown token.
  EXPECT_EQ(code_of(refresh), "SESSION_INVALID");

  const auto live = f.sign_in();
  const auto body = f.session_body("logout", live["refreshToken"]).dump();
  httplib::Headers other = {{"Authorization", "Bearer " + first["accessToken"].get<std::string>()}};
  // The bearer belongs to another session, the revoked first one, so the logout of the live
  // session's refresh token is refused.
  EXPECT_EQ(f.client.Post("/v1/auth/logout", other, body, "application/json")->status, 401);
  httplib::Headers own = {{"Authorization", "Bearer " + live["accessToken"].get<std::string>()}};
  EXPECT_EQ(f.client.Post("/v1/auth/logout", own, body, "application/json")->status, 204);
  // After a 204 logout, both the session's access token and its refresh token are gone.
  EXPECT_EQ(f.get("/api/me", live["accessToken"])->status, 401);
  EXPECT_FALSE(f.sim.session_by_refresh_token(live["refreshToken"]));
}

TEST(SignInRoutes, CatalogCarriesEachUsersEntitlements) {
  Fixture f;
  const std::string token = f.sign_in()["accessToken"];
  auto answer = f.get("/v1/games", token);
  ASSERT_EQ(answer->status, 200);
  std::map<std::string, json> by_id;
  const auto list = json::parse(answer->body);
  for (const auto& game : list["games"]) by_id[game["gameId"].get<std::string>()] = game;
  // A game the user may use embeds only {"status": "allowed"}. Expiry, hidden status and "none"
  // show the other shapes the catalog embeds.
  EXPECT_EQ(by_id["demo-physics-lab"]["entitlement"], json({{"status", "allowed"}}));
  EXPECT_EQ(by_id["demo-bio-lab"]["entitlement"]["expiresAt"], "2024-06-30T16:00:00Z");
  EXPECT_EQ(by_id["demo-hidden-lab"]["entitlement"]["status"], "hidden");
  EXPECT_EQ(by_id["demo-engine-sim"]["entitlement"]["status"], "none");
  EXPECT_EQ(by_id["demo-web-circuits"]["deliveryType"], "web_course");
  // A web course's targetUrl points at the simulator itself and is served without a token.
  EXPECT_EQ(f.client.Get(by_id["demo-web-circuits"]["targetUrl"].get<std::string>().substr(f.sim.origin().size()))->status, 200);

  // teacher01 has six entitlement records. demo-engine-sim appears in the catalog with status
  // "none", so not every listed game has a record.
  EXPECT_EQ(json::parse(f.get("/api/me/entitlements", token)->body)["entitlements"].size(), 6u);
  EXPECT_EQ(json::parse(f.get("/v1/course-categories", token)->body)["schoolTypes"].size(), 2u);
  auto no_release = f.get("/v1/games/demo-chem-course/resources", token);
  EXPECT_EQ(no_release->status, 404);
  EXPECT_EQ(code_of(no_release), "RELEASE_NOT_FOUND");
}

TEST(SignInRoutes, DemoCatalogAgreesWithItsTreeReleasesAndContent) {
  Fixture f;
  const std::string token = f.sign_in()["accessToken"];
  // Every game sits on the course tree: school type, major and course are its education, industry and major.
  std::set<std::string> places;
  const auto tree = json::parse(f.get("/v1/course-categories", token)->body);
  for (const auto& school : tree["schoolTypes"]) {
    for (const auto& major : school["majors"]) {
      for (const auto& course : major["courses"]) {
        places.insert(school["schoolTypeName"].get<std::string>() + "/" + major["majorName"].get<std::string>() + "/" +
                      course["courseName"].get<std::string>());
      }
    }
  }
  auto catalog = f.get("/v1/games", token);
  std::map<std::string, json> by_id;
  const auto games = json::parse(catalog->body);
  for (const auto& game : games["games"]) {
    const auto& c = game["category"];
    EXPECT_TRUE(places.contains(c["education"].get<std::string>() + "/" + c["industry"].get<std::string>() + "/" +
                                c["major"].get<std::string>()))
        << game["gameId"] << " " << c;
    by_id[game["gameId"].get<std::string>()] = game;
  }

  // A game without an introduction or a release is refused with the code the pages read and a detail for the user.
  for (const auto& [path, code, detail] : {std::tuple{"/v1/games/demo-optics-lab/content", "CONTENT_NOT_AVAILABLE", "该课程暂无介绍内容。"},
                                           std::tuple{"/v1/games/demo-chem-course/resources", "RELEASE_NOT_FOUND", "该课程暂无发布版本。"}}) {
    auto missing = f.get(path, token);
    EXPECT_EQ(missing->status, 404) << path;
    // The whole body is compared, so any extra member in these refusals would fail the test.
    EXPECT_EQ(json::parse(missing->body), json({{"detail", detail}, {"code", code}})) << path;
  }

  // The catalog lists the current release's version, so a switch of that release changes its entity tag.
  EXPECT_EQ(by_id["demo-physics-lab"]["version"], "1.0.0");
  const std::string tag = catalog->get_header_value("ETag");
  EXPECT_EQ(f.get("/v1/games", token, "", {{"If-None-Match", tag}})->status, 304);
  // The control API switches the current release, which it answers with 204, and no new sign-in is
  // needed.
  f.control("POST", "/__sim/releases/current", {{"gameId", "demo-physics-lab"}, {"releaseId", "rel-2024.2"}}, 204);
  // The same old tag now gets a full 200, because the listed version changed from 1.0.0 to 1.1.0
  // and with it the entity tag.
  auto switched = f.get("/v1/games", token, "", {{"If-None-Match", tag}});
  ASSERT_EQ(switched->status, 200);
  const auto listed = json::parse(switched->body);
  for (const auto& game : listed["games"]) {
    if (game["gameId"] == "demo-physics-lab") {
      EXPECT_EQ(game["version"], "1.1.0");
    }
  }
}

TEST(SignInRoutes, ControlApiSteersTheSimulator) {
  Fixture f;
  f.control("POST", "/__sim/script",
            {{"method", "GET"}, {"path", "/v1/bootstrap"}, {"status", 503}, {"body", {{"detail", "维护中"}}}, {"times", 2}}, 204);
  EXPECT_EQ(f.client.Get("/v1/bootstrap")->status, 503);
  EXPECT_EQ(f.client.Get("/v1/bootstrap")->body, R"({"detail":"维护中"})");
  EXPECT_EQ(f.client.Get("/v1/bootstrap")->status, 200);
  f.control("POST", "/__sim/script", {{"method", "GET"}, {"path", "/v1/bootstrap"}, {"drop", true}}, 204);
  // A script with "drop" closes the connection after the head, so httplib returns no result.
  EXPECT_FALSE(f.client.Get("/v1/bootstrap"));

  const auto listed = f.control("GET", "/__sim/requests?path=/v1/bootstrap");
  // The record holds the two 503 answers, the 200 and the dropped request, oldest first.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["status"], 503);
  EXPECT_EQ(f.control("GET", "/__sim/requests").size(), 4u) << "control calls are not recorded";
  f.control("DELETE", "/__sim/requests", {}, 204);
  EXPECT_TRUE(f.sim.requests().empty());

  const auto before = f.control("GET", "/__sim/clock")["now"].get<std::int64_t>();
  // GE rather than EQ, because wall time may also pass between the two control calls.
  EXPECT_GE(f.control("POST", "/__sim/clock", {{"advanceSeconds", 600}})["now"].get<std::int64_t>(), before + 600);

  f.control("POST", "/__sim/sessions/lifetime", {{"seconds", 30}}, 204);
  // While held, the bootstrap GET waits. The control call that releases it is still answered, or
  // the test could not continue.
  f.control("POST", "/__sim/hold", {}, 204);
  std::optional<int> held_status;
  std::thread waiting([&] {
    // A separate client gives the held GET its own connection while f.client sends the release.
    httplib::Client other("127.0.0.1", f.sim.port());
    if (auto answer = other.Get("/v1/bootstrap")) held_status = answer->status;
  });
  ASSERT_TRUE(f.sim.wait_for_requests(1, std::chrono::seconds(10)));
  f.control("POST", "/__sim/release", {}, 204);
  waiting.join();
  EXPECT_EQ(held_status, 200);

  // A request to the control API carrying a web page's Origin header is refused with 403.
  auto from_page = f.client.Get("/__sim/requests", {{"Origin", "http://127.0.0.1:9"}});
  EXPECT_EQ(from_page->status, 403) << "a web page cannot steer the simulator";
  // A script without a path is refused with 400.
  f.control("POST", "/__sim/script", {{"method", "GET"}}, 400);
}

}  // namespace
}  // namespace platform_sim
