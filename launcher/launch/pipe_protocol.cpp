/*
 * Implements the launch connection: the nonce, the hello read under a deadline and checked, the
 * launcher's messages as compact JSON, whole-line writes, the login-state relay, and the loop.
 * Each loop pass queues the closing notice and login notices on the session and flushes it. It
 * then calls read_pipe_lines, which appends reads to the session's buffer and lets take_lines cut
 * out complete lines for handle_pipe_message. That function hands operation.submit payloads to the
 * context's submit function and queues the answer. The session's buffer, write queue and open
 * state are shared by all of these, and each pass reads a bounded amount so the ticks keep their
 * time.
 */
#include "launcher/launch/pipe_protocol.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <thread>

#include "base/strict_json.hpp"
#include "launcher/launch/run_records.hpp"

namespace launcher::launch {
namespace {

using Json = nlohmann::ordered_json;
using platform::IoStatus;

// The only bytes allowed to follow the hello's line feed: space, tab, line feed, form feed and
// carriage return.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Compact JSON of a value built here; the texts in it came from parsed JSON or checked arguments.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Takes each complete line out of the session's buffer and handles it, in order; with `bound` kPass, none
// while too much waits to be written. A line longer than its bound, complete or still growing, closes the
// session once the lines before it are handled. False once the session has closed.
bool take_lines(PipeSession& session, const PipeSessionContext& context, ReadBound bound) {
  // Lines are cut by offset and the handled prefix is erased once at the end, so the buffer shifts
  // once per call instead of once per line.
  std::string& buffer = session.buffer();
  std::size_t taken = 0;
  for (;;) {
    // While the queue holds more than kMaxQueuedBytes, the remaining lines wait in the buffer for
    // a later pass, after flushing has drained the queue.
    if (bound == ReadBound::kPass && session.queued_bytes() > kMaxQueuedBytes) break;
    const auto end = buffer.find('\n', taken);
    // Measures the complete line or, with no line feed yet, everything after the last one. With
    // kMaxLineBytes at 262144, 262145 bytes without a line feed close the session before the rest
    // arrives.
    if ((end == std::string::npos ? buffer.size() : end) - taken > kMaxLineBytes) {
      session.close();
      return false;
    }
    if (end == std::string::npos) break;
    // Handling a line writes at most to the queue, never to this buffer.
    const std::string_view line = std::string_view(buffer).substr(taken, end - taken);
    // Moving past the line feed now lets the erase below remove this line together with its feed.
    taken = end + 1;
    handle_pipe_message(session, line, context);
  }
  buffer.erase(0, taken);
  return true;
}

}  // namespace

// Each PipeClock member falls back to the system only when its function is empty, so a test can
// replace any one of them alone.
std::chrono::steady_clock::time_point PipeClock::steady_now() const {
  return now ? now() : std::chrono::steady_clock::now();
}

void PipeClock::wait(std::chrono::milliseconds duration) const {
  if (sleep) {
    sleep(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

std::int64_t PipeClock::unix_seconds() const { return unix_now ? unix_now() : unix_now_seconds(); }

// Two lower-case digits per byte, high nibble first: 0xa5 gives "a5", so 32 bytes give 64
// characters.
std::string hex_encode_bytes(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::expected<std::string, std::string> make_launch_nonce() {
  std::array<unsigned char, 32> bytes{};
  // RAND_bytes returns 1 only on success. Any other value leaves the bytes unusable, so no nonce
  // is made.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return std::unexpected("the random generator failed");
  }
  return hex_encode_bytes(bytes);
}

std::expected<void, std::string> check_hello(std::string_view line, const HelloExpectation& expected) {
  auto parsed = base::parse_strict_json(line);
  if (!parsed) return std::unexpected("hello is not JSON: " + parsed.error().message);
  const Json& hello = *parsed;
  // Six members, and then each of the six names present, together leave no room for any other
  // member.
  if (!hello.is_object() || hello.size() != 6) return std::unexpected("hello is not an object of six members");
  for (const char* key : {"type", "version", "nonce", "gameId", "pid", "clientVersion"}) {
    if (!hello.contains(key)) return std::unexpected(std::string("hello lacks ") + key);
  }
  const Json& version = hello["version"];
  // An unsigned integer only: -1 fails, and 1.0 is read as a floating-point number and fails too.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() != kProtocolVersion) {
    return std::unexpected("hello version is not 1");
  }
  // A member of another type compares unequal to the text, so no separate type check is needed.
  if (hello["type"] != "session.hello") return std::unexpected("hello type is wrong");
  if (!hello["nonce"].is_string() || hello["nonce"].get_ref<const std::string&>() != expected.nonce) {
    return std::unexpected("hello nonce is wrong");
  }
  if (!hello["gameId"].is_string() || hello["gameId"].get_ref<const std::string&>() != expected.game_id) {
    return std::unexpected("hello gameId is wrong");
  }
  const Json& pid = hello["pid"];
  if (!pid.is_number_unsigned() || pid.get<std::uint64_t>() != static_cast<std::uint64_t>(expected.pid)) {
    return std::unexpected("hello pid is not the application's");
  }
  const Json& client_version = hello["clientVersion"];
  // size() counts bytes, so a clientVersion of 32 bytes may hold fewer characters.
  if (!client_version.is_string() || client_version.get_ref<const std::string&>().size() > kMaxClientVersionBytes) {
    return std::unexpected("hello clientVersion is not a text of at most 32 bytes");
  }
  return {};
}

std::expected<std::string, std::string> receive_hello(PipeEndpoint& endpoint, const PipeClock& clock,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      std::chrono::milliseconds poll,
                                                      const std::function<bool()>& still_running) {
  std::string buffer;
  for (;;) {
    std::array<char, kHelloReadBytes> chunk{};
    const platform::IoResult got = endpoint.read(chunk);
    // A done read of zero bytes appends nothing and goes straight on to the deadline check and the
    // wait.
    if (got.status == IoStatus::kDone && got.bytes > 0) {
      buffer.append(chunk.data(), got.bytes);
      // Checked after each append, so the hello is refused once 513 bytes have arrived, even when
      // its line feed is among them.
      if (buffer.size() > kMaxHelloBytes) return std::unexpected("hello longer than 512 bytes");
      if (const auto end = buffer.find('\n'); end != std::string::npos) {
        if (!std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(end) + 1, buffer.end(), is_ascii_space)) {
          return std::unexpected("the application sent more than its hello before the answer");
        }
        // Cuts off the line feed and the white space after it, which leaves only the hello's text.
        buffer.resize(end);
        return buffer;
      }
    } else if (got.status == IoStatus::kClosed) {
      return std::unexpected(std::string(kClosedInHandshake));
    } else if (got.status == IoStatus::kFailed) {
      return std::unexpected("reading the hello failed: " + got.error.message());
    }
    // The connection may outlive the application in a process it started: once all it sent is read, its
    // end is the end of the wait.
    if (got.status == IoStatus::kWouldBlock && !still_running()) return std::unexpected(std::string(kEndedInHandshake));
    // The deadline is checked only after a read that brought no complete line, so a hello that has
    // already arrived is taken even at the deadline.
    if (clock.steady_now() >= deadline) return std::unexpected("the handshake timed out");
    clock.wait(poll);
  }
}

std::string hello_ok_message(std::string_view nonce) {
  // ordered_json keeps insertion order, so the members are written in the order they are set here.
  Json message;
  message["version"] = kProtocolVersion;
  message["type"] = "session.hello.ok";
  message["localSessionId"] = nonce;
  message["heartbeatIntervalSeconds"] = kHeartbeatIntervalSeconds;
  return compact(message);
}

std::string context_message(std::string_view user_id, std::string_view display_name, std::string_view game_id,
                            std::string_view release_id) {
  Json user;
  user["userId"] = user_id;
  user["displayName"] = display_name;
  Json game;
  game["gameId"] = game_id;
  game["releaseId"] = release_id;
  Json message;
  message["version"] = kProtocolVersion;
  message["type"] = "session.context";
  message["user"] = std::move(user);
  message["game"] = std::move(game);
  return compact(message);
}

std::string session_state_message(std::string_view state, int grace_seconds, std::int64_t timestamp) {
  Json message;
  message["version"] = kProtocolVersion;
  // Only "authenticated" becomes a heartbeat; "launcher_closing" and "logged_out" go out as
  // session.state.
  message["type"] = state == "authenticated" ? "session.heartbeat" : "session.state";
  message["state"] = state;
  message["graceSeconds"] = grace_seconds;
  message["timestamp"] = timestamp;
  return compact(message);
}

std::string submit_result_message(bool accepted, const Json& request_id) {
  Json message;
  message["accepted"] = accepted;
  message["requestId"] = request_id;
  message["type"] = "operation.submit.result";
  message["version"] = kProtocolVersion;
  return compact(message);
}

LineWrite write_pipe_line(PipeEndpoint& endpoint, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  // Appending the line feed to the same buffer sends it through the same write loop as the text.
  line.append(message).push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    const platform::IoResult sent = endpoint.write(std::string_view(line).substr(written));
    // A short write continues from `written`. Any other status, or a done write of zero bytes,
    // stops the loop, and the result depends on whether any byte went out: a fragment breaks the
    // line framing, nothing sent does not.
    if (sent.status != IoStatus::kDone || sent.bytes == 0) {
      return written == 0 ? LineWrite::kNotWritten : LineWrite::kPartial;
    }
    written += sent.bytes;
  }
  return LineWrite::kWritten;
}

// Trace with no closing notice, signed in, out, in, in: heartbeat; then kLoggedOut, with
// logged_out_sent_ set; then nothing, with the flag cleared; then a heartbeat.
LoginNotice LoginTicker::tick(bool signed_in, bool closing_notice_sent) {
  LoginNotice notice = LoginNotice::kNone;
  if (signed_in) {
    if (logged_out_sent_ && !previous_signed_in_) {
      logged_out_sent_ = false;
    } else if (!closing_notice_sent && !logged_out_sent_) {
      notice = LoginNotice::kHeartbeat;
    }
  } else if (previous_signed_in_) {
    // Set even when the closing notice suppresses the message, so the next sign-in is still
    // treated as a return after a sign-out.
    logged_out_sent_ = true;
    if (!closing_notice_sent) notice = LoginNotice::kLoggedOut;
  }
  previous_signed_in_ = signed_in;
  return notice;
}

bool json_depth_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // For example, "[[1]]" with max_depth 1 fails at the second '[', where depth reaches 2.
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

void handle_pipe_message(PipeSession& session, std::string_view line, const PipeSessionContext& context) {
  // The reader itself would take any depth, but writing a value back recurses once per level.
  if (!json_depth_within(line, kMaxMessageDepth)) return;
  // The reader would stop at a NUL byte and take the text before it as the whole line.
  if (line.find('\0') != std::string_view::npos) return;
  // With exceptions off, bad JSON gives a discarded value instead of throwing.
  const Json message = Json::parse(line, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  const auto version = message.find("version");
  if (version == message.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != kProtocolVersion) {
    return;
  }
  const auto type = message.find("type");
  // A type that is not a string compares unequal, so the line is ignored.
  if (type == message.end() || *type != "operation.submit") return;
  const auto payload = message.find("payload");
  if (payload == message.end()) return;
  // Without a submit function every payload is answered as not accepted.
  const bool accepted = context.submit && context.submit(*payload);
  const auto request_id = message.find("requestId");
  // Queued, not written: the answer goes out when the session flushes. A missing requestId is
  // answered as null.
  session.send(LineKind::kAnswer, submit_result_message(accepted, request_id == message.end() ? Json() : *request_id));
}

void read_pipe_lines(PipeSession& session, const PipeSessionContext& context, ReadBound bound) {
  const std::size_t most = bound == ReadBound::kPass ? kMaxReadPerPass : kMaxReadAtClose;
  std::size_t read = 0;
  std::array<char, kLoopReadBytes> chunk{};
  while (session.is_open() && read < most) {
    // Lines already buffered are handled before each read, and a line over its bound closes the
    // session before anything more is read.
    if (!take_lines(session, context, bound)) return;
    if (bound == ReadBound::kPass && session.queued_bytes() > kMaxQueuedBytes) return;
    // Never asks for more than the bound has left. After 63000 bytes with kMaxReadPerPass at
    // 65536, this read takes at most 2536.
    const platform::IoResult got = session.endpoint()->read(std::span(chunk).first(std::min(chunk.size(), most - read)));
    // Nothing available and a done read of zero bytes both just end this call; only another status
    // closes the session.
    if (got.status == IoStatus::kWouldBlock || (got.status == IoStatus::kDone && got.bytes == 0)) break;
    if (got.status != IoStatus::kDone) {
      // Every complete line has been handled; a last one without its line feed is no message.
      session.close();
      return;
    }
    read += got.bytes;
    session.buffer().append(chunk.data(), got.bytes);
  }
  // Handles the lines the last read completed. A partial line stays in the buffer for the next
  // call.
  if (session.is_open()) (void)take_lines(session, context, bound);
}

void run_pipe_loop(PipeSession& session, const std::function<bool()>& still_running, const PipeSessionContext& context,
                   const PipeClock& clock, const PipeTimings& timings) {
  LoginTicker ticker;
  bool closing_sent = false;
  std::optional<services::ClosingNotices::Owed> owed;
  // Only a session open at the start owes the notice.
  if (context.closing_notices != nullptr && session.is_open()) owed.emplace(*context.closing_notices);
  // Starting at now makes the first pass relay the login state at once.
  auto next_tick = clock.steady_now();
  for (;;) {
    if (!still_running()) {
      // Lines the application wrote before it ended are still waiting, maybe more than a pass takes.
      if (session.is_open()) read_pipe_lines(session, context, ReadBound::kClose);
      return;
    }
    if (!closing_sent && context.launcher_closing && context.launcher_closing()) {
      // Queued once with 120 seconds of grace. closing_sent then keeps further heartbeats and
      // logged_out notices from being sent.
      session.send(LineKind::kClosingNotice, session_state_message("launcher_closing", 120, clock.unix_seconds()));
      closing_sent = true;
      if (owed) owed->settle();
    }
    if (clock.steady_now() >= next_tick) {
      // Without a signed_in function the user counts as signed out.
      const bool signed_in = context.signed_in && context.signed_in();
      const LoginNotice notice = ticker.tick(signed_in, closing_sent);
      if (notice == LoginNotice::kHeartbeat) {
        session.send(LineKind::kHeartbeat, session_state_message("authenticated", 120, clock.unix_seconds()));
      } else if (notice == LoginNotice::kLoggedOut) {
        session.send(LineKind::kLoggedOut, session_state_message("logged_out", 60, clock.unix_seconds()));
      }
      // Measured from after this tick's sends, so a slow pass delays the ticks instead of bunching
      // them up.
      next_tick = clock.steady_now() + timings.tick;
    }
    // Flushing first puts queued notices and earlier answers on the wire before reading adds new
    // answers.
    session.flush();
    if (session.is_open()) read_pipe_lines(session, context, ReadBound::kPass);
    if (session.ending()) {
      // A write failed: what the application sent before it is read and handled, then the session closes.
      read_pipe_lines(session, context, ReadBound::kClose);
      session.close();
    }
    if (owed && !session.is_open()) owed->settle();  // a broken connection can carry no notice
    // While the notice is owed, the pause goes through the owed entry instead of the injected
    // clock.
    if (owed && owed->owing()) {
      owed->pause(timings.loop_poll);
    } else {
      clock.wait(timings.loop_poll);
    }
  }
}

}  // namespace launcher::launch
