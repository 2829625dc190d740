/*
 * Binds the launch command and three local-record queries to the call table. Each handler resolves
 * the shared states it needs before it reads any argument, then calls the launch layer. as_result
 * turns that layer's CommandError into a Rejection, so every handler returns the same
 * CommandResult. The launch context gathers the page event sink, download runtime, store, running
 * games, closing notices and a signing callback over the device key. The launch runs on the
 * blocking pool with its own abnormal-end message, while the queries run on the UI thread.
 */
#include <array>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/launch/launch_command.hpp"
#include "launcher/launch/record_queries.hpp"
#include "launcher/services/managed_states.hpp"

namespace launcher::core {
namespace {

CommandResult as_result(std::expected<nlohmann::ordered_json, services::CommandError> answer) {
  // On failure the error is moved into a Rejection; on success the JSON is moved out as the
  // answer.
  if (!answer) return std::unexpected(Rejection(std::move(answer).error()));
  return std::move(*answer);
}

// The shared states first, as the bridge resolves them before it reads any argument.
std::expected<launch::LaunchCommandContext, std::string> launch_context(const App& app) {
  TRY(services::resolve_local_store_arg(app.store));
  TRY(services::resolve_running_games_arg(app.running_games));
  launch::LaunchCommandContext context;
  context.events = page_event_sink(app);
  context.runtime = app.download;
  context.store = app.store;
  context.running_games = app.running_games;
  context.launch.closing_notices = app.closing_notices;
  // Only the raw pointer is captured, so app.device_key must be non-null and outlive the context
  // whenever sign is called; launch_context does not check it.
  const services::DeviceKey* key = app.device_key;
  context.proofs.sign = [key](std::string_view payload) { return key->sign(payload); };
  return context;
}

CommandResult launch_installed_game(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto context, launch_context(app));
  const CommandArgs args(call);
  launch::LaunchArgs launch;
  TRY_ASSIGN(launch.user_id, args.required<std::string>("userId"));
  TRY_ASSIGN(launch.device_id, args.required<std::string>("deviceId"));
  TRY_ASSIGN(launch.account_name, args.required<std::string>("accountName"));
  TRY_ASSIGN(launch.display_name, args.required<std::string>("displayName"));
  TRY_ASSIGN(launch.game_id, args.required<std::string>("gameId"));
  TRY_ASSIGN(launch.game_name, args.required<std::string>("gameName"));
  TRY_ASSIGN(launch.authority_base_url, args.required<std::string>("authorityBaseUrl"));
  TRY_ASSIGN(launch.access_token, args.required<std::string>("accessToken"));
  // The launch result carries nothing for the page: only an error is forwarded.
  if (auto launched = launch::launch_installed_game(context, launch); !launched) {
    return std::unexpected(Rejection(std::move(launched).error()));
  }
  // A JSON null tells the page the launch succeeded.
  return nullptr;
}

CommandResult get_local_resource_snapshot(App& app, shell::CallRequest& call) {
  // Unlike the launch, the queries take the resolved states directly rather than a context.
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  TRY_ASSIGN(auto running_games, services::resolve_running_games_arg(app.running_games));
  TRY_ASSIGN(const auto user_id, CommandArgs(call).required<std::string>("userId"));
  return as_result(launch::get_local_resource_snapshot(store, running_games, user_id));
}

CommandResult get_launch_runtime_summary(App& app, shell::CallRequest& call) {
  // This query resolves only the store, so a missing running-games state does not reject it here.
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  const CommandArgs args(call);
  TRY_ASSIGN(const auto user_id, args.required<std::string>("userId"));
  TRY_ASSIGN(const auto game_id, args.required<std::string>("gameId"));
  return as_result(launch::get_launch_runtime_summary(store, user_id, game_id));
}

CommandResult get_operation_records(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  const CommandArgs args(call);
  TRY_ASSIGN(const auto user_id, args.required<std::string>("userId"));
  TRY_ASSIGN(const auto game_id, args.required<std::string>("gameId"));
  launch::OperationFilter filter;
  // All three filters are optional; fromAt and toAt are read as 64-bit integers, so a value of
  // another type rejects the call.
  TRY_ASSIGN(filter.from_at, args.optional<std::int64_t>("fromAt"));
  TRY_ASSIGN(filter.to_at, args.optional<std::int64_t>("toAt"));
  TRY_ASSIGN(filter.result, args.optional<std::string>("result"));
  return as_result(launch::get_operation_records(store, user_id, game_id, filter));
}

// The record queries are quick reads of the local database on the UI thread. A launch holds a thread of the
// blocking pool for the application's whole life (its platform requests are made on that thread too), never
// a worker of the run time.
constexpr auto kCE = Reject::kCommandError;
// The launch row adds its abnormal-end message; the query rows give only name, run class, handler
// and rejection form.
constexpr std::array kCommands = {
    CommandEntry{"launch_installed_game", RunClass::kBlocking, launch_installed_game, kCE,
                 launch::kCannotWaitForApplication},
    CommandEntry{"get_local_resource_snapshot", RunClass::kUiThread, get_local_resource_snapshot, kCE},
    CommandEntry{"get_launch_runtime_summary", RunClass::kUiThread, get_launch_runtime_summary, kCE},
    CommandEntry{"get_operation_records", RunClass::kUiThread, get_operation_records, kCE},
};

}  // namespace

// The span views the constexpr array, so it stays valid for the whole run.
std::span<const CommandEntry> launch_commands() { return kCommands; }

}  // namespace launcher::core
