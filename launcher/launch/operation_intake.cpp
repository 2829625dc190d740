/*
 * Turns a JSON operation record sent by the application into rows of the local store.
 * submit_operation first bounds the compact JSON size. read_incoming_operation then maps the
 * payload's members onto IncomingOperation and its steps by type, and check compares the result
 * with the launch's SubmissionSession and applies identifier, text, count and time-window rules.
 * store_operation_record writes the record and its steps in one transaction.
 * accept_operation_submission wraps all this for callers that need only a yes or no, and logs the
 * reason for any refusal to stderr.
 */
#include "launcher/launch/operation_intake.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "base/error.hpp"
#include "launcher/launch/run_records.hpp"

namespace launcher::launch {
namespace {

namespace sqlite = base::sqlite;
using Json = nlohmann::ordered_json;

// Order matters here: the first kRecordRequired keys, schemaVersion through result, are the
// required ones, and an array-form record gives its values in exactly this order.
constexpr std::array<std::string_view, 13> kRecordKeys{"schemaVersion", "sessionId", "userId",  "gameId",
                                                       "experimentId",  "eventId",   "occurredAt", "result",
                                                       "note",          "score",     "summary", "remark",
                                                       "steps"};
constexpr std::size_t kRecordRequired = 8;
// Likewise for steps: name, result and occurredAt are required and the other three are optional.
constexpr std::array<std::string_view, 6> kStepKeys{"name", "result", "occurredAt", "note", "score", "isCorrect"};
constexpr std::size_t kStepRequired = 3;

// The members of an object or an array, by their index in `keys`; null pointers for the absent ones.
template <std::size_t N>
std::expected<std::array<const Json*, N>, std::string> members(const Json& value,
                                                               const std::array<std::string_view, N>& keys,
                                                               std::size_t required, std::string_view what) {
  // Value-initialised, so every key the payload leaves out stays a null pointer.
  std::array<const Json*, N> slots{};
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const auto found = std::find(keys.begin(), keys.end(), key);
      // Any unknown member name refuses the whole value, so a misspelt optional key is an error
      // rather than being ignored.
      if (found == keys.end()) return std::unexpected(fmt::format("{} has a member of another name", what));
      slots[static_cast<std::size_t>(found - keys.begin())] = &member;
    }
  } else if (value.is_array()) {
    // An array is read by position: with the step keys, ["open", "ok", 42] fills name, result and
    // occurredAt and leaves the last three null, while more than N elements is refused.
    if (value.size() > N) return std::unexpected(fmt::format("{} array has {} elements", what, value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) slots[i] = &value[i];
  } else {
    return std::unexpected(fmt::format("{} is neither an object nor an array", what));
  }
  // Only the leading `required` slots are checked, which is why the key arrays list required keys
  // first; a JSON null counts as present here and is refused later by the type readers.
  for (std::size_t i = 0; i < required; ++i) {
    if (slots[i] == nullptr) return std::unexpected(fmt::format("{} lacks {}", what, keys[i]));
  }
  return slots;
}

std::string wrong_type(std::string_view key) { return fmt::format("{} has the wrong type or range", key); }

// An integer (never a number with a fraction or an exponent) within [low, high].
std::expected<std::int64_t, std::string> integer(const Json& value, std::string_view key, std::int64_t low,
                                                 std::int64_t high) {
  // A non-negative integer is compared as uint64 so that values above INT64_MAX cannot wrap; e.g.
  // 2^63 with high = INT64_MAX fails the first test and is refused. Numbers such as 1.0 match
  // neither branch.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (high >= 0 && number <= static_cast<std::uint64_t>(high) && static_cast<std::int64_t>(number) >= low) {
      return static_cast<std::int64_t>(number);
    }
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number >= low && number <= high) return number;
  }
  return std::unexpected(wrong_type(key));
}

