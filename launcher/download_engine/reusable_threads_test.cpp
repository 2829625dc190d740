/*
 * Exercises ReusableThreads only through run(), threads() and waiting(). It checks that tasks run
 * one after another reuse a single waiting thread, that tasks running at once each get their own
 * thread, and that only `max_idle` threads stay afterwards. It also checks that a throwing task
 * leaves the object usable and that a waiting thread ends after its linger. Thread counts change
 * on other threads, so the checks poll them through eventually().
 */
#include "launcher/download_engine/reusable_threads.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace launcher::download_engine {
namespace {

// Polls `condition` every 2 ms for up to 20 seconds and gives false on timeout, so a count that
// never arrives fails an assertion instead of hanging the test.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(ReusableThreads, ATaskRunsOnAWaitingThreadOrANewOneNeverAfterAnother) {
  ReusableThreads threads(2);
  std::mutex mutex;
  std::set<std::thread::id> ids;
  const auto record = [&] {
    std::lock_guard lock(mutex);
    ids.insert(std::this_thread::get_id());
  };
  for (int i = 0; i < 5; ++i) {
    std::latch done(1);
    threads.run([&] {
      record();
      done.count_down();
    });
    done.wait();
    // Waiting until the thread is back among the waiting ones matters: otherwise the next run()
    // could find none waiting and start a second thread, making ids.size() 2.
    ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));
  }
  EXPECT_EQ(ids.size(), 1u) << "one thread served the tasks one after another";

  // Three tasks that can only end together: none of them waits for another to end.
  std::latch all_started(3), end(1);
  for (int i = 0; i < 3; ++i) {
    threads.run([&] {
      all_started.count_down();
      end.wait();
    });
  }
  all_started.wait();
  // All three block on `end`, so the one waiting thread plus two new ones make 3.
  EXPECT_EQ(threads.threads(), 3u);
  end.count_down();
  // With max_idle 2, one of the three threads must end once all tasks return.
  EXPECT_TRUE(eventually([&] { return threads.threads() == 2; })) << "only two may wait";

  // An exception ends its task, not the thread.
  std::latch thrown(1);
  threads.run([&] {
    thrown.count_down();
    throw std::runtime_error("task failed");
  });
  thrown.wait();
  std::latch after(1);
  threads.run([&] { after.count_down(); });
  after.wait();
  // Only an upper bound is checked, because threads may still be returning to waiting or ending
  // when the count is read.
  EXPECT_LE(threads.threads(), 2u);
}

TEST(ReusableThreads, AWaitingThreadEndsAfterItsLinger) {
  // A 1 ms linger makes the thread end almost as soon as it waits, well within eventually()'s
  // deadline.
  ReusableThreads threads(4, std::chrono::milliseconds(1));
  std::latch done(1);
  threads.run([&] { done.count_down(); });
  done.wait();
  EXPECT_TRUE(eventually([&] { return threads.threads() == 0; }));
}

}  // namespace
}  // namespace launcher::download_engine
