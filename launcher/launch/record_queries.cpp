/*
 * Answers the pages' read-only queries over the local store. It checks identifiers and filters,
 * reads operation records and then their steps through one store connection, and turns them into
 * ordered JSON whose key order is the order of assignment. The runtime summary and the resource
 * snapshot reuse the launch-record queries and the download and installation listings, and any
 * storage failure becomes LOCAL_STATE_UNAVAILABLE. The snapshot combines three separately read
 * lists with the running game ids.
 */
#include "launcher/launch/record_queries.hpp"

#include "base/error.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/launch/run_records.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::launch {
namespace {

namespace sqlite = base::sqlite;
using services::CommandError;

// A NULL column becomes an empty optional rather than 0, so an absent score is kept apart from a
// score of 0.
std::optional<std::int64_t> optional_int(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

std::optional<std::string> optional_text(const sqlite::Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_text(column);
}

// Both overloads write an empty optional as JSON null, so an absent value is distinguishable from
// 0 or an empty string.
nlohmann::ordered_json nullable(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// An absent bound is bound as NULL, which the query's "?N IS NULL" test reads as no limit on that
// side.
sqlite::Result<void> bind_optional(sqlite::Statement& statement, int index, const std::optional<std::int64_t>& value) {
  return value ? statement.bind_int64(index, *value) : statement.bind_null(index);
}

// Appends the steps of record.id to record.steps in ascending step_index, whatever order they were
// inserted in. The first storage error ends the read and leaves any steps already appended in
// place.
sqlite::Result<void> read_steps(sqlite::Connection& connection, OperationRecord& record) {
  TRY_ASSIGN(auto query, connection.prepare("SELECT step_index, name, result, note, occurred_at, score, is_correct "
                                           "FROM operation_steps WHERE operation_id = ?1 ORDER BY step_index"));
  TRY(query.bind_int64(1, record.id));
  for (;;) {
    TRY_ASSIGN(const auto step, query.step());
    if (step == sqlite::Step::done) return {};
    OperationStep& row = record.steps.emplace_back();
    row.index = query.column_int64(0);
    row.name = query.column_text(1);
    row.result = query.column_text(2);
    row.note = query.column_text(3);
    row.occurred_at = query.column_int64(4);
    row.score = optional_int(query, 5);
    // is_correct stays empty for NULL; any nonzero stored integer reads as true, and 0 reads as
    // false.
    if (!query.column_is_null(6)) row.is_correct = query.column_int64(6) != 0;
  }
}

// The records statement lives in its own scope and is destroyed before the per-record step queries
// are prepared on the same connection. The first error from either stage ends the whole read.
sqlite::Result<std::vector<OperationRecord>> read_records(sqlite::Connection& connection, std::string_view user_id,
                                                          std::string_view game_id, const OperationFilter& filter) {
  std::vector<OperationRecord> records;
  {
    // Each absent filter is bound as NULL, so its clause always holds. For example, from_at 100
    // with to_at 101 keeps only occurred_at 100. Equal times are ordered with the higher id first,
    // and the literal 200 equals kMaxOperationRecords.
    TRY_ASSIGN(auto query, connection.prepare(
                               "SELECT id, game_id, experiment_id, occurred_at, result, note, score, summary, remark "
                               "FROM operation_records WHERE user_id = ?1 AND game_id = ?2 "
                               "AND (?3 IS NULL OR occurred_at >= ?3) AND (?4 IS NULL OR occurred_at < ?4) "
                               "AND (?5 IS NULL OR result = ?5) ORDER BY occurred_at DESC, id DESC LIMIT 200"));
    TRY(query.bind_text(1, user_id));
    TRY(query.bind_text(2, game_id));
    TRY(bind_optional(query, 3, filter.from_at));
    TRY(bind_optional(query, 4, filter.to_at));
    TRY(filter.result ? query.bind_text(5, *filter.result) : query.bind_null(5));
    for (;;) {
      TRY_ASSIGN(const auto step, query.step());
      if (step == sqlite::Step::done) break;
      OperationRecord& record = records.emplace_back();
      record.id = query.column_int64(0);
      record.game_id = query.column_text(1);
      record.experiment_id = query.column_text(2);
      record.occurred_at = query.column_int64(3);
      record.result = query.column_text(4);
      record.note = query.column_text(5);
      record.score = optional_int(query, 6);
      record.summary = optional_text(query, 7);
      record.remark = optional_text(query, 8);
    }
  }
  // Runs one extra query per returned record, so at most 200 step queries.
  for (auto& record : records) TRY(read_steps(connection, record));
  return records;
}

// The user id is checked before the game id, so when both are bad only the user id's error is
// reported.
std::expected<void, CommandError> check_ids(std::string_view user_id, std::string_view game_id) {
  TRY(services::validate_identifier(user_id, services::kUserIdLabel));
  return services::validate_identifier(game_id, services::kGameIdLabel);
}

}  // namespace

std::expected<std::vector<OperationRecord>, CommandError> query_operation_records(store::LocalStore& store,
                                                                                 std::string_view user_id,
                                                                                 std::string_view game_id,
                                                                                 const OperationFilter& filter) {
  TRY(check_ids(user_id, game_id));
  // Only these four exact strings pass, and the match is case-sensitive. "Success" or an empty
  // string is rejected as kResultFilterInvalid before the date range is looked at.
  if (filter.result && *filter.result != "success" && *filter.result != "failed" && *filter.result != "cancelled" &&
      *filter.result != "incomplete") {
    return std::unexpected(services::error_invalid_id(std::string(kResultFilterInvalid)));
  }
  // The window is half-open, so equal bounds (100 to 100) would hold nothing and are refused along
  // with reversed ones. A single given bound is not checked here.
  if (filter.from_at && filter.to_at && !(*filter.from_at < *filter.to_at)) {
    return std::unexpected(services::error_invalid_id(std::string(kDateRangeInvalid)));
  }
  // Any storage error, whether from the records or from their steps, is mapped to
  // LOCAL_STATE_UNAVAILABLE and its detail is dropped.
  auto records = store.with_connection(
      [&](sqlite::Connection& connection) { return read_records(connection, user_id, game_id, filter); });
  if (!records) return std::unexpected(services::error_local_state_unavailable());
  return std::move(*records);
}

// Builds one object per record, with keys in the order the pages read them and nested steps in the
// order read from the store. An empty vector gives [].
nlohmann::ordered_json serialize_operation_records(const std::vector<OperationRecord>& records) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& record : records) {
    auto steps = nlohmann::ordered_json::array();
    for (const auto& step : record.steps) {
      nlohmann::ordered_json json;
      json["index"] = step.index;
      json["name"] = step.name;
      json["result"] = step.result;
      json["note"] = step.note;
      json["occurredAt"] = step.occurred_at;
      json["score"] = nullable(step.score);
      // The optional<bool> has no nullable() overload, so it is mapped to true, false or null
      // here.
      json["isCorrect"] = step.is_correct ? nlohmann::ordered_json(*step.is_correct) : nlohmann::ordered_json(nullptr);
      steps.push_back(std::move(json));
    }
    nlohmann::ordered_json json;
    json["id"] = record.id;
    json["gameId"] = record.game_id;
    json["experimentId"] = record.experiment_id;
    json["occurredAt"] = record.occurred_at;
    json["result"] = record.result;
    json["note"] = record.note;
    json["score"] = nullable(record.score);
    json["summary"] = nullable(record.summary);
    json["remark"] = nullable(record.remark);
    json["steps"] = std::move(steps);
    array.push_back(std::move(json));
  }
  return array;
}