std::expected<std::string, std::string> text(const Json* value, std::string_view key) {
  // An absent member reads as an empty string, so a note left out is stored as "". Required keys
  // never reach this case because members has already refused them.
  if (value == nullptr) return std::string();
  if (!value->is_string()) return std::unexpected(wrong_type(key));
  return value->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> nullable_text(const Json* value, std::string_view key) {
  // Absent and JSON null are treated the same: both give nullopt, which is stored later as NULL.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) return std::unexpected(wrong_type(key));
  return value->get<std::string>();
}

std::expected<std::optional<std::int32_t>, std::string> nullable_score(const Json* value, std::string_view key) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  // The score must fit in int32, so 2147483648 is refused while -2147483648 passes.
  TRY_ASSIGN(const auto number, integer(*value, key, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(number);
}

constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

std::expected<IncomingStep, std::string> read_step(const Json& value, std::size_t index) {
  const auto what = fmt::format("step {}", index);
  TRY_ASSIGN(const auto slots, members(value, kStepKeys, kStepRequired, what));
  IncomingStep step;
  TRY_ASSIGN(step.name, text(slots[0], "step name"));
  TRY_ASSIGN(step.result, text(slots[1], "step result"));
  TRY_ASSIGN(step.occurred_at, integer(*slots[2], "step occurredAt", kInt64Min, kInt64Max));
  TRY_ASSIGN(step.note, text(slots[3], "step note"));
  TRY_ASSIGN(step.score, nullable_score(slots[4], "step score"));
  // isCorrect stays unset when it is absent or null; any non-boolean, including 0 or 1, is
  // refused.
  if (const Json* correct = slots[5]; correct != nullptr && !correct->is_null()) {
    if (!correct->is_boolean()) return std::unexpected(wrong_type("step isCorrect"));
    step.is_correct = correct->get<bool>();
  }
  return step;
}

// The text rule: at most `max_bytes` of UTF-8 and neither U+0000 nor U+007F.
bool passes_text_rule(std::string_view value, std::size_t min_bytes, std::size_t max_bytes) {
  // Sizes are counted in bytes, not characters, and a min_bytes of 1 makes the field non-empty.
  return value.size() >= min_bytes && value.size() <= max_bytes && value.find('\0') == std::string_view::npos &&
         value.find('\x7f') == std::string_view::npos;
}

bool is_identifier(std::string_view value) {
  // The value must be 1 to 128 bytes from a fixed ASCII set, so "game-1:alpha" passes while an
  // empty string or one with a space does not.
  if (value.empty() || value.size() > 128) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
  });
}

bool is_record_result(std::string_view result) {
  return result == "success" || result == "failed" || result == "cancelled" || result == "incomplete";
}

std::expected<void, std::string> check(const IncomingOperation& record, const SubmissionSession& session) {
  // The session's clock is used when one is set, otherwise the system time; it is read anew for
  // each timestamp checked.
  const auto now = [&] { return session.unix_now ? session.unix_now() : unix_now_seconds(); };
  const auto in_window = [&](std::int64_t at) {
    const std::int64_t current = now();
    // The window is inclusive at both ends: a time exactly kReceiptPastSeconds before now still
    // passes, and one second older does not.
    return current - kReceiptPastSeconds <= at && at <= current + kReceiptFutureSeconds;
  };
  if (record.schema_version != 1) return std::unexpected("schemaVersion is not 1");
  if (record.session_id != session.local_session_id) return std::unexpected("sessionId is not this session's");
  // Matching the session is not enough on its own, because the identifier rule also has to hold,
  // so an empty user or game id is refused even if the session has one.
  if (record.user_id != session.user_id || !is_identifier(record.user_id)) return std::unexpected("userId is not this launch's");
  if (record.game_id != session.game_id || !is_identifier(record.game_id)) return std::unexpected("gameId is not this launch's");
  if (!is_identifier(record.experiment_id)) return std::unexpected("experimentId is not an identifier");
  if (!is_identifier(record.event_id)) return std::unexpected("eventId is not an identifier");
  if (!is_record_result(record.result)) return std::unexpected("result is not a record result");
  if (!passes_text_rule(record.note, 0, 4096)) return std::unexpected("note breaks the text rule");
  if (record.summary && !passes_text_rule(*record.summary, 0, 2048)) return std::unexpected("summary breaks the text rule");
  if (record.remark && !passes_text_rule(*record.remark, 0, 2048)) return std::unexpected("remark breaks the text rule");
  // check bounds the step count itself, so a record that did not come through
  // read_incoming_operation is also limited.
  if (record.steps.size() > kMaxSteps) return std::unexpected(fmt::format("{} steps", record.steps.size()));
  if (!in_window(record.occurred_at)) return std::unexpected("occurredAt is outside the receipt window");
  for (std::size_t i = 0; i < record.steps.size(); ++i) {
    const IncomingStep& step = record.steps[i];
    // A step needs a non-empty name of at most 256 bytes and a non-empty result of at most 64.
    // Unlike the record's result, a step result is free text.
    if (!passes_text_rule(step.name, 1, 256) || !passes_text_rule(step.result, 1, 64) ||
        !passes_text_rule(step.note, 0, 2048)) {
      return std::unexpected(fmt::format("step {} breaks the text rule", i));
    }
    if (!in_window(step.occurred_at)) return std::unexpected(fmt::format("step {} is outside the receipt window", i));
  }
  return {};
}

