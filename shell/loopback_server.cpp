#include "shell/loopback_server.hpp"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/guarded.hpp"

namespace shell {
namespace {

constexpr std::size_t kMaxHead = 16 * 1024;

std::string random_secret() {
  unsigned char bytes[16];
  for (std::size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    default: return "Internal Server Error";
  }
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct ParsedHead {
  SchemeRequest request;
  std::string target;
  std::string host;
};

// Reads the request line and headers; nullopt for anything that is not a plain HTTP/1.x request.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  if (!line.substr(second_space + 1).starts_with("HTTP/1.")) return std::nullopt;
  parsed.request.method = std::string(line.substr(0, first_space));
  parsed.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  std::string_view rest = head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    const std::string name = lower(header.substr(0, colon));
    if (name == "host") parsed.host = std::string(value);
    if (name == "range") parsed.request.range = std::string(value);
  }
  return parsed;
}

void send_response(int fd, const std::string& method, HttpResponse response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  if (!response.content_type.empty()) head += "Content-Type: " + response.content_type + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : response.headers) {
    head += name + ": " + value + "\r\n";
    has_length = has_length || lower(name) == "content-length";
  }
  if (!has_length) {
    const auto length = response.stream ? response.stream->length : response.body.size();
    head += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  bool ok = send_all(fd, head.data(), head.size());
  if (method != "HEAD" && ok) {
    if (response.stream) {
      off_t offset = 0;
      std::uint64_t left = response.stream->length;
      while (ok && left > 0) {
        const ssize_t n = sendfile(fd, response.stream->fd, &offset, std::min<std::uint64_t>(left, 1 << 20));
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) left -= static_cast<std::uint64_t>(n);
      }
    } else {
      send_all(fd, response.body.data(), response.body.size());
    }
  }
  if (response.stream) close(response.stream->fd);
}

void serve_connection(int fd, std::string host, std::string prefix, std::shared_ptr<const LoopbackServer::Handler> handler) {
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  auto parsed = parse_head(head.substr(0, head.find("\r\n\r\n")));
  if (!parsed || head.find("\r\n\r\n") == std::string::npos) {
    send_response(fd, "GET", HttpResponse{400, "", {}, "", std::nullopt});
  } else if (parsed->host != host || !parsed->target.starts_with(prefix)) {
    // Another Host is how a page of another site would reach us through a rebinding name; a wrong
    // secret is a guess.
    send_response(fd, parsed->request.method, HttpResponse{404, "", {}, "", std::nullopt});
  } else {
    std::string path = parsed->target.substr(prefix.size() - 1);
    path = path.substr(0, path.find('?'));
    parsed->request.path = std::move(path);
    send_response(fd, parsed->request.method, (*handler)(parsed->request));
  }
  close(fd);
}

}  // namespace

std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Handler handler) {
  std::unique_ptr<LoopbackServer> server(new LoopbackServer());
  server->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (server->listener_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(server->listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server->listener_, 64) != 0 ||
      getsockname(server->listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(std::string("listen: ") + std::strerror(errno));
  }
  server->host_ = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  server->prefix_ = "/" + random_secret() + "/";
  server->base_url_ = "http://" + server->host_ + server->prefix_;
  server->handler_ = std::make_shared<const Handler>(std::move(handler));
  server->acceptor_ = std::thread([raw = server.get()] { raw->accept_loop(); });
  return server;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    std::thread([fd, host = host_, prefix = prefix_, handler = handler_] {
      // A failed answer ends only its connection.
      base::run_guarded("media connection", [&] { serve_connection(fd, host, prefix, handler); }, [fd] { close(fd); });
    }).detach();
  }
}

LoopbackServer::~LoopbackServer() {
  shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  close(listener_);
}

}  // namespace shell
