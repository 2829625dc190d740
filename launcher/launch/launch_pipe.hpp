// The launch connection over a local socket: its creation with the launch nonce, the environment that
// tells the application where to connect, and the handshake with the started application.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/launch/pipe_protocol.hpp"
#include "platform/local_socket.hpp"

namespace launcher::launch {

inline constexpr std::string_view kPipeFolderName = "orvalesk-launcher";
inline constexpr std::string_view kEnvironmentPrefix = "ORVLESK_LAUNCHER_";

// The listener of one launch and its nonce.
struct LaunchPipe {
  std::string nonce;
  platform::LocalListener listener;
};

// Draws the nonce and listens on "app_<nonce>" in the launcher's private socket folder.
std::expected<LaunchPipe, std::string> create_launch_pipe();

// The application's environment: `inherited` ("NAME=value" entries) without any ORVLESK_LAUNCHER_*
// variable, plus ORVLESK_LAUNCHER_GAME_ID, ORVLESK_LAUNCHER_PIPE (the socket's full path),
// ORVLESK_LAUNCHER_NONCE and ORVLESK_LAUNCHER_PROTOCOL_VERSION "1".
std::vector<std::string> application_environment(const std::vector<std::string>& inherited, std::string_view game_id,
                                                 std::string_view pipe_path, std::string_view nonce);

// A connected socket as the protocol's endpoint.
class SocketEndpoint final : public PipeEndpoint {
 public:
  explicit SocketEndpoint(platform::LocalConnection connection) : connection_(std::move(connection)) {}
  platform::IoResult read(std::span<char> buffer) override { return connection_.receive(buffer); }
  platform::IoResult write(std::string_view bytes) override { return connection_.send(bytes); }

 private:
  platform::LocalConnection connection_;
};

// Who the session is for, as session.context tells the application.
struct SessionIdentity {
  std::string user_id;
  std::string display_name;
  std::string game_id;
  std::string release_id;
};

// Waits until the handshake deadline (entry + timings.handshake) for the first client, which must be the
// process `child` of this user; reads and checks its hello and answers with session.hello.ok and
// session.context. Once `child_running` says the child has ended, nothing more is waited for: the handshake
// fails at once (kEndedInHandshake). The listener is closed after the first client, and on every failure.
// Gives the open session, or what went wrong.
std::expected<PipeSession, std::string> run_launch_pipe_handshake(LaunchPipe& pipe, pid_t child,
                                                                  const std::function<bool()>& child_running,
                                                                  const SessionIdentity& identity,
                                                                  const PipeClock& clock, const PipeTimings& timings);

}  // namespace launcher::launch
