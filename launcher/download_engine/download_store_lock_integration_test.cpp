// Another process holding a write transaction on the launcher's database: the window's commands give up
// quickly, and a download whose piece is on disk waits to record it instead of failing.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "launcher/download_engine/download_test_fixture.hpp"
#include "tests/support/database_lock.hpp"

namespace launcher::download_engine {
namespace {

using testing::DownloadFixture;

constexpr std::size_t kPiece = 4096;

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DownloadStoreLock, APieceRecordWaitsForTheLockInsteadOfFailing) {
  // The store gives up after 100 ms on the job's threads, so the waiting below is the worker's own.
  DownloadFixture f(std::chrono::seconds(30), {.interactive = std::chrono::seconds(1), .background = std::chrono::milliseconds(100)});
  const std::string bytes = testing::pattern_bytes(4 * kPiece);
  f.publish(bytes, kPiece);
  f.sim.hold_asset_answers();
  ASSERT_TRUE(start_download(f.context(), f.start_args()));
  ASSERT_TRUE(eventually([&] { return f.asset_requests() == 4; }));

  test_support::DatabaseLock lock(f.database());
  const auto retries = f.store->busy_retries();
  f.sim.release_asset_answers();
  ASSERT_TRUE(eventually([&] { return f.store->busy_retries() > retries + 16; })) << "the records met the lock";
  lock.release();
  f.wait_idle();

  const auto task = f.row(f.installer_task_id());
  EXPECT_EQ(task.state, "completed");
  EXPECT_EQ(test_support::read_file(task.destination_path), bytes);
  EXPECT_EQ(f.asset_requests(), 4u) << "no piece was fetched twice";
  EXPECT_EQ(f.log().find("download failed"), std::string::npos) << f.log();
}

TEST(DownloadStoreLock, AWindowCommandGivesUpWithTheLocalStateMessage) {
  DownloadFixture f;  // the test's thread is the store's interactive thread
  f.publish(testing::pattern_bytes(kPiece), kPiece);
  auto context = f.context();
  context.spawn = [](DownloadJobContext, DownloadJobPlan) {};  // the task stays queued without a job
  ASSERT_TRUE(start_download(context, f.start_args()));
  const TaskArgs args{std::string(testing::kUser), f.installer_task_id()};

  test_support::DatabaseLock lock(f.database());
  const auto paused = pause_download(context, args);
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().code, services::ErrorCode::kLocalStateUnavailable);
  EXPECT_EQ(paused.error().message, "无法读取本地资源状态。");
  lock.release();
  ASSERT_TRUE(pause_download(context, args));
  EXPECT_EQ(f.row(f.installer_task_id()).state, "paused");
}

}  // namespace
}  // namespace launcher::download_engine
