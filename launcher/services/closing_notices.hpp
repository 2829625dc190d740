// The pipe sessions of running applications that still owe their application the notice that the launcher
// is closing. Closing the launcher wakes them and then waits, for a bounded time, until each has sent it,
// lost its connection or ended: otherwise the process could end before a session's next pass wrote it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace launcher::services {

class ClosingNotices {
 public:
  // One connected session's debt of the notice, counted until settle() or its end.
  class Owed {
   public:
    explicit Owed(ClosingNotices& notices);
    Owed(const Owed&) = delete;
    Owed& operator=(const Owed&) = delete;
    ~Owed() { settle(); }

    // The notice was sent, or can no longer be: the session closed or ends. Later calls do nothing.
    void settle();
    bool owing() const { return owing_; }
    // Sleeps up to `duration` (real time); returns at once, or as soon as it happens, when closing has
    // begun while this debt is still owed.
    void pause(std::chrono::milliseconds duration);

   private:
    ClosingNotices& notices_;
    bool owing_ = true;
  };

  // Marks closing as begun and wakes every session pausing with a debt. The launcher-closing flag the
  // sessions read must be set before.
  void begin_closing();
  // Waits until no debt is owed or `limit` has passed; true when none is owed.
  bool wait_until_settled(std::chrono::milliseconds limit);
  std::size_t owed() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t owed_ = 0;
  bool closing_ = false;
};

}  // namespace launcher::services
