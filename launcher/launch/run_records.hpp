// Launch records: one row of launch_records per start of an application, written when the start is
// recorded and completed when the application has ended, and their JSON form for the pages.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch {

// Whole seconds since 1970 by the system clock, fractions dropped; 0 for a clock set before 1970.
std::int64_t unix_now_seconds();

// One launch as the pages see it.
struct RunRecord {
  std::string game_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> exited_at;  // none while running
  std::optional<std::int64_t> exit_code;  // as stored; none when the launch ended without one
  std::string result;                     // "running", "completed", "failed" or "interrupted"

  bool operator==(const RunRecord&) const = default;
};

// {gameId, startedAt, exitedAt, exitCode, result} in this order; a missing time or code is null.
nlohmann::ordered_json serialize_run_record(const RunRecord& record);

// Inserts the running record of a start at `started_at` and returns its row id, read under the same hold
// of the store's lock.
std::expected<std::int64_t, base::sqlite::Error> insert_launch_record(store::LocalStore& store, std::string_view user_id,
                                                                      std::string_view game_id, std::int64_t started_at);

// Completes the record `id` while it is still running: its exit time (never stored before its start time),
// exit code and `result`, which must be "completed" or "failed" (else "invalid launch result", nothing
// touched). Fails unless exactly one row changed, so a record no longer running is never overwritten.
std::expected<void, base::sqlite::Error> finish_launch_record(store::LocalStore& store, std::int64_t id,
                                                              std::int64_t exited_at, std::optional<std::int64_t> exit_code,
                                                              std::string_view result);

// The user's latest 100 launches over all applications, newest start first, the later row first among
// equal start times.
std::expected<std::vector<RunRecord>, base::sqlite::Error> query_recent_launches(store::LocalStore& store,
                                                                                 std::string_view user_id);

struct LaunchSummary {
  std::int64_t total_duration_seconds = 0;  // over the launches of the game that have an exit time
  std::optional<RunRecord> latest;          // the newest launch, whatever its result
};

// The summary of the user's launches of one game, both read under one hold of the store's lock.
std::expected<LaunchSummary, base::sqlite::Error> query_launch_summary(store::LocalStore& store, std::string_view user_id,
                                                                       std::string_view game_id);

// {totalDurationSeconds, latest}.
nlohmann::ordered_json serialize_launch_summary(const LaunchSummary& summary);

}  // namespace launcher::launch
