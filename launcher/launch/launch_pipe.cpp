/*
 * Sets up and completes one launch connection. create_launch_pipe draws a nonce and listens on a
 * socket named after it, and application_environment hands the socket path and nonce to the
 * application. run_launch_pipe_handshake then accepts the application's connection, checks the
 * peer and its hello against that same nonce, and answers. The nonce kept in LaunchPipe is what
 * ties the socket name, the environment and the hello check together.
 */
#include "launcher/launch/launch_pipe.hpp"

#include <unistd.h>

#include <memory>

namespace launcher::launch {

std::expected<LaunchPipe, std::string> create_launch_pipe() {
  auto nonce = make_launch_nonce();
  if (!nonce) return std::unexpected(nonce.error());
  // A nonce failure is passed on unchanged, while a listener failure gets a prefix naming the
  // launch socket.
  auto listener = platform::LocalListener::create(kPipeFolderName, "app_" + *nonce);
  if (!listener) return std::unexpected("the launch socket cannot be created: " + listener.error().message());
  return LaunchPipe{std::move(*nonce), std::move(*listener)};
}

std::vector<std::string> application_environment(const std::vector<std::string>& inherited, std::string_view game_id,
                                                 std::string_view pipe_path, std::string_view nonce) {
  std::vector<std::string> environment;
  // Four is the count of launcher variables appended below.
  environment.reserve(inherited.size() + 4);
  for (const auto& entry : inherited) {
    // Inherited launcher variables are dropped so that a value from an outer launch cannot shadow
    // the four set here; all other entries keep their order.
    if (!entry.starts_with(kEnvironmentPrefix)) environment.push_back(entry);
  }
  const std::string prefix(kEnvironmentPrefix);
  environment.push_back(prefix + "GAME_ID=" + std::string(game_id));
  environment.push_back(prefix + "PIPE=" + std::string(pipe_path));
  environment.push_back(prefix + "NONCE=" + std::string(nonce));
  environment.push_back(prefix + "PROTOCOL_VERSION=1");
  return environment;
}

std::expected<PipeSession, std::string> run_launch_pipe_handshake(LaunchPipe& pipe, pid_t child,
                                                                  const std::function<bool()>& child_running,
                                                                  const SessionIdentity& identity,
                                                                  const PipeClock& clock, const PipeTimings& timings) {
  // One deadline covers both accepting and, through receive_hello, reading the hello, so the whole
  // handshake is bounded by timings.handshake.
  const auto deadline = clock.steady_now() + timings.handshake;
  std::optional<platform::LocalConnection> connection;
  while (!connection) {
    // try_accept does not block: an error ends the handshake, and an empty result means no client
    // yet, so the child and the deadline are checked before waiting handshake_poll.
    auto accepted = pipe.listener.try_accept();
    if (!accepted) return std::unexpected("accepting the application failed: " + accepted.error().message());
    if (*accepted) {
      connection = std::move(**accepted);
      break;
    }
    if (!child_running()) {
      pipe.listener.close();
      return std::unexpected(std::string(kEndedInHandshake));
    }
    if (clock.steady_now() >= deadline) {
      pipe.listener.close();
      return std::unexpected("the application did not connect in time");
    }
    clock.wait(timings.handshake_poll);
  }

  // The kernel recorded who connected: only the started process itself, run by this user, may speak
  // for the launch (a process it started in turn may not).
  const auto peer = connection->peer();
  if (!peer) return std::unexpected("the client cannot be identified: " + peer.error().message());
  if (peer->pid != child || peer->uid != ::geteuid()) {
    return std::unexpected("a process other than the application connected");
  }

  PipeSession session(std::make_unique<SocketEndpoint>(std::move(*connection)));
  auto hello = receive_hello(*session.endpoint(), clock, deadline, timings.handshake_poll, child_running);
  if (!hello) return std::unexpected(hello.error());
  // The hello must carry this launch's nonce, game id and the child's pid; session.hello.ok is
  // written only after it passes, and session.context only after that.
  if (auto checked = check_hello(*hello, {pipe.nonce, identity.game_id, child}); !checked) {
    return std::unexpected(checked.error());
  }
  if (write_pipe_line(*session.endpoint(), hello_ok_message(pipe.nonce)) != LineWrite::kWritten) {
    return std::unexpected("无法交付 IPC 握手响应。");
  }
  const std::string context =
      context_message(identity.user_id, identity.display_name, identity.game_id, identity.release_id);
  if (write_pipe_line(*session.endpoint(), context) != LineWrite::kWritten) {
    return std::unexpected("无法交付应用上下文。");
  }
  return session;
}

}  // namespace launcher::launch
