/*
 * Counts the owed notices and holds a closing flag under one mutex. A single condition variable is
 * signalled both by settle() and by begin_closing(), so pausing sessions and the closing waiter
 * each recheck their own predicate on every change.
 */
#include "launcher/services/closing_notices.hpp"

namespace launcher::services {

ClosingNotices::Owed::Owed(ClosingNotices& notices) : notices_(notices) {
  std::lock_guard lock(notices_.mutex_);
  ++notices_.owed_;
}

void ClosingNotices::Owed::settle() {
  // owing_ is cleared before the lock is taken, so a second call, including the destructor's, does
  // not decrement owed_ again.
  if (!owing_) return;
  owing_ = false;
  std::lock_guard lock(notices_.mutex_);
  --notices_.owed_;
  notices_.changed_.notify_all();
}

void ClosingNotices::Owed::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(notices_.mutex_);
  // The predicate is rechecked under the lock on each wake, so a spurious wake or another
  // session's settle does not cut the pause short. A settled debt sleeps the full duration.
  notices_.changed_.wait_for(lock, duration, [this] { return owing_ && notices_.closing_; });
}

void ClosingNotices::begin_closing() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

bool ClosingNotices::wait_until_settled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return owed_ == 0; });
}

std::size_t ClosingNotices::owed() const {
  std::lock_guard lock(mutex_);
  return owed_;
}

}  // namespace launcher::services
