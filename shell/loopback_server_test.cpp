/*
 * Tests the loopback server over real TCP sockets. Each test starts a server, derives port and
 * prefix from its base URL, and sends raw request heads through roundtrip, checking status lines
 * and bodies. They cover routing by Host and secret, HEAD and file streaming, a throwing handler,
 * the head deadline and serving limit, and a flood of idle connections under a lowered descriptor
 * limit.
 */
#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <future>
#include <stdexcept>

#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sends `head` as is and returns everything the server answers within 20 seconds.
std::string roundtrip(int port, const std::string& head) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto address = loopback(port);
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buffer[65536];
  // The loop ends when the server closes the connection, which it does after every answer, or when
  // no byte comes within the 20 s receive timeout.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

TEST(LoopbackServer, AnswersOnlyItsOwnHostAndSecret) {
  test_support::TempDir dir;
  // The body is larger than the 65536-byte read buffer, so roundtrip must gather it over several
  // recv calls.
  test_support::write_file(dir.path() / "file", std::string(300'000, 'v'));
  std::vector<SchemeRequest> seen;
  auto server = LoopbackServer::start([&](const SchemeRequest& request) {
    seen.push_back(request);
    if (request.path == "/file") {
      const int fd = open((dir.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
      // The server closes this descriptor after sending.
      return HttpResponse{200, "video/mp4", {}, "", FileStream{fd, 300'000}};
    }
    // Other paths get a 206 with their own Content-Range header, so the server adds only
    // Content-Length.
    return HttpResponse{206, "text/plain", {{"Content-Range", "bytes 0-1/2"}}, "ok", std::nullopt};
  });
  ASSERT_TRUE(server) << server.error();
  const std::string base = (*server)->base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
  const int port = port_of(base.substr(0, base.find('/', 7)));
  const std::string prefix = base.substr(base.find('/', 7));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // 34 is a slash, 32 hex characters and a slash.
  EXPECT_EQ(prefix.size(), 34u) << "a 128-bit secret in every path";

  // The query must be dropped from the path and the Range header passed through.
  auto ranged = roundtrip(port, "GET " + prefix + "abc?x=1 HTTP/1.1\r\n" + host + "Range: bytes=0-1\r\n\r\n");
  EXPECT_TRUE(ranged.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ranged;
  EXPECT_NE(ranged.find("Content-Length: 2\r\n"), std::string::npos);
  EXPECT_TRUE(ranged.ends_with("\r\n\r\nok"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/abc");
  EXPECT_EQ(seen[0].range, "bytes=0-1");

  auto whole = roundtrip(port, "GET " + prefix + "file HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_TRUE(whole.ends_with("\r\n\r\n" + std::string(300'000, 'v'))) << whole.size();
  auto head = roundtrip(port, "HEAD " + prefix + "file HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_NE(head.find("Content-Length: 300000\r\n"), std::string::npos);
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));

  const auto before = seen.size();
  // Answered 404: a foreign Host, a wrong secret, and no Host at all, since an empty host never
  // equals the server's.
  for (const std::string& refused :
       {"GET " + prefix + "abc HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n\r\n",
        "GET /0000/abc HTTP/1.1\r\n" + host + "\r\n", "GET " + prefix + "abc HTTP/1.1\r\n\r\n"}) {
    EXPECT_TRUE(roundtrip(port, refused).starts_with("HTTP/1.1 404 ")) << refused;
  }
  // Answered 400: a request line without spaces, and two Host headers, whichever one matches.
  for (const std::string& bad :
       {std::string("nonsense\r\n\r\n"), "GET " + prefix + "abc HTTP/1.1\r\nHost: attacker.example\r\n" + host + "\r\n",
        "GET " + prefix + "abc HTTP/1.1\r\n" + host + host + "\r\n"}) {
    EXPECT_TRUE(roundtrip(port, bad).starts_with("HTTP/1.1 400 ")) << bad;
  }
  EXPECT_EQ(seen.size(), before) << "refused requests never reach the handler";
}

TEST(LoopbackServer, AHandlerThatThrowsEndsOnlyItsConnection) {
  auto server = LoopbackServer::start([](const SchemeRequest& request) -> HttpResponse {
    if (request.path == "/throws") throw std::runtime_error("handler failed");
    return HttpResponse{200, "text/plain", {}, "ok", std::nullopt};
  });
  ASSERT_TRUE(server) << server.error();
  const std::string base = (*server)->base_url();
  const int port = port_of(base.substr(0, base.find('/', 7)));
  const std::string prefix = base.substr(base.find('/', 7));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // serve's guard catches the throw and closes the socket with nothing written, so the client
  // reads an empty answer; the next request shows the server still answers.
  EXPECT_EQ(roundtrip(port, "GET " + prefix + "throws HTTP/1.1\r\n" + host + "\r\n"), "") << "closed without an answer";
  EXPECT_TRUE(roundtrip(port, "GET " + prefix + "next HTTP/1.1\r\n" + host + "\r\n").ends_with("\r\n\r\nok"));
}

struct Endpoint {
  int port;
  std::string prefix;
  std::string request;  // a complete GET of "/x"
};

Endpoint endpoint_of(const LoopbackServer& server) {
  const std::string& base = server.base_url();
  const auto slash = base.find('/', 7);
  const int port = port_of(base.substr(0, slash));
  const std::string prefix = base.substr(slash);
  return {port, prefix, "GET " + prefix + "x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"};
}

HttpResponse small_answer() { return HttpResponse{200, "text/plain", {}, "ok", std::nullopt}; }

TEST(LoopbackServer, DropsLateHeadsAndAnswersBusyBeyondItsLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  LoopbackLimits limits;
  // With one serving slot and a handler that blocks, a second request must get 503 until the first
  // is released.
  limits.serving = 1;
  limits.head_deadline = std::chrono::milliseconds(200);
  auto server = LoopbackServer::start(
      [&, released](const SchemeRequest&) {
        entered.set_value();
        released.wait();
        return small_answer();
      },
      limits);
  ASSERT_TRUE(server) << server.error();
  const auto at = endpoint_of(**server);

  // This head never sends its blank line, so it stays waiting until the 200 ms deadline and then
  // gets 408.
  EXPECT_TRUE(roundtrip(at.port, "GET " + at.prefix + "x HTTP/1.1\r\n").starts_with("HTTP/1.1 408 "));

  auto first = std::async(std::launch::async, [&] { return roundtrip(at.port, at.request); });
  // Waits until the first handler runs, so the serving count is already 1 for the next request.
  entered.get_future().wait();
  EXPECT_TRUE(roundtrip(at.port, at.request).starts_with("HTTP/1.1 503 ")) << "one request at a time";
  release.set_value();
  EXPECT_TRUE(first.get().starts_with("HTTP/1.1 200 "));
}

// Idle connections from another local process must not use up the launcher's descriptors nor stop the
// server: the test lowers its own descriptor limit, fills it with idle connections (reopening one
// whenever the limit is reached, so the server meets the limit while accepting), and then asks for a file.
TEST(LoopbackServer, ServesAfterAFloodOfIdleConnections) {
  // A small waiting limit makes the server drop old idle connections, and a short backoff lets it
  // accept again soon after running out of descriptors.
  auto server = LoopbackServer::start([](const SchemeRequest&) { return small_answer(); },
                                      LoopbackLimits{.waiting = 8, .accept_backoff = std::chrono::milliseconds(10)});
  ASSERT_TRUE(server) << server.error();
  const auto at = endpoint_of(**server);
  const auto address = loopback(at.port);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  const auto open_now = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  // The limit leaves room for 64 descriptors beyond those open now. The server shares this
  // process, so it meets the same limit when accepting.
  rlimit low{static_cast<rlim_t>(open_now + 64), old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::deque<int> flood;
  int refused = 0;
  for (int i = 0; i < 400; ++i) {
    // When socket fails at the limit, the oldest flood connection is closed and counted, freeing
    // one descriptor for either side.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ASSERT_FALSE(flood.empty());
      ++refused;
      close(flood.front());
      flood.pop_front();
      continue;
    }
    (void)connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    flood.push_back(fd);
  }
  for (int fd : flood) close(fd);
  // The old limit comes back before the final request, so only the server's own recovery is
  // tested.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  EXPECT_GT(refused, 0) << "the flood reached the descriptor limit";

  EXPECT_TRUE(roundtrip(at.port, at.request).starts_with("HTTP/1.1 200 "));
}

}  // namespace
}  // namespace shell
