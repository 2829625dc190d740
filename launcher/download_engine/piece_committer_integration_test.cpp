/*
 * Drives a PieceCommitter against a real local database: the fixture plans a task of four pieces,
 * its hooks count flushes and gather what was recorded or failed, and each test calls written()
 * and finish() in a chosen order and then reads the store. The tests cover how pieces are batched,
 * what a failed flush stops, and what a failed record leaves.
 */
#include "launcher/download_engine/piece_committer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "launcher/download_engine/task_store.hpp"
#include "launcher/store/local_database.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::download_engine {
namespace {

// A task of four 50-byte pieces, none recorded yet, and what a committer's hooks saw.
class Committer : public ::testing::Test {
 protected:
  // The fixture throws on a failed setup, since a constructor cannot use gtest's ASSERT macros.
  Committer() {
    auto connection = store::open_local_database(dir_.path());
    if (!connection) throw std::runtime_error(connection.error().message);
    store = std::make_shared<store::LocalStore>(std::move(*connection));
    DownloadTask task{.task_id = "t", .user_id = "user-1", .game_id = "game-1", .release_id = "rel-1",
                      .resource_id = "file", .state = "downloading", .total_bytes = 200,
                      .expected_sha256 = std::string(64, 'a'), .partial_path = "/p.partial", .destination_path = "/p"};
    std::vector<DownloadChunk> plan;
    // Piece i covers bytes i*50 to i*50+49, so each recorded piece adds 50 to the task's
    // downloaded_bytes.
    for (std::int64_t i = 0; i < 4; ++i) plan.push_back({"", i, i * 50, i * 50 + 49});
    if (!upsert_download_task(*store, task, "release", "rel-1") || !plan_download_chunks(*store, "t", plan)) {
      throw std::runtime_error("task");
    }
  }

  // Counts each flush before handing it to the test's own flush, and refuses any retry, so a busy
  // database fails at once instead of waiting.
  CommitterHooks hooks(std::function<std::expected<void, std::error_code>(int)> flush) {
    return {.flush = [this, flush = std::move(flush)](int fd) {
              ++flushes;
              return flush(fd);
            },
            .recorded = [this](std::int64_t bytes) {
              // The hooks run on the committer's thread, so the vectors they fill are guarded.
              std::lock_guard lock(mutex);
              recorded.push_back(bytes);
            },
            .failed = [this](DownloadError error) {
              std::lock_guard lock(mutex);
              failures.push_back(std::move(error));
            },
            .keep_trying = [] { return false; }};
  }

  // The count of pieces not yet recorded: 4 before any record, 3 after one.
  std::size_t incomplete() { return load_download_chunks(*store, "t", true)->size(); }

  test_support::TempDir dir_;
  std::shared_ptr<store::LocalStore> store;
  ReusableThreads threads{2};
  std::atomic<int> flushes = 0;
  std::mutex mutex;
  std::vector<std::int64_t> recorded;
  std::vector<DownloadError> failures;
};

TEST_F(Committer, OneFlushAndOneTransactionForEveryPieceWrittenSinceTheLastFlush) {
  std::latch flushing(1), go_on(1);
  // The first flush signals `flushing` and blocks on `go_on`, so pieces 0 and 3 arrive while the
  // batch holding piece 2 is still in flight; they must form the second batch.
  PieceCommitter committer(&threads, *store, "t", -1, hooks([&](int) -> std::expected<void, std::error_code> {
                             if (flushes == 1) {
                               flushing.count_down();
                               go_on.wait();
                             }
                             return {};
                           }));
  committer.written(2);
  flushing.wait();
  committer.written(0);
  committer.written(3);
  EXPECT_EQ(incomplete(), 4u) << "nothing is recorded before its flush ends";
  // `go_on` counts 1, so this releases the blocked flush and returns at once.
  go_on.arrive_and_wait();
  committer.finish();

  EXPECT_EQ(flushes, 2);
  // Piece 2 is recorded first (50), then 0 and 3 in the order written (100, 150); piece 1 stays
  // incomplete.
  EXPECT_EQ(recorded, (std::vector<std::int64_t>{50, 100, 150}));
  EXPECT_TRUE(failures.empty());
  const auto left = load_download_chunks(*store, "t", true);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().chunk_index, 1);
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 150);
}

TEST_F(Committer, AFailedFlushRecordsNothingOfItsBatchNorAnythingAfterIt) {
  std::latch failed(1);
  PieceCommitter committer(&threads, *store, "t", -1, hooks([&](int) -> std::expected<void, std::error_code> {
                             // Only the second flush fails; the loop below waits until piece 0's
                             // record lands, so pieces 1 and 2 form that second batch.
                             if (flushes == 1) return {};
                             failed.count_down();
                             return std::unexpected(std::make_error_code(std::errc::io_error));
                           }));
  committer.written(0);
  while (incomplete() == 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  committer.written(1);
  committer.written(2);
  failed.wait();
  // Piece 3 comes after the failure and is skipped, so no third flush happens.
  committer.written(3);
  committer.finish();

  EXPECT_EQ(flushes, 2) << "no flush after the failed one";
  EXPECT_EQ(recorded, (std::vector<std::int64_t>{50}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], io_error(std::make_error_code(std::errc::io_error)));
  EXPECT_EQ(incomplete(), 3u);
  EXPECT_EQ((*load_download_task(*store, "t", "user-1"))->downloaded_bytes, 50);
}

TEST_F(Committer, ARecordThatFailsRecordsNoneOfItsBatch) {
  PieceCommitter committer(&threads, *store, "t", -1, hooks([](int) -> std::expected<void, std::error_code> { return {}; }));
  // Removing piece 3's row makes its record fail as a database error, although its flush succeeds.
  ASSERT_TRUE(store->with_connection([](base::sqlite::Connection& db) {
    return db.exec("DELETE FROM download_chunks WHERE task_id = 't' AND chunk_index = 3");
  }));
  committer.written(3);
  committer.finish();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].kind, DownloadError::Kind::kDatabase);
  EXPECT_TRUE(recorded.empty());
}

}  // namespace
}  // namespace launcher::download_engine
