// The launcher's one connection to its local database, shared by every thread that reads or writes it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/sqlite.hpp"

namespace launcher::services {

// Owns the connection and the lock that serialises every use of it. The connection is opened without
// SQLite's own mutex, so this lock is all that keeps two threads from using it at once. The App holds the
// store through a std::shared_ptr and hands that out; the store is neither copied nor moved.
class LocalStore {
 public:
  explicit LocalStore(base::sqlite::Connection connection) : connection_(std::move(connection)) {}
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  // Runs `use` with the connection while holding the lock, and returns what `use` returns. Statements that
  // belong together (a transaction) go into one call. `use` must not keep the reference after it returns,
  // and must not call with_connection again: a nested call on the same thread ends the process at once
  // instead of deadlocking.
  template <class F>
  std::invoke_result_t<F, base::sqlite::Connection&> with_connection(F&& use) {
    Hold hold(*this);
    return std::invoke(std::forward<F>(use), connection_);
  }

 private:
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

  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  base::sqlite::Connection connection_;
};

}  // namespace launcher::services
