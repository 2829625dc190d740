/*
 * Integration tests of the launch and operation record queries against a store from make_store().
 * Rows are inserted with raw SQL or with insert_launch_record. The tests then check the finishing
 * rules, the runtime summary, the recent-launch limit and order, the operation filters and their
 * error messages, and the exact JSON produced. Each test gets its own store through the fixture
 * member.
 */
#include "launcher/launch/record_queries.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "launcher/launch/store_test_fixture.hpp"
#include "launcher/launch/run_records.hpp"

namespace launcher::launch {
namespace {

using services::ErrorCode;
using testing::exec;
using testing::make_store;

// Fixture whose helpers insert operation rows and list the ids that a filter returns for user-1.
class RecordQueriesTest : public ::testing::Test {
 protected:
  // Splices the values into the SQL text as given. The event id is derived from the id, so id 7
  // gives 'ev-7', and experiment_id is always 'exp'.
  void add_operation(std::int64_t id, std::string_view game, std::int64_t occurred_at, std::string_view result = "success",
                     std::string_view user = "user-1") {
    exec(*store, fmt::format("INSERT INTO operation_records (id, user_id, game_id, experiment_id, event_id, session_id, "
                             "occurred_at, result) VALUES ({}, '{}', '{}', 'exp', 'ev-{}', 's', {}, '{}')",
                             id, user, game, id, occurred_at, result));
  }
  // Returns the ids in result order. When the query fails, it records a test failure with the
  // error message and returns an empty list.
  std::vector<std::int64_t> ids(const OperationFilter& filter, std::string_view game = "game-1") {
    auto records = query_operation_records(*store, "user-1", game, filter);
    EXPECT_TRUE(records) << (records ? "" : records.error().message);
    std::vector<std::int64_t> out;
    if (records) for (const auto& r : *records) out.push_back(r.id);
    return out;
  }