std::expected<nlohmann::ordered_json, CommandError> get_operation_records(store::LocalStore& store,
                                                                         std::string_view user_id,
                                                                         std::string_view game_id,
                                                                         const OperationFilter& filter) {
  // A validation or storage error from the query passes through unchanged.
  TRY_ASSIGN(const auto records, query_operation_records(store, user_id, game_id, filter));
  return serialize_operation_records(records);
}

std::expected<nlohmann::ordered_json, CommandError> get_launch_runtime_summary(store::LocalStore& store,
                                                                              std::string_view user_id,
                                                                              std::string_view game_id) {
  // Uses the same identifier checks as the operation records; the summary itself takes no filters.
  TRY(check_ids(user_id, game_id));
  const auto summary = query_launch_summary(store, user_id, game_id);
  if (!summary) return std::unexpected(services::error_local_state_unavailable());
  return serialize_launch_summary(*summary);
}

std::expected<nlohmann::ordered_json, CommandError> get_local_resource_snapshot(store::LocalStore& store,
                                                                               const services::RunningGames& running_games,
                                                                               std::string_view user_id) {
  TRY(services::validate_identifier(user_id, services::kUserIdLabel));
  // The first of the three reads that fails returns LOCAL_STATE_UNAVAILABLE, and any later lists
  // are not read.
  const auto tasks = download_engine::list_download_tasks(store, user_id);
  if (!tasks) return std::unexpected(services::error_local_state_unavailable());
  const auto installations = services::list_installation_records(store);
  if (!installations) return std::unexpected(services::error_local_state_unavailable());
  const auto launches = query_recent_launches(store, user_id);
  if (!launches) return std::unexpected(services::error_local_state_unavailable());

  nlohmann::ordered_json snapshot;
  // Each key is created by assignment before its array is filled, which fixes the output key order
  // as downloads, installations, launches, runningGameIds.
  auto& downloads = snapshot["downloads"] = nlohmann::ordered_json::array();
  for (const auto& task : *tasks) {
    downloads.push_back(download_engine::serialize_download_task(download_engine::build_download_task_view(task)));
  }
  auto& installed = snapshot["installations"] = nlohmann::ordered_json::array();
  for (const auto& record : *installations) {
    installed.push_back(installation::serialize_installation_view(installation::build_installation_view(record)));
  }
  auto& runs = snapshot["launches"] = nlohmann::ordered_json::array();
  for (const auto& launch : *launches) runs.push_back(serialize_run_record(launch));
  snapshot["runningGameIds"] = running_games.ids();
  return snapshot;
}

}  // namespace launcher::launch
