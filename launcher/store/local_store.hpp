// The launcher's one connection to its local database, shared by every thread that reads or writes it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/sqlite.hpp"

namespace launcher::store {

// How long one use of the store keeps trying while another process holds the database's lock.
struct StoreWaitLimits {
  std::chrono::milliseconds interactive{1000};  // on the interactive thread: the window never waits longer
  std::chrono::milliseconds background{5000};   // on every other thread
};

// Owns the connection and the lock that serialises every use of it. The connection is opened without
// SQLite's own mutex, so this lock is all that keeps two threads from using it at once. The App holds the
// store through a std::shared_ptr and hands that out; the store is neither copied nor moved.
//
// Nobody waits for another process while holding the lock: SQLite's busy handler gives up at once, and a
// use that met a lock held elsewhere runs again after a short pause with the lock released, until its
// thread's wait limit has passed. Its last result (SQLite's busy error) is then what the caller gets.
class LocalStore {
 public:
  // `interactive_thread` is the thread whose uses wait at most `limits.interactive`: the UI thread, which
  // setup names, since the store is opened on the blocking pool.
  explicit LocalStore(base::sqlite::Connection connection, StoreWaitLimits limits = {},
                      std::thread::id interactive_thread = std::this_thread::get_id());
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Runs `use` with the connection while holding the lock, and returns what `use` returns. Statements that
  // belong together (a transaction) go into one call. `use` may run more than once (see above), so it must
  // do nothing but database work; it must not keep the reference after it returns, and must not call
  // with_connection again: a nested call on the same thread ends the process at once instead of deadlocking.
  template <class F>
  std::invoke_result_t<F&, base::sqlite::Connection&> with_connection(F&& use) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait_limit();
    auto pause = kFirstPause;
    for (;;) {
      {
        Hold hold(*this);
        if constexpr (std::is_void_v<std::invoke_result_t<F&, base::sqlite::Connection&>>) {
          std::invoke(use, connection_);
          if (!met_busy_ || Clock::now() >= deadline) return;
        } else {
          auto result = std::invoke(use, connection_);
          if (!met_busy_ || Clock::now() >= deadline) return result;
        }
      }
      busy_retries_.fetch_add(1, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - Clock::now()));
      pause = std::min(pause * 2, kLongestPause);
    }
  }

  // How often a use met another process's lock and ran again; for diagnostics and tests.
  std::uint64_t busy_retries() const { return busy_retries_.load(std::memory_order_relaxed); }

 private:
  static constexpr std::chrono::milliseconds kFirstPause{5};
  static constexpr std::chrono::milliseconds kLongestPause{100};

  // Takes the lock and records the holding thread until destruction. The thread is checked before
  // locking, since a nested call would otherwise wait for itself forever.
  class Hold {
   public:
    explicit Hold(LocalStore& store);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    LocalStore& store_;
  };

  static int on_busy(void* store, int count);
  std::chrono::milliseconds wait_limit() const;

  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  base::sqlite::Connection connection_;
  StoreWaitLimits limits_;
  std::thread::id interactive_thread_;
  bool met_busy_ = false;  // under mutex_: the current use met a lock held elsewhere
  std::atomic<std::uint64_t> busy_retries_{0};
};

}  // namespace launcher::store
