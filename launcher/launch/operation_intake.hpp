// Operation records that a running application submits over its launch connection: the reading of the
// payload (an object, or an array read by position), its checks against the session and fixed limits, and
// its storage with its steps in one transaction. Stored records are never changed or deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch {

inline constexpr std::size_t kMaxPayloadBytes = 65536;
inline constexpr std::size_t kMaxSteps = 200;
inline constexpr std::int64_t kReceiptPastSeconds = 86400;
inline constexpr std::int64_t kReceiptFutureSeconds = 300;

struct IncomingStep {
  std::string name;
  std::string result;
  std::int64_t occurred_at = 0;
  std::string note;
  std::optional<std::int32_t> score;
  std::optional<bool> is_correct;
};

struct IncomingOperation {
  std::uint32_t schema_version = 0;
  std::string session_id;
  std::string user_id;
  std::string game_id;
  std::string experiment_id;
  std::string event_id;
  std::int64_t occurred_at = 0;
  std::string result;
  std::string note;
  std::optional<std::int32_t> score;
  std::optional<std::string> summary;
  std::optional<std::string> remark;
  std::vector<IncomingStep> steps;
};

// Reads `payload` by the reading rules: an object whose every key is a member (later duplicates having
// replaced earlier ones already), or an array by position in declaration order, with the required members
// present and every value of its type and range. The error says what is wrong, never what was sent.
std::expected<IncomingOperation, std::string> read_incoming_operation(const nlohmann::ordered_json& payload);

// Who the submissions of one launch come from, and where they go.
struct SubmissionSession {
  std::string_view local_session_id;  // the launch nonce
  std::string_view user_id;
  std::string_view game_id;
  store::LocalStore* store = nullptr;
  // Whole Unix seconds for the receipt window, read afresh for each check.
  std::function<std::int64_t()> unix_now;  // empty: the system clock
};

// Checks and stores one payload. The stored record's existence decides: true when the record is in the
// database after the call (stored now, or earlier under the same user and event id); otherwise the reason
// why nothing of it was stored.
std::expected<bool, std::string> submit_operation(const nlohmann::ordered_json& payload, const SubmissionSession& session);

// submit_operation() as the application learns it: accepted or not. A rejection writes one line with its
// reason to standard error and nowhere else.
bool accept_operation_submission(const nlohmann::ordered_json& payload, const SubmissionSession& session);

// Inserts the record and, when it is new, its steps with their indexes, in one transaction under one hold
// of the store's lock: true when inserted, false when a record of the same user and event id existed (it
// and its steps stay as they are). Any failure rolls everything back.
std::expected<bool, base::sqlite::Error> store_operation_record(store::LocalStore& store, const IncomingOperation& record);

}  // namespace launcher::launch
