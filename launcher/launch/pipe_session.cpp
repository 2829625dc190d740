/*
 * Keeps an ordered queue of outgoing lines for one session and writes it to the endpoint without
 * waiting. send() appends a line and then calls flush(). flush() writes from the front of the
 * queue, tracking how much of the first line has gone out, until the endpoint would block or
 * fails. close() makes one last flush before dropping the connection and everything still buffered
 * or queued.
 */
#include "launcher/launch/pipe_session.hpp"

#include <algorithm>

namespace launcher::launch {

using platform::IoStatus;

void PipeSession::send(LineKind kind, std::string_view message) {
  if (!writable()) return;
  if (kind == LineKind::kHeartbeat) {
    // Only the newest heartbeat says anything; one whose first byte has gone out must be finished.
    const auto begin = queue_.begin() + (front_written_ > 0 ? 1 : 0);
    const auto stale = std::find_if(begin, queue_.end(), [](const Line& line) { return line.kind == LineKind::kHeartbeat; });
    if (stale != queue_.end()) {
      // The stale heartbeat has not begun, so all of its bytes still count in queued_bytes_ and
      // are taken off whole.
      queued_bytes_ -= stale->bytes.size();
      queue_.erase(stale);
    }
  }
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message).push_back('\n');
  queued_bytes_ += line.size();
  queue_.push_back({kind, std::move(line)});
  flush();
}

void PipeSession::flush() {
  while (writable() && !queue_.empty()) {
    Line& front = queue_.front();
    const platform::IoResult sent = endpoint_->write(std::string_view(front.bytes).substr(front_written_));
    // A successful write of zero bytes is treated like a would-block, so the loop cannot spin on a
    // connection that takes nothing.
    if (sent.status == IoStatus::kWouldBlock || (sent.status == IoStatus::kDone && sent.bytes == 0)) return;
    if (sent.status != IoStatus::kDone) {
      writable_ = false;
      ending_ = front.kind != LineKind::kClosingNotice;
      queue_.clear();
      front_written_ = queued_bytes_ = 0;
      return;
    }
    front_written_ += sent.bytes;
    queued_bytes_ -= sent.bytes;
    if (front_written_ == front.bytes.size()) {
      queue_.pop_front();
      front_written_ = 0;
    }
  }
}

void PipeSession::close() {
  flush();
  endpoint_.reset();
  buffer_.clear();
  buffer_.shrink_to_fit();
  queue_.clear();
  front_written_ = queued_bytes_ = 0;
  writable_ = false;
  ending_ = false;
}

}  // namespace launcher::launch
