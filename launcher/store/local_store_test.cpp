/*
 * Tests for LocalStore, each on a fresh store. One checks that many threads doing read-then-write
 * through with_connection lose no update, so the lock covers the whole callback. One checks that a
 * held write lock from another connection makes the interactive thread give up quickly with
 * SQLite's busy error, while a background writer keeps retrying outside the store's lock and reads
 * still get through. The last checks that a nested call on one thread ends the process.
 */
#include "launcher/store/local_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/database_lock.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::store {
namespace {

using base::sqlite::Connection;

Connection open_memory() {
  // Opened without SQLite's mutex, as the store expects, so only the store's lock serialises use.
  auto connection = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

std::int64_t read_counter(Connection& db) {
  auto select = db.prepare("SELECT v FROM counter");
  // -1 when the query fails or yields no row, so an error shows up as a wrong count.
  if (!select || !select->step()) return -1;
  return select->column_int64(0);
}

std::int64_t read_count(Connection& db) {
  auto select = db.prepare("SELECT count(*) FROM t");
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
    // Each thread reads the counter and then writes it plus one; 8 threads × 200 rounds must give
    // exactly 1600.
    threads.emplace_back([store] {
      for (int i = 0; i < kRounds; ++i) {
        auto done = store->with_connection(
            [](Connection& db) { return db.exec("UPDATE counter SET v = " + std::to_string(read_counter(db) + 1)); });
        ASSERT_TRUE(done) << done.error().message;
      }
    });
  }
  // Destroying the jthreads joins them, so every increment is done before the final read.
  threads.clear();
  EXPECT_EQ(store->with_connection(read_counter), kThreads * kRounds);
}

// Another process holds a write transaction. A use waits for it only outside the store's lock, so the other
// threads keep being served, and each thread gives up after its own limit with SQLite's busy error.
TEST(LocalStore, WaitsForAnotherProcessOutsideItsLock) {
  test_support::TempDir dir;
  const auto path = dir.path() / "shared.sqlite3";
  auto connection = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER)"));
  // The store is built on this thread, so this thread gets the 100 ms limit and the writer thread
  // gets 60 s.
  LocalStore store(std::move(*connection), {.interactive = std::chrono::milliseconds(100), .background = std::chrono::seconds(60)});
  const auto insert = [](std::int64_t v) {
    return [v](Connection& db) { return db.exec("INSERT INTO t VALUES (" + std::to_string(v) + ")"); };
  };
  const auto rows = [&] { return store.with_connection([](Connection& db) { return read_count(db); }); };

  test_support::DatabaseLock lock(path);
  auto refused = store.with_connection(insert(1));
  ASSERT_FALSE(refused) << "the interactive thread gives up";
  EXPECT_EQ(refused.error().primary_code(), SQLITE_BUSY);
  const auto retries = store.busy_retries();
  EXPECT_GT(retries, 0u);

  std::atomic<bool> written = false;
  std::jthread writer([&] {
    EXPECT_TRUE(store.with_connection(insert(2)));
    written = true;
  });
  // Waits until the writer has retried at least twice, or about 20 s at most.
  for (int i = 0; i < 4000 && store.busy_retries() < retries + 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // In WAL mode the read does not wait for the other writer, and it runs between the writer's
  // retries.
  EXPECT_EQ(rows(), 0) << "read while the writer waits";
  EXPECT_FALSE(written);
  lock.release();
  writer.join();
  EXPECT_EQ(rows(), 1);
}

TEST(LocalStoreDeathTest, NestedUseOnOneThreadAbortsInsteadOfDeadlocking) {
  // Reruns the test in a new process instead of forking, which copes with a multithreaded parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LocalStore store(open_memory());
  EXPECT_DEATH(store.with_connection([&](Connection&) { store.with_connection([](Connection&) {}); }),
               "already holds the store");
}

}  // namespace
}  // namespace launcher::services