sqlite::Result<void> bind_optional_int(sqlite::Statement& statement, int index, std::optional<std::int64_t> value) {
  return value ? statement.bind_int64(index, *value) : statement.bind_null(index);
}

sqlite::Result<void> bind_optional_text(sqlite::Statement& statement, int index, const std::optional<std::string>& value) {
  return value ? statement.bind_text(index, *value) : statement.bind_null(index);
}

}  // namespace

std::expected<IncomingOperation, std::string> read_incoming_operation(const Json& payload) {
  TRY_ASSIGN(const auto slots, members(payload, kRecordKeys, kRecordRequired, "record"));
  IncomingOperation record;
  // schemaVersion is read over the whole uint32 range so that the cast below cannot wrap; check is
  // what requires the value 1.
  TRY_ASSIGN(const auto version, integer(*slots[0], "schemaVersion", 0, std::numeric_limits<std::uint32_t>::max()));
  record.schema_version = static_cast<std::uint32_t>(version);
  TRY_ASSIGN(record.session_id, text(slots[1], "sessionId"));
  TRY_ASSIGN(record.user_id, text(slots[2], "userId"));
  TRY_ASSIGN(record.game_id, text(slots[3], "gameId"));
  TRY_ASSIGN(record.experiment_id, text(slots[4], "experimentId"));
  TRY_ASSIGN(record.event_id, text(slots[5], "eventId"));
  TRY_ASSIGN(record.occurred_at, integer(*slots[6], "occurredAt", kInt64Min, kInt64Max));
  TRY_ASSIGN(record.result, text(slots[7], "result"));
  TRY_ASSIGN(record.note, text(slots[8], "note"));
  TRY_ASSIGN(record.score, nullable_score(slots[9], "score"));
  TRY_ASSIGN(record.summary, nullable_text(slots[10], "summary"));
  TRY_ASSIGN(record.remark, nullable_text(slots[11], "remark"));
  // steps may be left out, which gives a record with no steps.
  if (const Json* steps = slots[12]; steps != nullptr) {
    if (!steps->is_array()) return std::unexpected(wrong_type("steps"));
    // More steps than allowed are refused before any of them is read.
    if (steps->size() > kMaxSteps) return std::unexpected(fmt::format("{} steps", steps->size()));
    record.steps.reserve(steps->size());
    for (std::size_t i = 0; i < steps->size(); ++i) {
      // The index i is used both in error messages and, once stored, as the step's step_index.
      TRY_ASSIGN(auto step, read_step((*steps)[i], i));
      record.steps.push_back(std::move(step));
    }
  }
  return record;
}

