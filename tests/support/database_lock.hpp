// Another process holding a write transaction on a SQLite database, as a second program using the same file
// would: started by the test, it keeps the lock until the test lets it go.
#pragma once

#include <filesystem>
#include <memory>

#include "tests/support/child_process.hpp"

namespace test_support {

class DatabaseLock {
 public:
  // Returns once the other process holds the write lock on `database` (throws when it cannot get it).
  explicit DatabaseLock(const std::filesystem::path& database);
  // Ends the other process, which releases the lock; the destructor does the same.
  void release();

 private:
  std::unique_ptr<ChildProcess> holder_;
};

}  // namespace test_support
