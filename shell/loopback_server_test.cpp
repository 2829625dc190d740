#include "shell/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

int port_of(const std::string& base) { return std::stoi(base.substr(base.rfind(':') + 1)); }

// Sends `head` as is and returns everything the server answers.
std::string roundtrip(int port, const std::string& head) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  std::string answer;
  char buffer[65536];
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

TEST(LoopbackServer, AnswersOnlyItsOwnHostAndSecret) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", std::string(300'000, 'v'));
  std::vector<SchemeRequest> seen;
  auto server = LoopbackServer::start([&](const SchemeRequest& request) {
    seen.push_back(request);
    if (request.path == "/file") {
      const int fd = open((dir.path() / "file").c_str(), O_RDONLY | O_CLOEXEC);
      return HttpResponse{200, "video/mp4", {}, "", FileStream{fd, 300'000}};
    }
    return HttpResponse{206, "text/plain", {{"Content-Range", "bytes 0-1/2"}}, "ok", std::nullopt};
  });
  ASSERT_TRUE(server) << server.error();
  const std::string base = (*server)->base_url();
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:"));
  const int port = port_of(base.substr(0, base.find('/', 7)));
  const std::string prefix = base.substr(base.find('/', 7));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  EXPECT_EQ(prefix.size(), 34u) << "a 128-bit secret in every path";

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
  for (const std::string& refused :
       {"GET " + prefix + "abc HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) + "\r\n\r\n",
        "GET /0000/abc HTTP/1.1\r\n" + host + "\r\n", "GET " + prefix + "abc HTTP/1.1\r\n\r\n"}) {
    EXPECT_TRUE(roundtrip(port, refused).starts_with("HTTP/1.1 404 ")) << refused;
  }
  EXPECT_TRUE(roundtrip(port, "nonsense\r\n\r\n").starts_with("HTTP/1.1 400 "));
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
  EXPECT_EQ(roundtrip(port, "GET " + prefix + "throws HTTP/1.1\r\n" + host + "\r\n"), "") << "closed without an answer";
  EXPECT_TRUE(roundtrip(port, "GET " + prefix + "next HTTP/1.1\r\n" + host + "\r\n").ends_with("\r\n\r\nok"));
}

}  // namespace
}  // namespace shell
