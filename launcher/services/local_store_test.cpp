/*
 * Tests that with_connection serialises whole callbacks across threads, and that nested use on one
 * thread aborts.
 */
#include "launcher/services/local_store.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace launcher::services {
namespace {

using base::sqlite::Connection;

Connection open_memory() {
  // The connection is opened without SQLite's mutex, as the store expects, so only the store's
  // lock guards it.
  auto connection = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

std::int64_t read_counter(Connection& db) {
  auto select = db.prepare("SELECT v FROM counter");
  // A failed prepare or step gives -1, so the update would write 0 and the final count would come
  // out wrong.
  if (!select || !select->step()) return -1;
  return select->column_int64(0);
}

TEST(LocalStore, HoldsTheLockForTheWholeCallback) {
  auto store = std::make_shared<LocalStore>(open_memory());
  ASSERT_TRUE(store->with_connection(
      [](Connection& db) { return db.exec("CREATE TABLE counter (v); INSERT INTO counter VALUES (0)"); }));

  // A read and a write in separate statements lose increments unless nothing runs between them.
  constexpr int kThreads = 8, kRounds = 200;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([store] {
      for (int i = 0; i < kRounds; ++i) {
        auto done = store->with_connection(
            [](Connection& db) { return db.exec("UPDATE counter SET v = " + std::to_string(read_counter(db) + 1)); });
        ASSERT_TRUE(done) << done.error().message;
      }
    });
  }
  // Clearing the jthreads joins them, so every increment has finished before the final read.
  threads.clear();
  // 8 threads times 200 rounds expects 1600; any update lost between a read and its write leaves
  // less.
  EXPECT_EQ(store->with_connection(read_counter), kThreads * kRounds);
}

TEST(LocalStoreDeathTest, NestedUseOnOneThreadAbortsInsteadOfDeadlocking) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LocalStore store(open_memory());
  EXPECT_DEATH(store.with_connection([&](Connection&) { store.with_connection([](Connection&) {}); }),
               "already holds the store");
}

}  // namespace
}  // namespace launcher::services
