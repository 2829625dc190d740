/*
 * Runs the task store against a real local database, opened afresh for each test in a temporary
 * directory. The tests cover the identity rules of upserts, the order of listings, which
 * completions survive replanning, atomic resets and batches, and how a job start treats each
 * stored state. Sizes come from plan(), so byte totals can be traced by hand.
 */
#include "launcher/download_engine/task_store.hpp"

#include <gtest/gtest.h>

#include "launcher/store/local_database.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::download_engine {
namespace {

class TaskStore : public ::testing::Test {
 protected:
  // A database that fails to open throws, so the test fails before any store call.
  TaskStore() {
    auto connection = store::open_local_database(dir_.path());
    if (!connection) throw std::runtime_error(connection.error().message);
    store = std::make_shared<store::LocalStore>(std::move(*connection));
  }

  // The resource id is derived from `id`, so task("t1", "game-2") has the same task id as
  // task("t1") but conflicting identifiers.
  static DownloadTask task(std::string id, std::string game = "game-1") {
    DownloadTask task;
    task.resource_id = "file-" + id;
    task.task_id = std::move(id);
    task.user_id = "user-1";
    task.game_id = std::move(game);
    task.release_id = "rel-1";
    task.state = "queued";
    task.total_bytes = 100;
    task.expected_sha256 = std::string(64, 'a');
    task.partial_path = "/p.partial";
    task.destination_path = "/p";
    return task;
  }

  // Runs raw SQL for states the store's functions never produce, such as a fixed updated_at.
  void exec(const std::string& sql) {
    ASSERT_TRUE(store->with_connection([&](base::sqlite::Connection& db) { return db.exec(sql); }));
  }

  // Cuts [0, total) into pieces of `size`, the last one shorter: plan(150, 50) gives 0-49, 50-99,
  // 100-149, and plan(100, 30) ends with 90-99. The braces follow DownloadChunk's order: hash,
  // index, start, end.
  static std::vector<DownloadChunk> plan(std::int64_t total, std::int64_t size, std::string hash = "") {
    std::vector<DownloadChunk> chunks;
    for (std::int64_t at = 0, i = 0; at < total; at += size, ++i) chunks.push_back({hash, i, at, std::min(at + size, total) - 1});
    return chunks;
  }

  // Declared before `store`, so members are destroyed in reverse order and the store is closed
  // before the directory goes.
  test_support::TempDir dir_;
  std::shared_ptr<store::LocalStore> store;
};

TEST_F(TaskStore, UpsertKeepsScopeAndRefusesAnotherTasksId) {
  ASSERT_TRUE(upsert_download_task(*store, task("t1"), "content", "rel-1"));
  auto again = task("t1");
  again.state = "paused";
  // This succeeds because the identifiers match; the differing scope and owner are simply not
  // written.
  ASSERT_TRUE(upsert_download_task(*store, again, "release", "other-owner"));
  const auto loaded = load_download_task(*store, "t1", "user-1");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->state, "paused");
  EXPECT_EQ((*loaded)->scope, "content") << "scope and owner never change";

  // Only game_id differs, so the conflict update is skipped and no row changes.
  EXPECT_FALSE(upsert_download_task(*store, task("t1", "game-2"), "content", "rel-1")) << "other identifiers";
  EXPECT_EQ((*load_download_task(*store, "t1", "user-1"))->game_id, "game-1");
  EXPECT_FALSE(upsert_download_task(*store, task("t2"), "other", "rel-1"));
  EXPECT_FALSE(upsert_download_task(*store, task("t2"), "release", ""));
  EXPECT_EQ(*load_download_task(*store, "t2", "user-1"), std::nullopt);
  EXPECT_EQ(*load_download_task(*store, "t1", "user-2"), std::nullopt) << "another user's task is not found";
  EXPECT_FALSE(update_download_task_state(*store, "t2", "paused")) << "no row changed";
}

