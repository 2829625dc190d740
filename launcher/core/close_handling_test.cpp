// Closing the launcher, by its close command or by the tray's exit, waits for an update's or a rollback's
// folder switch that is under way, and lets none begin afterwards. Closing while applications run: each
// connected session tells its application before the close returns, even one asleep in a long pause between
// passes and slower to write than the close's pause, and a session that can no longer tell it does not hold
// the close.
#include "launcher/core/close_handling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "launcher/core/configuration.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/launch/pipe_protocol.hpp"

namespace launcher::core {
namespace {

using namespace std::chrono_literals;

TEST(CloseLauncher, WaitsForARunningFolderSwitch) {
  for (const bool tray : {false, true}) {
    App app;
    ASSERT_TRUE(app.switch_gate->enter());
    std::atomic<bool> ended = false;
    std::thread closing([&] {
      if (tray) {
        on_tray_menu_event(app, kTrayExitId);
      } else {
        close_launcher_from(app, std::string(kMainWindowLabel));
      }
      ended = true;
    });
    // Longer than the pause before the window goes: only the switch keeps the close waiting now.
    std::this_thread::sleep_for(kCloseWindowPause + std::chrono::milliseconds(200));
    EXPECT_FALSE(ended) << tray;
    app.switch_gate->leave();
    closing.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(app.switch_gate->enter()) << "no switch begins once the launcher closes";
  }
}

using platform::IoResult;
using platform::IoStatus;

// A connection read and written from the session's thread while the test looks on.
class SharedEndpoint {
 public:
  std::atomic<bool> slow_notice{false};

  IoResult read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    return {broken_ ? IoStatus::kClosed : IoStatus::kWouldBlock, 0};
  }
  IoResult write(std::string_view bytes) {
    // A loaded machine: the notice takes longer to go out than the close's pause.
    if (slow_notice && bytes.find("launcher_closing") != std::string_view::npos) std::this_thread::sleep_for(2 * kCloseWindowPause);
    std::lock_guard lock(mutex_);
    written_.append(bytes);
    return {IoStatus::kDone, bytes.size()};
  }
  void break_connection() {
    std::lock_guard lock(mutex_);
    broken_ = true;
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  bool told_closing() const {
    std::lock_guard lock(mutex_);
    return written_.find(R"("state":"launcher_closing")") != std::string::npos;
  }

 private:
  mutable std::mutex mutex_;
  std::string written_;
  bool broken_ = false;
  int reads_ = 0;
};

class Endpoint final : public launch::PipeEndpoint {
 public:
  explicit Endpoint(SharedEndpoint& shared) : shared_(shared) {}
  IoResult read(std::span<char>) override { return shared_.read(); }
  IoResult write(std::string_view bytes) override { return shared_.write(bytes); }

 private:
  SharedEndpoint& shared_;
};

// One application's session on its own thread, pausing a minute between passes while it owes the notice,
// so that only a wake-up gets the notice out while the close waits. Its other pauses end with end().
class RunningSession {
 public:
  enum class Start { kConnected, kBroken, kEnded };

  RunningSession(services::ClosingNotices& notices, Start start) {
    if (start == Start::kBroken) endpoint.break_connection();
    endpoint.slow_notice = start == Start::kConnected;
    running_ = start != Start::kEnded;
    context_.signed_in = [] { return true; };
    context_.launcher_closing = [] { return services::launcher_exiting.load(); };
    context_.closing_notices = &notices;
    thread_ = std::thread([this] {
      launch::PipeSession session(std::make_unique<Endpoint>(endpoint));
      launch::PipeTimings timings;
      timings.loop_poll = 60s;
      launch::PipeClock clock;
      clock.sleep = [this](std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex_);
        ended_.wait_for(lock, duration, [this] { return !running_; });
      };
      launch::run_pipe_loop(session, [this] { return running_.load(); }, context_, clock, timings);
    });
  }
  ~RunningSession() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    ended_.notify_all();
    thread_.join();
  }

  SharedEndpoint endpoint;

 private:
  launch::PipeSessionContext context_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

void wait_until(const std::function<bool()>& condition) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; !condition() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(condition());
}

TEST(CloseHandling, EverySessionToldBeforeTheCloseReturnsAndADeadOneHoldsNothing) {
  services::exit_allowed.store(false);
  services::launcher_exiting.store(false);
  App app;
  services::ClosingNotices& notices = *app.closing_notices;
  { RunningSession ended(notices, RunningSession::Start::kEnded); }
  EXPECT_EQ(notices.owed(), 0u);
  RunningSession broken(notices, RunningSession::Start::kBroken);
  wait_until([&] { return broken.endpoint.reads() > 0 && notices.owed() == 0; });
  RunningSession live(notices, RunningSession::Start::kConnected);
  wait_until([&] { return notices.owed() == 1; });

  close_launcher_from(app, "main");
  EXPECT_TRUE(live.endpoint.told_closing()) << "the close returned before the running application was told";
  EXPECT_EQ(notices.owed(), 0u);
  EXPECT_FALSE(broken.endpoint.told_closing());
  services::launcher_exiting.store(false);
  services::exit_allowed.store(false);
}

TEST(ClosingNotices, AnUnpaidDebtHoldsTheWaitOnlyUntilItsLimit) {
  services::ClosingNotices notices;
  EXPECT_TRUE(notices.wait_until_settled(0ms));
  {
    services::ClosingNotices::Owed owed(notices);
    notices.begin_closing();
    EXPECT_FALSE(notices.wait_until_settled(20ms));
    owed.pause(60s);  // closing began while owed: no sleep at all
    owed.settle();
    owed.settle();
    EXPECT_EQ(notices.owed(), 0u);
  }
  EXPECT_EQ(notices.owed(), 0u) << "a settled debt is not paid twice";
  EXPECT_TRUE(notices.wait_until_settled(0ms));
}

}  // namespace
}  // namespace launcher::core
