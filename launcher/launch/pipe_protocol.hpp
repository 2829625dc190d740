// The protocol on a launch connection: one JSON object per line. The application says hello with the
// launch nonce; the launcher answers with the session and its context, relays whether the user is signed
// in every 10 seconds, tells the application once when the launcher is closing, and answers each operation
// record it submits. Everything here runs on the launch's one thread and polls; the connection is reached
// through PipeEndpoint and time through PipeClock, so tests drive it without sockets or real waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/launch/pipe_session.hpp"
#include "launcher/services/closing_notices.hpp"
#include "platform/local_socket.hpp"

namespace launcher::launch {

// The waits of the protocol. Tests shorten them.
struct PipeTimings {
  std::chrono::milliseconds handshake{10'000};    // from the start until the hello must have arrived
  std::chrono::milliseconds handshake_poll{10};  // between attempts during the handshake
  std::chrono::milliseconds loop_poll{250};      // between passes of the loop
  std::chrono::milliseconds tick{10'000};        // between two relays of the login state
};

// Time as the protocol sees it; each member may be left empty for the system's.
struct PipeClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::int64_t()> unix_now;  // whole Unix seconds for message timestamps

  std::chrono::steady_clock::time_point steady_now() const;
  void wait(std::chrono::milliseconds duration) const;
  std::int64_t unix_seconds() const;
};

inline constexpr int kProtocolVersion = 1;
inline constexpr std::size_t kMaxHelloBytes = 512;
inline constexpr std::size_t kHelloReadBytes = 128;
inline constexpr std::size_t kMaxClientVersionBytes = 32;
// The longest line taken (its text before the line feed): the largest valid message, a payload of 65536
// bytes once written compact that the application may have written with white space or \u escapes, and the
// message around it.
inline constexpr std::size_t kMaxLineBytes = 256u << 10;
inline constexpr std::size_t kLoopReadBytes = 4096;
// A pass while the application runs reads this much at most, so a flood cannot hold back the ticks.
inline constexpr std::size_t kMaxReadPerPass = 65536;
// Once the session is to close, or the application has ended, what is still waiting is read up to the end
// of the stream, or until nothing more has arrived, but this much at most: a process the application started
// may hold the connection open and go on writing.
inline constexpr std::size_t kMaxReadAtClose = 1u << 20;
inline constexpr std::size_t kMaxMessageDepth = 64;
inline constexpr int kHeartbeatIntervalSeconds = 10;
inline constexpr std::string_view kEndedInHandshake = "the application ended during the handshake";
inline constexpr std::string_view kClosedInHandshake = "the application closed the connection during the handshake";

// 64 lower-case hexadecimal digits from 32 bytes of the system's random generator.
std::expected<std::string, std::string> make_launch_nonce();
std::string hex_encode_bytes(std::span<const unsigned char> bytes);

// What the hello must name.
struct HelloExpectation {
  std::string_view nonce;
  std::string_view game_id;
  pid_t pid = 0;
};

// Checks the hello line (the text before its line feed, white space around the JSON allowed): exactly the
// six members type, version, nonce, gameId, pid and clientVersion, none repeated, each of its type, with
// version 1, type "session.hello", the expected nonce, game id and pid byte for byte, and a clientVersion
// of at most 32 bytes. The error says which rule failed.
std::expected<void, std::string> check_hello(std::string_view line, const HelloExpectation& expected);

// Reads the hello from `endpoint` until `deadline`, or until `still_running` says the application has
// ended, at most 128 bytes a read and 512 bytes in all; the bytes after its line feed must all be white
// space, since the application may send nothing else before it has been answered. Gives the hello line.
std::expected<std::string, std::string> receive_hello(PipeEndpoint& endpoint, const PipeClock& clock,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      std::chrono::milliseconds poll,
                                                      const std::function<bool()>& still_running);

// The messages the launcher writes, as compact JSON without the line feed.
std::string hello_ok_message(std::string_view nonce);
std::string context_message(std::string_view user_id, std::string_view display_name, std::string_view game_id,
                            std::string_view release_id);
// session.heartbeat for "authenticated", else session.state.
std::string session_state_message(std::string_view state, int grace_seconds, std::int64_t timestamp);
std::string submit_result_message(bool accepted, const nlohmann::ordered_json& request_id);

// How a whole-line write went. A line written in part leaves the stream unusable: the next line would be
// glued to its fragment.
enum class LineWrite { kWritten, kNotWritten, kPartial };
LineWrite write_pipe_line(PipeEndpoint& endpoint, std::string_view message);

// What the login state relay sends at one tick.
enum class LoginNotice { kNone, kHeartbeat, kLoggedOut };

// The relay of the login state, one tick at a time: a heartbeat while signed in, exactly one logged_out
// after a sign-out, nothing while signed out; after a new sign-in the tick that first sees it sends
// nothing; after the closing notice neither is sent. The previous tick counts as signed in at the start,
// since a launch begins signed in: a sign-out before the first tick is still reported.
class LoginTicker {
 public:
  LoginNotice tick(bool signed_in, bool closing_notice_sent);

 private:
  bool logged_out_sent_ = false;
  bool previous_signed_in_ = true;
};

// The per-launch values and the process-wide flags that the loop reads.
struct PipeSessionContext {
  std::string nonce;
  std::string user_id;
  std::string game_id;
  std::function<bool()> signed_in;         // the signed-in flag
  std::function<bool()> launcher_closing;  // the launcher-closing flag
  // Takes one operation record's payload: true when accepted.
  std::function<bool(const nlohmann::ordered_json& payload)> submit;
  // Where the session counts while it owes the closing notice; none: nothing waits for the notice.
  services::ClosingNotices* closing_notices = nullptr;
};

// Handles one received line: JSON of at most 64 levels of nesting, version the integer 1, type
// "operation.submit" with a payload is handed over and then answered, while the connection can still be
// written; everything else is ignored.
void handle_pipe_message(PipeSession& session, std::string_view line, const PipeSessionContext& context);

// How much one call of read_pipe_lines reads.
enum class ReadBound {
  kPass,   // kMaxReadPerPass, and no new line while more than kMaxQueuedBytes wait to be written
  kClose,  // kMaxReadAtClose, whatever waits to be written
};

// Reads what has arrived, 4096 bytes a read, and handles each complete line in order. The end of the
// stream or a read error closes the session, once every line before it has been handled (and answered, as
// far as the connection takes it); so does a line longer than kMaxLineBytes.
void read_pipe_lines(PipeSession& session, const PipeSessionContext& context, ReadBound bound);

// Runs until `still_running` says the application has ended: the closing notice once the launcher closes,
// the login state at every tick (the first at once), and the application's lines. Never stops the
// application, never fails; a session that closes stays closed and the loop goes on waiting for the exit.
// Nothing the application wrote is lost to a close: whatever closes the session (a failed write of a
// heartbeat, a logged_out or an answer), the lines already waiting are read and handled first, and after
// the end the connection is read until it is empty (ReadBound::kClose). The closing notice counts as given
// once queued. With closing notices, an open session owes the notice from the start until it is given,
// the session closes or the loop returns; while it owes it, the pause between passes is real time and ends
// early once closing begins.
void run_pipe_loop(PipeSession& session, const std::function<bool()>& still_running, const PipeSessionContext& context,
                   const PipeClock& clock, const PipeTimings& timings);

// True when no array or object in `text` lies deeper than `max_depth` (the outermost counting as one);
// brackets inside strings do not count.
bool json_depth_within(std::string_view text, std::size_t max_depth);

}  // namespace launcher::launch
