#include "shell/loopback_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "base/guarded.hpp"

namespace shell {

// State the serving threads use after the server object may be gone; each serve call holds its own
// shared_ptr copy.
struct LoopbackServer::Shared {
  Handler handler;
  // Requests being answered. dispatch raises it before starting a thread, and serve lowers it
  // after closing the connection.
  std::atomic<std::size_t> serving{0};
};

namespace {

using Clock = std::chrono::steady_clock;

// Once a buffered head reaches this many bytes without its blank line, the connection is answered
// 400.
constexpr std::size_t kMaxHead = 16 * 1024;

// Builds 32 lowercase hex characters from 16 random bytes, high nibble first, so a byte 0x3c gives
// "3c". getrandom may return fewer bytes than asked, so the loop runs until all 16 are filled.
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

// Loops over partial sends until the whole buffer is out. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. Returns false on a zero-byte send or on any error but EINTR.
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

// Only the phrase falls back for unlisted statuses; the number sent stays the handler's.
const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Internal Server Error";
  }
}

// The lambda takes unsigned char, so bytes above 127 reach tolower as valid values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// target is the raw request target with its query; host is the Host value with surrounding blanks
// trimmed.
struct ParsedHead {
  SchemeRequest request;
  std::string target;
  std::string host;
};

// Reads the request line and headers; nullopt for anything that is not a plain HTTP/1.x request, and for
// a request with two Host headers, which proxies and servers would read differently.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  // With no CRLF at all, line_end is npos, the whole head is the request line and no headers are
  // read.
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  // If first_space is npos, npos + 1 wraps to 0; the check below still rejects that line because
  // first_space itself is npos.
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  // A target with a space, as in "GET /a b HTTP/1.1", leaves "b HTTP/1.1" after the second space
  // and fails here, as does "nonsense".
  if (!line.substr(second_space + 1).starts_with("HTTP/1.")) return std::nullopt;
  parsed.request.method = std::string(line.substr(0, first_space));
  parsed.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
  bool has_host = false;
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view header = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = header.find(':');
    // A header line without a colon is skipped, not rejected.
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // Names are compared lowercased, so "HOST" and "host" both count toward the duplicate check.
    const std::string name = lower(header.substr(0, colon));
    if (name == "host") {
      if (has_host) return std::nullopt;
      has_host = true;
      parsed.host = std::string(value);
    }
    // A repeated Range keeps the last value.
    if (name == "range") parsed.request.range = std::string(value);
  }
  return parsed;
}

// The Content-Length is computed from the stream or body unless the handler gave one. Connection:
// close follows because each connection carries one request. For HEAD only the head is sent. A
// stream's descriptor is closed here whether sending succeeded or not.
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
        // Chunks are at most 1 MiB. Passing &offset makes sendfile read from offset 0 and advance
        // offset itself, leaving the file position of stream->fd untouched.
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

// A short answer sent from the loop thread: it fits the empty send buffer of a new connection, so a
// non-blocking send either takes it whole or the client has gone.
void refuse(int fd, int status) {
  const std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
                           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  // The descriptor is closed here; callers then drop the connection from waiting without closing
  // it again.
  close(fd);
}

// Runs on a detached thread. The socket was accepted non-blocking for the poll loop; clearing
// O_NONBLOCK lets send and sendfile block. SO_SNDTIMEO bounds each wait, so a client that stops
// reading frees the thread. For 15000 ms, micros is 15,000,000 and timeval becomes {15, 0}.
void serve(int fd, ParsedHead parsed, std::shared_ptr<LoopbackServer::Shared> shared,
           std::chrono::milliseconds send_timeout) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(send_timeout).count();
  timeval timeout{static_cast<time_t>(micros / 1'000'000), static_cast<suseconds_t>(micros % 1'000'000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // A failed answer ends only its connection.
  base::run_guarded("media connection",
                    [&] { send_response(fd, parsed.request.method, shared->handler(parsed.request)); });
  close(fd);
  // The count drops only after close, so a request arriving meanwhile still counts this one and
  // may get 503.
  shared->serving.fetch_sub(1);
}

// A connection whose head is still arriving: its socket, the time its head must be complete by,
// and the bytes read so far.
struct Waiting {
  int fd;
  Clock::time_point deadline;
  std::string head;
};

}  // namespace

