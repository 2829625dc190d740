#include "launcher/store/local_store.hpp"

#include <cstdio>
#include <cstdlib>

namespace launcher::store {

LocalStore::LocalStore(base::sqlite::Connection connection, StoreWaitLimits limits, std::thread::id interactive_thread)
    : connection_(std::move(connection)), limits_(limits), interactive_thread_(interactive_thread) {
  // Replaces the busy timeout the connection was opened with. It cannot fail on an open connection.
  (void)connection_.set_busy_handler(&LocalStore::on_busy, this);
}

// Runs on the thread that holds the lock, inside SQLite: note the lock met and give up at once.
int LocalStore::on_busy(void* store, int /*count*/) {
  static_cast<LocalStore*>(store)->met_busy_ = true;
  return 0;
}

std::chrono::milliseconds LocalStore::wait_limit() const {
  return std::this_thread::get_id() == interactive_thread_ ? limits_.interactive : limits_.background;
}

LocalStore::Hold::Hold(LocalStore& store) : store_(store) {
  if (store_.holder_.load() == std::this_thread::get_id()) {
    std::fputs("LocalStore::with_connection called while this thread already holds the store\n", stderr);
    std::abort();
  }
  store_.mutex_.lock();
  store_.holder_.store(std::this_thread::get_id());
  store_.met_busy_ = false;
}

LocalStore::Hold::~Hold() {
  store_.holder_.store(std::thread::id{});
  store_.mutex_.unlock();
}

}  // namespace launcher::services