std::expected<bool, std::string> submit_operation(const Json& payload, const SubmissionSession& session) {
  std::size_t compact_bytes = 0;
  try {
    // The dump is compact, with no indentation, and uses strict error handling, so a string of
    // invalid UTF-8 throws and is refused rather than replaced.
    compact_bytes = payload.dump(-1, ' ', false, Json::error_handler_t::strict).size();
  } catch (const Json::exception&) {
    return std::unexpected("payload cannot be written as JSON");
  }
  // The byte bound applies to the compact form, whatever whitespace the application sent.
  if (compact_bytes < 1 || compact_bytes > kMaxPayloadBytes) {
    return std::unexpected(fmt::format("payload of {} bytes", compact_bytes));
  }
  TRY_ASSIGN(const auto record, read_incoming_operation(payload));
  TRY(check(record, session));
  // The store is checked only after the record passes, so a bad record is reported as bad even
  // when there is no store.
  if (session.store == nullptr) return std::unexpected("no local store");
  auto stored = store_operation_record(*session.store, record);
  if (!stored) return std::unexpected("storage failed: " + stored.error().message);
  // A record already stored under the same user and event id still gives true, because the bool
  // from store_operation_record is not passed on.
  return true;
}

bool accept_operation_submission(const Json& payload, const SubmissionSession& session) {
  const auto result = submit_operation(payload, session);
  if (result) return true;
  // %.*s prints exactly game_id's size in bytes from its data pointer.
  std::fprintf(stderr, "operation record of %.*s rejected: %s\n", static_cast<int>(session.game_id.size()),
               session.game_id.data(), result.error().c_str());
  return false;
}

std::expected<bool, sqlite::Error> store_operation_record(store::LocalStore& store, const IncomingOperation& record) {
  return store.with_connection([&](sqlite::Connection& connection) -> sqlite::Result<bool> {
    // The record and its steps share one transaction, so commit is reached only when every insert
    // has succeeded.
    TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(connection));
    TRY_ASSIGN(auto insert, connection.prepare(
                                "INSERT INTO operation_records (user_id, game_id, experiment_id, event_id, session_id, "
                                "occurred_at, result, note, score, summary, remark) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                                "ON CONFLICT (user_id, event_id) DO NOTHING"));
    TRY(insert.bind_text(1, record.user_id));
    TRY(insert.bind_text(2, record.game_id));
    TRY(insert.bind_text(3, record.experiment_id));
    TRY(insert.bind_text(4, record.event_id));
    TRY(insert.bind_text(5, record.session_id));
    TRY(insert.bind_int64(6, record.occurred_at));
    TRY(insert.bind_text(7, record.result));
    TRY(insert.bind_text(8, record.note));
    TRY(bind_optional_int(insert, 9, record.score));
    TRY(bind_optional_text(insert, 10, record.summary));
    TRY(bind_optional_text(insert, 11, record.remark));
    TRY(insert.run());
    // A conflict on (user_id, event_id) inserts nothing, so changes() is 0; a resubmitted event
    // therefore neither duplicates the record nor adds its steps again.
    const bool inserted = connection.changes() == 1;
    if (inserted) {
      // The new row's id links each step to this record; it is read straight after the record
      // insert, before any step insert runs on this connection.
      const std::int64_t operation_id = connection.last_insert_rowid();
      TRY_ASSIGN(auto step_insert, connection.prepare(
                                       "INSERT INTO operation_steps (operation_id, step_index, name, result, note, "
                                       "occurred_at, score, is_correct) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
      for (std::size_t i = 0; i < record.steps.size(); ++i) {
        const IncomingStep& step = record.steps[i];
        // One prepared statement is reused for every step, so it is reset before the next step's
        // values are bound.
        step_insert.reset();
        TRY(step_insert.bind_int64(1, operation_id));
        TRY(step_insert.bind_int64(2, static_cast<std::int64_t>(i)));
        TRY(step_insert.bind_text(3, step.name));
        TRY(step_insert.bind_text(4, step.result));
        TRY(step_insert.bind_text(5, step.note));
        TRY(step_insert.bind_int64(6, step.occurred_at));
        TRY(bind_optional_int(step_insert, 7, step.score));
        // isCorrect is stored as 1, 0 or NULL.
        TRY(bind_optional_int(step_insert, 8, step.is_correct ? std::optional<std::int64_t>(*step.is_correct ? 1 : 0)
                                                                : std::nullopt));
        TRY(step_insert.run());
      }
    }
    TRY(transaction.commit());
    // true when a new record was written, false when the event was already stored.
    return inserted;
  });
}

}  // namespace launcher::launch