// On any error return, the unique_ptr destroys the half-built server, and the destructor closes
// whichever descriptors were opened; loop_ is not yet joinable.
std::expected<std::unique_ptr<LoopbackServer>, std::string> LoopbackServer::start(Handler handler,
                                                                                   LoopbackLimits limits) {
  std::unique_ptr<LoopbackServer> server(new LoopbackServer());
  server->limits_ = limits;
  server->listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (server->listener_ < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  server->wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (server->wake_ < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  // The zeroed address carries port 0, so the kernel picks a free port, and getsockname reads it
  // back.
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
  // The prefix is a slash, 32 hex characters and a slash: 34 characters in all.
  server->prefix_ = '/' + random_secret() + '/';
  server->base_url_ = "http://" + server->host_ + server->prefix_;
  server->shared_ = std::make_shared<Shared>();
  server->shared_->handler = std::move(handler);
  // The thread holds a raw pointer; the destructor joins it before any member is destroyed.
  server->loop_ = std::thread([raw = server.get()] { raw->run(); });
  return server;
}

void LoopbackServer::run() {
  std::deque<Waiting> waiting;  // oldest first
  Clock::time_point accept_resumes{};  // after running out of descriptors
  std::vector<pollfd> polled;

  // Answers or refuses a complete head; the connection leaves the loop either way.
  auto dispatch = [&](Waiting& connection) {
    // read_head has already found the blank line, and parsing stops before it.
    const auto end = connection.head.find("\r\n\r\n");
    auto parsed = parse_head(std::string_view(connection.head).substr(0, end));
    if (!parsed) return refuse(connection.fd, 400);
    // Another Host is how a page of another site would reach us through a rebinding name; a wrong
    // secret is a guess.
    if (parsed->host != host_ || !parsed->target.starts_with(prefix_)) return refuse(connection.fd, 404);
    // fetch_add returns the earlier count. With serving = 16, a 17th concurrent request sees 16,
    // gives its increment back and gets 503.
    if (shared_->serving.fetch_add(1) >= limits_.serving) {
      shared_->serving.fetch_sub(1);
      return refuse(connection.fd, 503);
    }
    // Keeps the prefix's final slash. For prefix "/s/" and target "/s/abc?x=1", path becomes
    // "/abc?x=1" and request.path becomes "/abc".
    std::string path = parsed->target.substr(prefix_.size() - 1);
    parsed->request.path = path.substr(0, path.find('?'));
    try {
      // The detached thread now owns the descriptor. If no thread can be made, the count is
      // returned and the client refused, so the count matches the serve calls still running.
      std::thread(serve, connection.fd, std::move(*parsed), shared_, limits_.send_timeout).detach();
    } catch (const std::system_error&) {
      shared_->serving.fetch_sub(1);
      refuse(connection.fd, 503);
    }
  };

  // Reads what has arrived; true when the connection is done with (answered, refused or gone).
  auto read_head = [&](Waiting& connection) {
    // Reads until the socket would block, since more than one buffer may have arrived since poll.
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(connection.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      // n == 0 means the peer closed; any other error also ends the connection.
      if (n <= 0) {
        close(connection.fd);
        return true;
      }
      connection.head.append(buffer, static_cast<std::size_t>(n));
      if (connection.head.find("\r\n\r\n") != std::string::npos) {
        dispatch(connection);
        return true;
      }
      if (connection.head.size() >= kMaxHead) {
        refuse(connection.fd, 400);
        return true;
      }
    }
  };

  // Drains the accept queue until it would block or runs into a descriptor shortage.
  auto accept_new = [&](Clock::time_point now) {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        // At the waiting limit, the oldest connection is closed to make room, so a new client
        // always gets a place.
        if (waiting.size() >= limits_.waiting) {
          close(waiting.front().fd);
          waiting.pop_front();
        }
        // The deadline counts from this loop's wake-up time, not from the accept call.
        waiting.push_back(Waiting{fd, now + limits_.head_deadline, {}});
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors or memory: the pending connection stays in the backlog, and accepting
      // resumes after a pause instead of spinning on a listener that stays readable.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        accept_resumes = now + limits_.accept_backoff;
      }
      return;
    }
  };

  for (;;) {
    auto now = Clock::now();
    const bool accepting = accept_resumes <= now;
    polled.clear();
    polled.push_back(pollfd{wake_, POLLIN, 0});
    // poll ignores a negative fd, so during backoff the listener is not watched while index 1
    // keeps its place.
    polled.push_back(pollfd{accepting ? listener_ : -1, POLLIN, 0});
    // next is the earliest moment the loop must act: the end of backoff or the nearest head
    // deadline.
    auto next = accepting ? Clock::time_point::max() : accept_resumes;
    for (const auto& connection : waiting) {
      polled.push_back(pollfd{connection.fd, POLLIN, 0});
      next = std::min(next, connection.deadline);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      // Rounded up so poll does not wake just before a deadline and spin, so 200.3 ms left waits
      // 201 ms. A passed deadline gives 0, and the wait is capped at 60 s.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
      timeout = static_cast<int>(std::clamp<std::int64_t>(wait, 0, 60'000));
    }
    if (poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    // Only the destructor writes the eventfd; any event on it ends the loop.
    if (polled[0].revents != 0) break;
    now = Clock::now();

    // The polled entries follow `waiting` in order from index 2; connections accepted below come after.
    std::deque<Waiting> kept;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      auto& connection = waiting[i];
      // A connection finished by read_head is skipped even if its deadline passed; a
      // still-incomplete one past its deadline gets 408.
      if (polled[i + 2].revents != 0 && read_head(connection)) continue;
      if (connection.deadline <= now) {
        refuse(connection.fd, 408);
        continue;
      }
      kept.push_back(std::move(connection));
    }
    waiting = std::move(kept);
    // Accepting after the sweep keeps new connections out of this round's index mapping.
    if (accepting && polled[1].revents != 0) accept_new(now);
  }
  // Only heads still arriving are closed; connections handed to serve threads are not tracked
  // here.
  for (const auto& connection : waiting) close(connection.fd);
}

// The eventfd write wakes poll, and the join guarantees run no longer touches this object before
// the listener and eventfd close. Serve threads keep running on their own copy of Shared.
LoopbackServer::~LoopbackServer() {
  if (loop_.joinable()) {
    const std::uint64_t one = 1;
    (void)write(wake_, &one, sizeof one);
    loop_.join();
  }
  if (listener_ >= 0) close(listener_);
  if (wake_ >= 0) close(wake_);
}

}  // namespace shell
