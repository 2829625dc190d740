// The pages' read-only queries over the local records: the user's run time and latest launch of one
// application, the operation records that applications submitted, and the local snapshot of downloads,
// installations, recent launches and running applications.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch {

inline constexpr std::string_view kResultFilterInvalid = "操作记录结果筛选无效。";
inline constexpr std::string_view kDateRangeInvalid = "操作记录日期范围无效。";
inline constexpr std::size_t kMaxOperationRecords = 200;

struct OperationStep {
  std::int64_t index = 0;
  std::string name;
  std::string result;
  std::string note;
  std::int64_t occurred_at = 0;
  std::optional<std::int64_t> score;
  std::optional<bool> is_correct;
};

struct OperationRecord {
  std::int64_t id = 0;
  std::string game_id;
  std::string experiment_id;
  std::int64_t occurred_at = 0;
  std::string result;
  std::string note;
  std::optional<std::int64_t> score;
  std::optional<std::string> summary;
  std::optional<std::string> remark;
  std::vector<OperationStep> steps;
};

struct OperationFilter {
  std::optional<std::int64_t> from_at;  // included
  std::optional<std::int64_t> to_at;    // excluded
  std::optional<std::string> result;
};

// The user's records of one game in the window [from_at, to_at) with the given result, at most 200, the
// latest occurredAt first (the higher id first among equal times), each with its steps in step order; all
// read under one hold of the store's lock. The identifiers are checked first, then the result filter
// (kResultFilterInvalid), then the range (kDateRangeInvalid: from_at must be smaller when both are given);
// all INVALID_ID. A storage error gives LOCAL_STATE_UNAVAILABLE.
std::expected<std::vector<OperationRecord>, services::CommandError> query_operation_records(
    store::LocalStore& store, std::string_view user_id, std::string_view game_id, const OperationFilter& filter);

// The records as the JSON array the pages read.
nlohmann::ordered_json serialize_operation_records(const std::vector<OperationRecord>& records);

// The command get_operation_records: query_operation_records() written as JSON.
std::expected<nlohmann::ordered_json, services::CommandError> get_operation_records(store::LocalStore& store,
                                                                                   std::string_view user_id,
                                                                                   std::string_view game_id,
                                                                                   const OperationFilter& filter);

// The command get_launch_runtime_summary: {totalDurationSeconds, latest} of the user's launches of the game.
std::expected<nlohmann::ordered_json, services::CommandError> get_launch_runtime_summary(store::LocalStore& store,
                                                                                        std::string_view user_id,
                                                                                        std::string_view game_id);

// The command get_local_resource_snapshot: {downloads: the user's download tasks, the most recently updated
// first; installations: every installation of the machine by game id; launches: the user's latest 100
// launches, newest start first; runningGameIds: the running games in ascending byte order}. A bad user id is
// INVALID_ID; a storage error LOCAL_STATE_UNAVAILABLE. Each of the three lists is read under its own hold of
// the store's lock.
std::expected<nlohmann::ordered_json, services::CommandError> get_local_resource_snapshot(
    store::LocalStore& store, const services::RunningGames& running_games, std::string_view user_id);

}  // namespace launcher::launch
