#include <array>

#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/services/runtime_state.hpp"

namespace launcher::core {
namespace {

void set_runtime_auth_state(App&, shell::Call& call) {
  const CommandArgs args(call);
  auto authenticated = args.required<bool>("authenticated");
  if (!authenticated) return answer(call.responder, std::unexpected(authenticated.error()));
  auto token = args.optional<std::string>("accessToken");
  if (!token) return answer(call.responder, std::unexpected(token.error()));
  services::store_runtime_auth_state(*authenticated, *token ? std::optional<std::string_view>(**token) : std::nullopt);
  call.responder.resolve(nullptr);
}

constexpr std::array kCommands = {
    CommandSpec{"set_runtime_auth_state", RunOn::kUiThread, set_runtime_auth_state},
};

}  // namespace

std::span<const CommandSpec> session_commands() { return kCommands; }

}  // namespace launcher::core
