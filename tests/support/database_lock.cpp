/*
 * Starts a helper process that takes a database's write lock and holds it until release() ends the
 * process.
 */
#include "tests/support/database_lock.hpp"

#include <chrono>
#include <stdexcept>

namespace test_support {

DatabaseLock::DatabaseLock(const std::filesystem::path& database)
    : holder_(std::make_unique<ChildProcess>(std::vector<std::string>{SQLITE_LOCK_HOLDER, database.string()})) {
  // The helper prints "locked" once it holds the lock; after 20 s without it, this throws with the
  // helper's stderr.
  if (!holder_->wait_for_line("locked", std::chrono::seconds(20))) {
    throw std::runtime_error("the lock holder did not get the lock: " + holder_->stderr_text());
  }
}

void DatabaseLock::release() {
  if (!holder_) return;
  holder_->terminate();
  holder_->wait(std::chrono::seconds(20));
  holder_.reset();
}

}  // namespace test_support
