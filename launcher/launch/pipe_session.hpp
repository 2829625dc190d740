// The launcher's side of one connected launch session: the connection, read and written without waiting,
// the bytes received but not yet taken as lines, and the lines that wait to be written. An application busy
// for a while (a scene load, a long frame) does not read: what the launcher has to say waits, in order and
// bounded, rather than being dropped or taken for a broken connection.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/local_socket.hpp"

namespace launcher::launch {

// The launcher's end of a connection, read and written without waiting.
class PipeEndpoint {
 public:
  virtual ~PipeEndpoint() = default;
  virtual platform::IoResult read(std::span<char> buffer) = 0;
  virtual platform::IoResult write(std::string_view bytes) = 0;
};

// What a line the launcher writes is, for the rules of the queue: a heartbeat not yet begun gives way to a
// newer one; every other line keeps its place.
enum class LineKind { kHeartbeat, kLoggedOut, kClosingNotice, kAnswer };

// Past this many bytes waiting to be written, the session takes no new line from the application until
// the queue is back within it; so what waits stays bounded while the application does not read.
inline constexpr std::size_t kMaxQueuedBytes = 1u << 20;

class PipeSession {
 public:
  explicit PipeSession(std::unique_ptr<PipeEndpoint> endpoint) : endpoint_(std::move(endpoint)) {}

  bool is_open() const { return endpoint_ != nullptr; }
  PipeEndpoint* endpoint() { return endpoint_.get(); }
  // Bytes received and not yet taken as lines.
  std::string& buffer() { return buffer_; }

  // Queues `message` as one line (the line feed added) and writes what waits. Once the connection can no
  // longer be written, nothing is queued.
  void send(LineKind kind, std::string_view message);
  // Writes what waits, in order, as far as the connection takes it: a write that would block, or that
  // takes part of a line, leaves the rest for a later call. A write that fails (the application closed its
  // end, or any other error) leaves nothing more to be written; unless the line it failed on was the
  // closing notice, whose failure is of no consequence, the session is then ending.
  void flush();

  // True while lines may still be queued and written.
  bool writable() const { return is_open() && writable_; }
  // True once a failed write means the session is to close, as soon as what the application already sent
  // has been read and handled.
  bool ending() const { return is_open() && ending_; }
  std::size_t queued_bytes() const { return queued_bytes_; }

  // Writes what waits as far as the connection takes it without waiting, then closes the connection and
  // drops whatever is left in either direction.
  void close();

 private:
  struct Line {
    LineKind kind;
    std::string bytes;
  };

  std::unique_ptr<PipeEndpoint> endpoint_;
  std::string buffer_;
  std::deque<Line> queue_;
  std::size_t front_written_ = 0;  // bytes of the first queued line already written
  std::size_t queued_bytes_ = 0;   // bytes queued and not yet written
  bool writable_ = true;
  bool ending_ = false;
};

}  // namespace launcher::launch
