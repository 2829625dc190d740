/*
 * Hold takes and releases the store's lock, and records the owning thread so that nested use on
 * that thread aborts.
 */
#include "launcher/services/local_store.hpp"

#include <cstdio>
#include <cstdlib>

namespace launcher::services {

LocalStore::Hold::Hold(LocalStore& store) : store_(store) {
  if (store_.holder_.load() == std::this_thread::get_id()) {
    std::fputs("LocalStore::with_connection called while this thread already holds the store\n", stderr);
    std::abort();
  }
  store_.mutex_.lock();
  store_.holder_.store(std::this_thread::get_id());
}

LocalStore::Hold::~Hold() {
  // The id is cleared before unlocking, so the next thread to lock cannot have its own id
  // overwritten.
  store_.holder_.store(std::thread::id{});
  store_.mutex_.unlock();
}

}  // namespace launcher::services
