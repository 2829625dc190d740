// Closing the launcher, by its close command or by the tray's exit, waits for an update's or a rollback's
// folder switch that is under way, and lets none begin afterwards.
#include "launcher/core/close_handling.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "launcher/core/configuration.hpp"
#include "launcher/core/setup.hpp"

namespace launcher::core {
namespace {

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

}  // namespace
}  // namespace launcher::core
