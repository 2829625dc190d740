/*
 * Registers the session commands that carry refresh tokens, the signed-in state and device-key
 * operations between the page and the services. Each handler reads its arguments, calls one
 * service and answers with an error text, JSON null or a text. The App's secrets store and device
 * key are used through plain dereferences, so both must be set before any of these commands run.
 */
#include <openssl/crypto.h>

#include <array>

#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/services/device_key.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/services/session_credentials.hpp"

namespace launcher::core {
namespace {

// Adapts a void result to the page's answer: success becomes JSON null, failure keeps its error
// text.
std::expected<nlohmann::json, std::string> null_on_success(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return nullptr;
}

std::expected<nlohmann::json, std::string> text_on_success(std::expected<std::string, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return *result;
}

// The page's copy of the token in the call's arguments is wiped too, not only the one handed to the store.
void wipe_argument(shell::Call& call, std::string_view key) {
  // Does nothing when the key is absent or not a string; otherwise zeroes the stored characters in
  // place with OPENSSL_cleanse, which is not dropped as a dead store.
  const auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_string()) return;
  auto& text = found->get_ref<std::string&>();
  OPENSSL_cleanse(text.data(), text.size());
}

void save_refresh_token(App& app, shell::Call& call) {
  const CommandArgs args(call);
  auto token = args.required<std::string>("token");
  if (!token) return answer(call.responder, std::unexpected(token.error()));
  // The wipe follows the save whatever its outcome, so a failed save still clears the page's copy
  // before the answer goes out.
  auto saved = services::save_refresh_token(*app.secrets, *token);
  wipe_argument(call, "token");
  answer(call.responder, null_on_success(saved));
}

void read_refresh_token(App& app, shell::Call& call) {
  // A failed read rejects; otherwise a stored token resolves as its text and no stored token as
  // JSON null.
  auto token = services::read_refresh_token(*app.secrets);
  if (!token) return answer(call.responder, std::unexpected(token.error()));
  call.responder.resolve(*token ? nlohmann::json(**token) : nlohmann::json(nullptr));
}

void delete_refresh_token(App& app, shell::Call& call) {
  answer(call.responder, null_on_success(services::delete_refresh_token(*app.secrets)));
}

void set_runtime_auth_state(App&, shell::Call& call) {
  const CommandArgs args(call);
  auto authenticated = args.required<bool>("authenticated");
  if (!authenticated) return answer(call.responder, std::unexpected(authenticated.error()));
  // accessToken may be left out, which stores the state without a token; an error reading it
  // rejects the call before anything is stored.
  auto token = args.optional<std::string>("accessToken");
  if (!token) return answer(call.responder, std::unexpected(token.error()));
  services::store_runtime_auth_state(*authenticated, *token ? std::optional<std::string_view>(**token) : std::nullopt);
  call.responder.resolve(nullptr);
}

void get_device_public_key(App& app, shell::Call& call) {
  answer(call.responder, text_on_success(app.device_key->public_key_text()));
}

void sign_device_proof(App& app, shell::Call& call) {
  const CommandArgs args(call);
  auto payload = args.required<std::string>("payload");
  if (!payload) return answer(call.responder, std::unexpected(payload.error()));
  answer(call.responder, text_on_success(app.device_key->sign(*payload)));
}

// All six are short and carried out on the UI thread before the dispatcher returns.
constexpr std::array kCommands = {
    CommandSpec{"save_refresh_token", RunOn::kUiThread, save_refresh_token},
    CommandSpec{"read_refresh_token", RunOn::kUiThread, read_refresh_token},
    CommandSpec{"delete_refresh_token", RunOn::kUiThread, delete_refresh_token},
    CommandSpec{"set_runtime_auth_state", RunOn::kUiThread, set_runtime_auth_state},
    CommandSpec{"get_device_public_key", RunOn::kUiThread, get_device_public_key},
    CommandSpec{"sign_device_proof", RunOn::kUiThread, sign_device_proof},
};

}  // namespace

std::span<const CommandSpec> session_commands() { return kCommands; }

}  // namespace launcher::core