  std::shared_ptr<store::LocalStore> store = make_store();
};

TEST_F(RecordQueriesTest, LaunchRecordsAreFinishedOnlyWhileRunning) {
  const auto id = insert_launch_record(*store, "user-1", "game-1", 1000);
  ASSERT_TRUE(id);
  // Finishing with "running" is refused before the row is touched.
  EXPECT_FALSE(finish_launch_record(*store, *id, 1100, 0, "running"));
  // A clock set back while the application ran: the row never ends before it started.
  ASSERT_TRUE(finish_launch_record(*store, *id, 900, -1073741819, "failed"));
  // The stored exit time is MAX(started_at, 900), which is 1000.
  EXPECT_EQ(testing::scalar(*store, "SELECT exited_at FROM launch_records"), 1000);
  // The row is no longer running, so a second finish changes no row and fails.
  EXPECT_FALSE(finish_launch_record(*store, *id, 1200, 0, "completed"));

  const auto latest = query_launch_summary(*store, "user-1", "game-1");
  ASSERT_TRUE(latest && latest->latest);
  EXPECT_EQ(serialize_run_record(*latest->latest).dump(),
            R"({"gameId":"game-1","startedAt":1000,"exitedAt":1000,"exitCode":-1073741819,"result":"failed"})");
  // The brace order follows RunRecord's fields: game_id, started_at, exited_at, exit_code, result.
  EXPECT_EQ(serialize_run_record({"g", 5, std::nullopt, std::nullopt, "running"}).dump(),
            R"({"gameId":"g","startedAt":5,"exitedAt":null,"exitCode":null,"result":"running"})");
}

TEST_F(RecordQueriesTest, SummaryCountsEndedLaunchesAndShowsTheLatest) {
  auto summary = get_launch_runtime_summary(*store, "user-1", "game-1");
  ASSERT_TRUE(summary);
  // With no rows, the sum is coalesced to 0 and latest is null.
  EXPECT_EQ(summary->dump(), R"({"totalDurationSeconds":0,"latest":null})");

  ASSERT_TRUE(insert_launch_record(*store, "user-1", "game-1", 500));
  // A running launch adds nothing to the total but is still shown as the latest.
  EXPECT_EQ(get_launch_runtime_summary(*store, "user-1", "game-1")->dump(),
            R"({"totalDurationSeconds":0,"latest":{"gameId":"game-1","startedAt":500,"exitedAt":null,"exitCode":null,"result":"running"}})");

  exec(*store, "INSERT INTO launch_records (user_id, game_id, started_at, exited_at, exit_code, result) VALUES "
               "('user-1', 'game-1', 100, 160, 0, 'completed'), ('user-1', 'game-1', 200, 230, NULL, 'interrupted'), "
               "('user-1', 'game-1', 500, 510, 3, 'failed'), ('user-2', 'game-1', 100, 999, 0, 'completed'), "
               "('user-1', 'game-2', 100, 999, 0, 'completed')");
  summary = get_launch_runtime_summary(*store, "user-1", "game-1");
  ASSERT_TRUE(summary);
  // Only user-1's game-1 rows with an exit time count: 60 + 30 + 10 = 100. The user-2 and game-2
  // rows are left out.
  EXPECT_EQ((*summary)["totalDurationSeconds"], 100);
  // Two launches started at 500: the row inserted later is the latest.
  EXPECT_EQ((*summary)["latest"]["result"], "failed");

  // An identifier containing a space, and an empty identifier, are both refused, and the message
  // names which label failed.
  EXPECT_EQ(get_launch_runtime_summary(*store, "user 1", "game-1").error().message, "用户标识 无效。");
  EXPECT_EQ(get_launch_runtime_summary(*store, "user-1", "").error().message, "资源标识 无效。");
  exec(*store, "DROP TABLE launch_records");
  // A missing table is a storage error and is reported as LOCAL_STATE_UNAVAILABLE.
  EXPECT_EQ(get_launch_runtime_summary(*store, "user-1", "game-1").error().code, ErrorCode::kLocalStateUnavailable);
}

TEST_F(RecordQueriesTest, RecentLaunchesAreTheNewestHundred) {
  // The 150 launches alternate games, two per start second from 0 to 74. i=148 goes to game-2 and
  // i=149 to game-1, both at second 74.
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(insert_launch_record(*store, "user-1", i % 2 ? "game-1" : "game-2", i / 2));
  ASSERT_TRUE(insert_launch_record(*store, "user-2", "game-1", 1000));
  const auto launches = query_recent_launches(*store, "user-1");
  ASSERT_TRUE(launches);
  ASSERT_EQ(launches->size(), 100u);
  // The 100 newest cover seconds 74 down to 25, which is 50 seconds with two launches each.
  // user-2's launch at 1000 is not among them.
  EXPECT_EQ(launches->front().started_at, 74);
  EXPECT_EQ(launches->front().game_id, "game-1");  // inserted after game-2's launch at the same second
  EXPECT_EQ(launches->back().started_at, 25);
}

TEST_F(RecordQueriesTest, OperationRecordsFilterByHalfOpenWindowAndResult) {
  add_operation(1, "game-1", 99);
  add_operation(2, "game-1", 100, "failed");
  add_operation(3, "game-1", 101);
  add_operation(4, "game-1", 100, "success", "user-2");
  add_operation(5, "game-2", 100);
  using V = std::vector<std::int64_t>;
  // With no filter, user-1's game-1 rows come back newest first. Rows 4 and 5 belong to another
  // user or game.
  EXPECT_EQ(ids({}), (V{3, 2, 1}));
  // The window [100, 101) keeps only the row at 100; row 3 at 101 is excluded.
  EXPECT_EQ(ids({100, 101, std::nullopt}), (V{2}));
  EXPECT_EQ(ids({100, std::nullopt, std::nullopt}), (V{3, 2}));
  EXPECT_EQ(ids({std::nullopt, 101, std::nullopt}), (V{2, 1}));
  EXPECT_EQ(ids({std::nullopt, std::nullopt, "success"}), (V{3, 1}));

  struct Case {
    OperationFilter filter;
    std::string_view message;
  };
  // Equal bounds and a reversed range both fail the range check, and result matching is exact. The
  // last case breaks both rules and reports the result filter, which is checked first.
  for (const auto& c : {Case{{100, 100, std::nullopt}, kDateRangeInvalid}, Case{{101, 100, std::nullopt}, kDateRangeInvalid},
                        Case{{std::nullopt, std::nullopt, "Success"}, kResultFilterInvalid},
                        Case{{std::nullopt, std::nullopt, ""}, kResultFilterInvalid},
                        Case{{101, 100, "SUCCESS"}, kResultFilterInvalid}}) {
    const auto answer = query_operation_records(*store, "user-1", "game-1", c.filter);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, ErrorCode::kInvalidId);
    EXPECT_EQ(answer.error().message, c.message);
  }
}

TEST_F(RecordQueriesTest, OperationRecordsAreTheLatest200WithTheirSteps) {
  // 250 rows, two per occurredAt from i/2: ids 248 and 249 share 1124, and id 250 alone has 1125.
  // The newest 200 are ids 250 down to 51, and id 51 beats id 50, which has the same time.
  for (int i = 1; i <= 250; ++i) add_operation(i, "game-1", 1000 + i / 2);
  // The steps are inserted out of order and must come back by step_index. A NULL is_correct
  // serializes as null, and 0 as false.
  exec(*store, "INSERT INTO operation_steps (operation_id, step_index, name, result, note, occurred_at, score, is_correct) "
               "VALUES (250, 1, 'b', 'r', '', 5, NULL, 0), (250, 0, 'a', 'r', 'n', 4, 9, 1), (250, 2, 'c', 'r', '', 6, NULL, NULL)");
  const auto answer = get_operation_records(*store, "user-1", "game-1", {});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->size(), 200u);
  EXPECT_EQ((*answer)[0]["id"], 250);
  EXPECT_EQ((*answer)[1]["id"], 249);  // same occurredAt as 248: the higher id first
  EXPECT_EQ((*answer)[199]["id"], 51);
  // A record with no steps still carries an empty steps array.
  EXPECT_EQ((*answer)[1]["steps"].dump(), "[]");
  EXPECT_EQ((*answer)[0].dump(),
            R"({"id":250,"gameId":"game-1","experimentId":"exp","occurredAt":1125,"result":"success","note":"",)"
            R"("score":null,"summary":null,"remark":null,"steps":[)"
            R"({"index":0,"name":"a","result":"r","note":"n","occurredAt":4,"score":9,"isCorrect":true},)"
            R"({"index":1,"name":"b","result":"r","note":"","occurredAt":5,"score":null,"isCorrect":false},)"
            R"({"index":2,"name":"c","result":"r","note":"","occurredAt":6,"score":null,"isCorrect":null}]})");
}

}  // namespace
}  // namespace launcher::launch
