#include <array>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/launch/record_queries.hpp"
#include "launcher/services/managed_states.hpp"

namespace launcher::core {
namespace {

CommandResult as_result(std::expected<nlohmann::ordered_json, services::CommandError> answer) {
  if (!answer) return std::unexpected(Rejection(std::move(answer).error()));
  return std::move(*answer);
}

CommandResult get_launch_runtime_summary(App& app, shell::CallRequest& call) {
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
  TRY_ASSIGN(filter.from_at, args.optional<std::int64_t>("fromAt"));
  TRY_ASSIGN(filter.to_at, args.optional<std::int64_t>("toAt"));
  TRY_ASSIGN(filter.result, args.optional<std::string>("result"));
  return as_result(launch::get_operation_records(store, user_id, game_id, filter));
}

// The record queries are quick reads of the local database on the UI thread.
constexpr auto kCE = Reject::kCommandError;
constexpr std::array kCommands = {
    CommandEntry{"get_launch_runtime_summary", RunClass::kUiThread, get_launch_runtime_summary, kCE},
    CommandEntry{"get_operation_records", RunClass::kUiThread, get_operation_records, kCE},
};

}  // namespace

std::span<const CommandEntry> launch_commands() { return kCommands; }

}  // namespace launcher::core
