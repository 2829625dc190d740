// The moments in which an update, a rollback or the recovery of a cut switch swaps folders and saves the
// record: a process that ended in between would leave the installation half-switched, so closing the
// launcher waits for them. They last milliseconds; hashing and the patch tool are outside them and may be
// abandoned.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace launcher::installation {

class SwitchGate {
 public:
  // Begins a switch phase; false once closing has begun (the caller must then not switch).
  bool enter() {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    ++active_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    if (--active_ == 0) ended_.notify_all();
  }
  // True while a phase runs.
  bool in_phase() {
    std::lock_guard lock(mutex_);
    return active_ > 0;
  }
  // Lets no further phase begin and waits until every running one has ended.
  void close_and_wait() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    ended_.wait(lock, [this] { return active_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  int active_ = 0;
  bool closing_ = false;
};

// One switch phase, ended when dropped. Without a gate (tests of the tasks alone) every phase may begin.
class SwitchPhase {
 public:
  static std::optional<SwitchPhase> begin(SwitchGate* gate) {
    if (gate != nullptr && !gate->enter()) return std::nullopt;
    return SwitchPhase(gate);
  }
  SwitchPhase(SwitchPhase&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  SwitchPhase& operator=(SwitchPhase&&) = delete;
  ~SwitchPhase() {
    if (gate_ != nullptr) gate_->leave();
  }

 private:
  explicit SwitchPhase(SwitchGate* gate) : gate_(gate) {}
  SwitchGate* gate_;
};

// The refusal of a switch that would begin after closing has begun.
inline constexpr std::string_view kLauncherClosing = "启动器正在退出";

}  // namespace launcher::installation
