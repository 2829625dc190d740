#include <openssl/crypto.h>

#include <array>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/services/session_credentials.hpp"

namespace launcher::core {
namespace {

// The page's copy of the token in the call's arguments is wiped too, not only the one handed to the store.
void wipe_argument(shell::CallRequest& call, std::string_view key) {
  const auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_string()) return;
  auto& text = found->get_ref<std::string&>();
  OPENSSL_cleanse(text.data(), text.size());
}

CommandResult save_refresh_token(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(std::string token, CommandArgs(call).required<std::string>("token"));
  app.refresh_token_removed->store(false);
  auto saved = services::save_refresh_token(*app.secrets, token);
  wipe_argument(call, "token");
  TRY(saved);
  return nullptr;
}

CommandResult read_refresh_token(App& app, shell::CallRequest&) {
  TRY_ASSIGN(const std::optional<std::string> token, services::read_refresh_token(*app.secrets));
  return token ? nlohmann::ordered_json(*token) : nlohmann::ordered_json(nullptr);
}

CommandResult delete_refresh_token(App& app, shell::CallRequest&) {
  if (app.refresh_token_removed->exchange(false)) return nullptr;
  TRY(services::delete_refresh_token(*app.secrets));
  return nullptr;
}

CommandResult set_runtime_auth_state(App&, shell::CallRequest& call) {
  const CommandArgs args(call);
  TRY_ASSIGN(const bool authenticated, args.required<bool>("authenticated"));
  TRY_ASSIGN(const std::optional<std::string> token, args.optional<std::string>("accessToken"));
  services::store_runtime_auth_state(authenticated, token ? std::optional<std::string_view>(*token) : std::nullopt);
  return nullptr;
}

CommandResult get_device_public_key(App& app, shell::CallRequest&) { return app.device_key->public_key_text(); }

CommandResult sign_device_proof(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string payload, CommandArgs(call).required<std::string>("payload"));
  return app.device_key->sign(payload);
}

// The Secret Service answers over D-Bus, so the commands that reach it run on the blocking pool; the token
// commands in one lane, so they never overlap and a token saved after a delete stays saved.
constexpr std::string_view kSecretsLane = "secrets";

constexpr std::array kCommands = {
    CommandEntry{"save_refresh_token", RunClass::kBlocking, save_refresh_token, Reject::kText, kCommandFailedMessage,
                 kSecretsLane},
    CommandEntry{"read_refresh_token", RunClass::kBlocking, read_refresh_token, Reject::kText, kCommandFailedMessage,
                 kSecretsLane},
    CommandEntry{"delete_refresh_token", RunClass::kBlocking, delete_refresh_token, Reject::kText,
                 kCommandFailedMessage, kSecretsLane},
    CommandEntry{"set_runtime_auth_state", RunClass::kUiThread, set_runtime_auth_state},
    // The device key is read from the Secret Service once and kept; a signature waits for no token command.
    CommandEntry{"get_device_public_key", RunClass::kBlocking, get_device_public_key},
    CommandEntry{"sign_device_proof", RunClass::kBlocking, sign_device_proof},
};

}  // namespace

std::span<const CommandEntry> session_commands() { return kCommands; }

void remove_refresh_token_at_start(App& app) {
  if (app.runtime == nullptr) return;
  app.runtime->spawn_in_lane(kSecretsLane, [secrets = app.secrets, removed = app.refresh_token_removed] {
    base::run_guarded("the start's removal of the refresh token",
                      [&] { removed->store(services::delete_refresh_token(*secrets).has_value()); });
  });
}

}  // namespace launcher::core
