/*
 * Reads and writes rows of launch_records through the store's connection. A launch is inserted as
 * running and later finished once with an exit time, exit code and result. Rows are queried either
 * as the user's recent launches or as a per-game summary of total duration and latest launch. Both
 * queries map rows into RunRecord by one column order and serialize them to ordered JSON for the
 * pages.
 */
#include "launcher/launch/run_records.hpp"

#include <algorithm>
#include <chrono>

#include "base/error.hpp"

namespace launcher::launch {
namespace {

namespace sqlite = base::sqlite;

// A NULL column reads as an empty optional, so a running row keeps no exit time or exit code.
std::optional<std::int64_t> optional_int(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

// Expects the columns in the order game_id, started_at, exited_at, exit_code, result, which both
// SELECTs below keep.
RunRecord read_run_record(const sqlite::Statement& row) {
  return {row.column_text(0), row.column_int64(1), optional_int(row, 2), optional_int(row, 3), row.column_text(4)};
}

}  // namespace

std::int64_t unix_now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock before 1970 gives a negative count, which is clamped to 0.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

nlohmann::ordered_json serialize_run_record(const RunRecord& record) {
  nlohmann::ordered_json json;
  json["gameId"] = record.game_id;
  json["startedAt"] = record.started_at;
  json["exitedAt"] = record.exited_at ? nlohmann::ordered_json(*record.exited_at) : nlohmann::ordered_json(nullptr);
  json["exitCode"] = record.exit_code ? nlohmann::ordered_json(*record.exit_code) : nlohmann::ordered_json(nullptr);
  json["result"] = record.result;
  return json;
}

std::expected<std::int64_t, sqlite::Error> insert_launch_record(store::LocalStore& store, std::string_view user_id,
                                                               std::string_view game_id, std::int64_t started_at) {
  // The row starts with result 'running', the only state that finish_launch_record will update.
  return store.with_connection([&](sqlite::Connection& connection) -> sqlite::Result<std::int64_t> {
    TRY_ASSIGN(auto insert, connection.prepare("INSERT INTO launch_records (user_id, game_id, started_at, result) "
                                              "VALUES (?1, ?2, ?3, 'running')"));
    TRY(insert.bind_text(1, user_id));
    TRY(insert.bind_text(2, game_id));
    TRY(insert.bind_int64(3, started_at));
    TRY(insert.run());
    return connection.last_insert_rowid();
  });
}

std::expected<void, sqlite::Error> finish_launch_record(store::LocalStore& store, std::int64_t id, std::int64_t exited_at,
                                                       std::optional<std::int64_t> exit_code, std::string_view result) {
  // Only the two ended results are accepted. Anything else, including "running", returns
  // SQLITE_MISUSE without calling with_connection.
  if (result != "completed" && result != "failed") {
    return std::unexpected(sqlite::Error{SQLITE_MISUSE, "invalid launch result"});
  }
  return store.with_connection([&](sqlite::Connection& connection) -> sqlite::Result<void> {
    // MAX keeps the exit time no earlier than the start, so exited_at 900 for a start at 1000
    // stores 1000. The result = 'running' test makes a second finish match no row.
    TRY_ASSIGN(auto update, connection.prepare("UPDATE launch_records SET exited_at = MAX(started_at, ?2), "
                                              "exit_code = ?3, result = ?4 WHERE id = ?1 AND result = 'running'"));
    TRY(update.bind_int64(1, id));
    TRY(update.bind_int64(2, exited_at));
    TRY(exit_code ? update.bind_int64(3, *exit_code) : update.bind_null(3));
    TRY(update.bind_text(4, result));
    TRY(update.run());
    // Zero changes means there is no such id or the row has already finished; both are reported as
    // SQLITE_NOTFOUND.
    if (connection.changes() != 1) {
      return std::unexpected(sqlite::Error{SQLITE_NOTFOUND, "launch record is not running"});
    }
    return {};
  });
}

std::expected<std::vector<RunRecord>, sqlite::Error> query_recent_launches(store::LocalStore& store,
                                                                          std::string_view user_id) {
  return store.with_connection([&](sqlite::Connection& connection) -> sqlite::Result<std::vector<RunRecord>> {
    TRY_ASSIGN(auto query, connection.prepare("SELECT game_id, started_at, exited_at, exit_code, result "
                                             "FROM launch_records WHERE user_id = ?1 "
                                             "ORDER BY started_at DESC, id DESC LIMIT 100"));
    TRY(query.bind_text(1, user_id));
    std::vector<RunRecord> records;
    for (;;) {
      TRY_ASSIGN(const auto step, query.step());
      if (step == sqlite::Step::done) return records;
      records.push_back(read_run_record(query));
    }
  });
}

std::expected<LaunchSummary, sqlite::Error> query_launch_summary(store::LocalStore& store, std::string_view user_id,
                                                                std::string_view game_id) {
  return store.with_connection([&](sqlite::Connection& connection) -> sqlite::Result<LaunchSummary> {
    LaunchSummary summary;
    {
      // Sums only ended rows. SUM over no rows is NULL, which COALESCE turns into 0; durations of
      // 60, 30 and 10 give 100.
      TRY_ASSIGN(auto total, connection.prepare("SELECT COALESCE(SUM(exited_at - started_at), 0) FROM launch_records "
                                               "WHERE user_id = ?1 AND game_id = ?2 AND exited_at IS NOT NULL"));
      TRY(total.bind_text(1, user_id));
      TRY(total.bind_text(2, game_id));
      TRY_ASSIGN(const auto step, total.step());
      // An aggregate query yields one row even over no matching rows; without a row, the total
      // keeps its default of 0.
      if (step == sqlite::Step::row) summary.total_duration_seconds = total.column_int64(0);
    }
    // Running rows are included here, so latest can be a launch that is still in progress.
    TRY_ASSIGN(auto latest, connection.prepare("SELECT game_id, started_at, exited_at, exit_code, result "
                                              "FROM launch_records WHERE user_id = ?1 AND game_id = ?2 "
                                              "ORDER BY started_at DESC, id DESC LIMIT 1"));
    TRY(latest.bind_text(1, user_id));
    TRY(latest.bind_text(2, game_id));
    TRY_ASSIGN(const auto step, latest.step());
    if (step == sqlite::Step::row) summary.latest = read_run_record(latest);
    return summary;
  });
}

nlohmann::ordered_json serialize_launch_summary(const LaunchSummary& summary) {
  nlohmann::ordered_json json;
  json["totalDurationSeconds"] = summary.total_duration_seconds;
  // With no launch at all, latest is written as null.
  json["latest"] = summary.latest ? serialize_run_record(*summary.latest) : nlohmann::ordered_json(nullptr);
  return json;
}

}  // namespace launcher::launch
