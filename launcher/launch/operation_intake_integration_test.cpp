/*
 * Drives the operation intake end to end against a store from the test fixture. Each test builds a
 * JSON payload from the record() and step() templates and hands it to accept_operation_submission
 * or submit_operation, with a session whose clock is fixed at kNow. It then counts rows in
 * operation_records and operation_steps through scalar(). The case table changes one thing per
 * payload and gives each payload its own event id, so an accepted case never turns a later one
 * into a duplicate. The remaining tests cover the standard error line, the size limit measured on
 * compact JSON, the positional array form, per-user event ids, and rollback of a failed step
 * insert.
 */
#include "launcher/launch/operation_intake.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "launcher/launch/store_test_fixture.hpp"

namespace launcher::launch {
namespace {

using json = nlohmann::ordered_json;
using testing::make_store;
using testing::scalar;

// The fixed clock of every session here. Receipt-window cases are written as offsets from it, so
// kNow - 86400 and kNow + 300 sit exactly on the edges set by kReceiptPastSeconds and
// kReceiptFutureSeconds.
constexpr std::int64_t kNow = 1'700'000'000;
// Sixty-four characters, the length of a launch nonce. The "other session" case swaps in 64 'b's,
// so only the content differs.
const std::string kNonce(64, 'a');

// A step with just its three required members, stamped at kNow. A step therefore fails a case only
// when that case changes it.
json step(int i) { return {{"name", "step " + std::to_string(i)}, {"result", "ok"}, {"occurredAt", kNow}}; }

// A valid record with two steps. The default event id serves tests that store a single record; the
// case table passes a new id each time.
json record(std::string event_id = "event-1") {
  return {{"schemaVersion", 1}, {"sessionId", kNonce},         {"userId", "user-1"},
          {"gameId", "game-1"}, {"experimentId", "exp-1"},      {"eventId", std::move(event_id)},
          {"occurredAt", kNow}, {"result", "success"},         {"steps", json::array({step(0), step(1)})}};
}

class IntakeTest : public ::testing::Test {
 protected:
  // The lambda becomes unix_now, so the receipt window is measured from kNow rather than the
  // system clock. The session holds a raw pointer into the fixture's shared store, which lives as
  // long as the test.
  SubmissionSession session(std::string_view user = "user-1", std::string_view game = "game-1") {
    return {kNonce, user, game, store.get(), [] { return kNow; }};
  }
  // Read straight from the tables, so a test can compare the counts before and after a submission.
  std::int64_t records() { return scalar(*store, "SELECT COUNT(*) FROM operation_records"); }
  std::int64_t steps() { return scalar(*store, "SELECT COUNT(*) FROM operation_steps"); }