TEST_F(TaskStore, ListsMostRecentFirstThenById) {
  for (auto id : {"b", "a", "c"}) ASSERT_TRUE(upsert_download_task(*store, task(id), "release", "rel-1"));
  // a and b share updated_at 100, so they are ordered by task id; c, at 200, comes first.
  exec("UPDATE download_tasks SET updated_at = 100; UPDATE download_tasks SET updated_at = 200 WHERE task_id = 'c'");
  const auto tasks = list_download_tasks(*store, "user-1");
  ASSERT_TRUE(tasks);
  std::vector<std::string> ids;
  for (const auto& t : *tasks) ids.push_back(t.task_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(TaskStore, ChangedPieceSizeKeepsOnlyUnchangedCompletedPieces) {
  ASSERT_TRUE(upsert_download_task(*store, task("t"), "release", "rel-1"));
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 25)));
  // Three completed pieces of 25 bytes give 75.
  for (int i : {0, 1, 3}) ASSERT_TRUE(record_completed_chunk(*store, "t", i));
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 75);
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->state, "downloading");

  // Pieces of 50: piece 0 (0-49) is new, piece 1 (50-99) too; the old pieces 2 and 3 go.
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 50)));
  EXPECT_EQ(load_download_chunks(*store, "t", false)->size(), 2u);
  EXPECT_EQ(load_download_chunks(*store, "t", true)->size(), 2u);
  // Neither new range matches an old one (0-24 against 0-49, 25-49 against 50-99), so both lose
  // their completion and the total is 0.
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 0);

  // Same ranges again: completion stays; a changed hash alone undoes it.
  ASSERT_TRUE(record_completed_chunk(*store, "t", 0));
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 50)));
  // Piece 0 has the same range and hash, so it keeps its 50 bytes.
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 50);
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 50), true)) << "the partial file is gone";
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 0);
  EXPECT_EQ(load_download_chunks(*store, "t", true)->size(), 2u);
  ASSERT_TRUE(record_completed_chunk(*store, "t", 0));
  // A hash of 'b' characters differs from the empty hash stored, so piece 0's completion is
  // undone.
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 50, std::string(64, 'b'))));
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 0);
}

TEST_F(TaskStore, ResetsAndRecordsAsOneTransaction) {
  ASSERT_TRUE(upsert_download_task(*store, task("t"), "release", "rel-1"));
  ASSERT_TRUE(reset_download_chunks(*store, "t")) << "a task without pieces";
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(100, 50)));
  // Piece 1 spans 50-99, which is 50 bytes.
  EXPECT_EQ(*record_completed_chunk(*store, "t", 1), 50);
  ASSERT_TRUE(reset_download_chunks(*store, "t"));
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 0);
  EXPECT_EQ(load_download_chunks(*store, "t", true)->size(), 2u);

  // A piece whose task was deleted meanwhile fails, and nothing of the transaction stays.
  ASSERT_TRUE(delete_download_task(*store, "t"));
  EXPECT_FALSE(record_completed_chunk(*store, "t", 0));
  // After the failure the connection has no transaction left open.
  EXPECT_FALSE(store->with_connection([](base::sqlite::Connection& db) { return db.in_transaction(); }));
}

TEST_F(TaskStore, RecordsABatchOfPiecesAllOrNothing) {
  ASSERT_TRUE(upsert_download_task(*store, task("t"), "release", "rel-1"));
  ASSERT_TRUE(plan_download_chunks(*store, "t", plan(150, 50)));
  const std::vector<std::int64_t> first{2, 0};
  // Piece 2 (100-149) gives 50, then piece 0 brings the total to 100.
  EXPECT_EQ(*record_completed_chunks(*store, "t", first), (std::vector<std::int64_t>{50, 100}));

  const std::vector<std::int64_t> with_a_vanished_piece{1, 7};
  EXPECT_FALSE(record_completed_chunks(*store, "t", with_a_vanished_piece));
  // Pieces 0 and 2 are complete, so only piece 1 is left incomplete.
  EXPECT_EQ(load_download_chunks(*store, "t", true)->size(), 1u) << "piece 1 was not recorded either";
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 100);
}

TEST_F(TaskStore, JobStartLeavesStoppedAndVanishedRowsAlone) {
  struct Case { std::optional<std::string> stored; JobRowStart start; std::string after; };
  for (const auto& c : {Case{std::nullopt, JobRowStart::kMissing, ""}, Case{"cancelled", JobRowStart::kCancelled, "cancelled"},
                        Case{"paused", JobRowStart::kPaused, "paused"}, Case{"queued", JobRowStart::kStarted, "downloading"},
                        Case{"failed", JobRowStart::kStarted, "downloading"}}) {
    // Every case starts with no row; deleting a row that does not exist succeeds.
    ASSERT_TRUE(delete_download_task(*store, "t"));
    if (c.stored) {
      auto stored = task("t");
      stored.state = *c.stored;
      ASSERT_TRUE(upsert_download_task(*store, stored, "content", "rel-1"));
    }
    auto started = task("t");
    started.state = "downloading";
    started.destination_path = "/new";
    // With its plan, in one transaction: written only for a job that starts.
    EXPECT_EQ(*start_download_job(*store, started, plan(100, 50), false), c.start) << c.after;
    const auto row = *load_download_task(*store, "t", "user-1");
    EXPECT_EQ(row ? row->state : "", c.after);
    EXPECT_EQ(load_download_chunks(*store, "t", false)->size(), c.start == JobRowStart::kStarted ? 2u : 0u) << c.after;
    if (row) {
      // start_job()'s SET leaves out scope, so the stored "content" stays.
      EXPECT_EQ(row->scope, "content") << "the job never turns a content task into a release task";
    }
  }
}

}  // namespace
}  // namespace launcher::download_engine