  // Google Test constructs a new fixture object for each test, so each test gets its own store
  // from make_store().
  std::shared_ptr<store::LocalStore> store = make_store();
};

// A rejected case must leave both tables exactly as they were, including any steps written before
// its failing check.
TEST_F(IntakeTest, ChecksEveryRuleAndStoresNothingOfARejectedRecord) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"valid", [](json&) {}, true},
      {"200 steps", [](json& r) { r["steps"] = json::array(); for (int i = 0; i < 200; ++i) r["steps"].push_back(step(i)); }, true},
      {"201 steps", [](json& r) { r["steps"] = json::array(); for (int i = 0; i < 201; ++i) r["steps"].push_back(step(i)); }, false},
      {"no steps key", [](json& r) { r.erase("steps"); }, true},
      {"steps null", [](json& r) { r["steps"] = nullptr; }, false},
      {"occurredAt at now - 86400", [](json& r) { r["occurredAt"] = kNow - 86400; }, true},
      {"occurredAt at now + 300", [](json& r) { r["occurredAt"] = kNow + 300; }, true},
      {"occurredAt one second too old", [](json& r) { r["occurredAt"] = kNow - 86401; }, false},
      {"occurredAt one second too new", [](json& r) { r["occurredAt"] = kNow + 301; }, false},
      {"step too old", [](json& r) { r["steps"][1]["occurredAt"] = kNow - 86401; }, false},
      {"step too new", [](json& r) { r["steps"][1]["occurredAt"] = kNow + 301; }, false},
      {"note of 4096 bytes", [](json& r) { r["note"] = std::string(4096, 'n'); }, true},
      {"note of 4097 bytes", [](json& r) { r["note"] = std::string(4097, 'n'); }, false},
      {"1366 Chinese characters", [](json& r) { std::string s; for (int i = 0; i < 1366; ++i) s += "字"; r["note"] = s; }, false},
      {"summary of 2048 bytes", [](json& r) { r["summary"] = std::string(2048, 's'); }, true},
      {"remark of 2049 bytes", [](json& r) { r["remark"] = std::string(2049, 'r'); }, false},
      {"step name of 256 bytes", [](json& r) { r["steps"][0]["name"] = std::string(256, 'n'); }, true},
      {"step name of 257 bytes", [](json& r) { r["steps"][0]["name"] = std::string(257, 'n'); }, false},
      {"empty step name", [](json& r) { r["steps"][0]["name"] = ""; }, false},
      {"empty step result", [](json& r) { r["steps"][0]["result"] = ""; }, false},
      {"tab and line break", [](json& r) { r["note"] = "a\tb\r\nc"; }, true},
      {"NUL in a note", [](json& r) { r["note"] = std::string("a\0b", 3); }, false},
      {"DEL in a step note", [](json& r) { r["steps"][0]["note"] = "a\x7f"; }, false},
      {"extra key", [](json& r) { r["extra"] = 1; }, false},
      {"extra step key", [](json& r) { r["steps"][0]["extra"] = 1; }, false},
      {"score 2147483648", [](json& r) { r["score"] = 2147483648LL; }, false},
      {"score -2147483648", [](json& r) { r["score"] = -2147483648LL; }, true},
      {"score as a fraction", [](json& r) { r["score"] = 1.5; }, false},
      {"schemaVersion 2", [](json& r) { r["schemaVersion"] = 2; }, false},
      {"schemaVersion as text", [](json& r) { r["schemaVersion"] = "1"; }, false},
      {"occurredAt with a fraction", [](json& r) { r["occurredAt"] = static_cast<double>(kNow); }, false},
      {"result in another case", [](json& r) { r["result"] = "Success"; }, false},
      {"step result outside the four", [](json& r) { r["steps"][0]["result"] = "partial"; }, true},
      {"other session", [](json& r) { r["sessionId"] = std::string(64, 'b'); }, false},
      {"other user", [](json& r) { r["userId"] = "user-2"; }, false},
      {"other game", [](json& r) { r["gameId"] = "game-2"; }, false},
      {"experimentId not an identifier", [](json& r) { r["experimentId"] = "exp 1"; }, false},
      {"eventId of 129 bytes", [](json& r) { r["eventId"] = std::string(129, 'e'); }, false},
      {"missing result", [](json& r) { r.erase("result"); }, false},
      {"note null", [](json& r) { r["note"] = nullptr; }, false},
      {"isCorrect as a number", [](json& r) { r["steps"][0]["isCorrect"] = 1; }, false},
      {"payload not an object", [](json& r) { r = "text"; }, false},
  };
  // Event ids count up with the case index. The second case, the 200-step one, is therefore stored
  // as event-2, which the query after the loop relies on.
  int event = 0;
  for (const auto& c : cases) {
    json payload = record("event-" + std::to_string(++event));
    c.change(payload);
    const auto before_records = records();
    const auto before_steps = steps();
    // Only rejections get their row counts compared, since an accepted case adds rows by design.
    EXPECT_EQ(accept_operation_submission(payload, session()), c.accepted) << c.what;
    if (!c.accepted) {
      EXPECT_EQ(records(), before_records) << c.what;
      EXPECT_EQ(steps(), before_steps) << c.what;
    }
  }
  // The case at the kMaxSteps limit kept every one of its 200 steps under its own record.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_steps WHERE operation_id = "
                           "(SELECT id FROM operation_records WHERE event_id = 'event-2')"),
            200);
  // Exactly one accepted case sets a score, -2147483648, so this query checks that the lowest
  // 32-bit value is stored unchanged.
  EXPECT_EQ(scalar(*store, "SELECT score FROM operation_records WHERE score IS NOT NULL"), -2147483648LL);
}

TEST_F(IntakeTest, ARejectedRecordLeavesOneLineWithItsReasonOnStandardError) {
  // One above the 32-bit maximum, so the record is rejected. The accepted record after it must
  // write nothing to standard error, which leaves exactly one captured line.
  json rejected = record("loud");
  rejected["score"] = 2147483648LL;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(accept_operation_submission(rejected, session()));
  EXPECT_TRUE(accept_operation_submission(record("quiet"), session()));
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(diagnostics.starts_with("operation record of game-1 rejected: ")) << diagnostics;
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
}

// Steps with 2000-byte notes fill the payload to at least 61500 compact bytes, then a 1000-byte
// summary is added, and the note takes the remaining room up to exactly 65536. The note stays well
// under its 4096-byte limit.
TEST_F(IntakeTest, PayloadSizeIsItsCompactLength) {
  json payload = record("event-1");
  payload["note"] = "";
  payload["steps"] = json::array();
  while (payload.dump().size() < 61500) {
    payload["steps"].push_back(step(static_cast<int>(payload["steps"].size())));
    payload["steps"].back()["note"] = std::string(2000, 'n');
  }
  payload["summary"] = std::string(1000, 's');
  // The note was empty in the dump just measured, and each 'n' is one byte, so its new length is
  // exactly the bytes still missing.
  payload["note"] = std::string(kMaxPayloadBytes - payload.dump().size(), 'n');
  ASSERT_EQ(payload.dump().size(), kMaxPayloadBytes);
  EXPECT_TRUE(submit_operation(payload, session()).has_value());
  // "event-1" and "event-2" have the same length, so the second dump is 65537 bytes, one over the
  // limit, and it is a new record rather than a duplicate.
  payload["eventId"] = "event-2";
  payload["note"] = payload["note"].get<std::string>() + "n";
  EXPECT_FALSE(submit_operation(payload, session()).has_value());
}

TEST_F(IntakeTest, ArrayFormIsReadByPosition) {
  // Positions follow IncomingStep's declaration order: name, result, occurredAt, note, score (null
  // here), isCorrect.
  const json step_array = json::array({"step", "done", kNow, "", nullptr, true});
  // Thirteen positions in IncomingOperation's declaration order, with summary null and steps last;
  // its steps mix the array form with the object form.
  const json full = json::array({1, kNonce, "user-1", "game-1", "exp-1", "array-1", kNow, "failed", "note", 7,
                                 nullptr, "remark", json::array({step_array, step(1)})});
  EXPECT_TRUE(accept_operation_submission(full, session()));
  EXPECT_EQ(scalar(*store, "SELECT score FROM operation_records WHERE event_id = 'array-1'"), 7);
  EXPECT_EQ(scalar(*store, "SELECT is_correct FROM operation_steps WHERE name = 'step'"), 1);

  // The eight positions from schemaVersion through result are the required members; the optional
  // ones may be left off the end.
  const json required_only = json::array({1, kNonce, "user-1", "game-1", "exp-1", "array-2", kNow, "success"});
  EXPECT_TRUE(accept_operation_submission(required_only, session()));
  json too_short = required_only;
  // Drops result, so a required member is missing.
  too_short.erase(too_short.size() - 1);
  EXPECT_FALSE(accept_operation_submission(too_short, session()));
  json too_long = full;
  too_long[5] = "array-3";
  // A fourteenth position has no member to read into. The fresh event id makes the payload count
  // as a new record.
  too_long.push_back(1);
  EXPECT_FALSE(accept_operation_submission(too_long, session()));
  json short_step = full;
  short_step[5] = "array-4";
  // This step stops before its required occurredAt.
  short_step[12] = json::array({json::array({"step", "done"})});
  EXPECT_FALSE(accept_operation_submission(short_step, session()));
}

TEST_F(IntakeTest, AnEventIdCountsOncePerUser) {
  // The second submission repeats the user and event id and is still accepted, but it stores
  // nothing. The first record's two steps and exp-1 stay, and the empty steps and exp-2 are
  // dropped.
  EXPECT_TRUE(accept_operation_submission(record("shared"), session()));
  json again = record("shared");
  again["steps"] = json::array();
  again["experimentId"] = "exp-2";
  EXPECT_TRUE(accept_operation_submission(again, session()));
  EXPECT_EQ(records(), 1);
  EXPECT_EQ(steps(), 2);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_records WHERE experiment_id = 'exp-1'"), 1);

  // The same event id under another user, submitted through that user's session, is a separate
  // record.
  json other_user = record("shared");
  other_user["userId"] = "user-2";
  EXPECT_TRUE(accept_operation_submission(other_user, session("user-2")));
  EXPECT_EQ(records(), 2);
}

TEST_F(IntakeTest, AFailingStepInsertLeavesNothingBehind) {
  // The trigger aborts the insert of step_index 149, the 150th step, after 149 steps of the same
  // transaction were written; all of them and the record must roll back.
  testing::exec(*store, "CREATE TRIGGER fail_150th BEFORE INSERT ON operation_steps WHEN NEW.step_index = 149 "
                        "BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  json payload = record();
  payload["steps"] = json::array();
  for (int i = 0; i < 200; ++i) payload["steps"].push_back(step(i));
  EXPECT_FALSE(accept_operation_submission(payload, session()));
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(steps(), 0);
  // Indexes 0 to 148 never reach the trigger. The same event id now stores, which also shows the
  // failed attempt left no record to deduplicate against.
  payload["steps"] = json(payload["steps"].begin(), payload["steps"].begin() + 149);
  EXPECT_TRUE(accept_operation_submission(payload, session()));
  EXPECT_EQ(steps(), 149);
}

}  // namespace
}  // namespace launcher::launch
