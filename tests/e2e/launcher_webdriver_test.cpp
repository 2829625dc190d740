// The launcher driven through WebKitWebDriver, the way later end-to-end tests drive its pages.
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/temp_home.hpp"
#include "tests/support/webdriver.hpp"

namespace {

TEST(LauncherWebDriver, DrivesTheMainViewAndItsBridge) {
  test_support::TempHome home;
  auto session = test_support::WebDriverSession::start(LAUNCHER_BINARY, {"LAUNCHER_HARDWARE_ACCELERATION=never"});
  ASSERT_TRUE(session);

  // The page enters its start mode on its own and may reshape the window for it, so the script waits
  // until it has settled (the login form is shown and the effects of that render have run).
  auto answer = session->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
    const settled = async () => {
      while (document.querySelector(".login-form") === null) await new Promise((resolve) => setTimeout(resolve, 20));
      await frame();
      await frame();
    };
    settled()
      .then(() => window.__LAUNCHER__.invoke("transition_to_main", { reducedMotion: true }))
      .then(() => done({ ok: true, href: location.href }), (error) => done({ error }));
  )JS");
  ASSERT_TRUE(answer) << session->last_error();
  EXPECT_EQ((*answer)["ok"], true) << *answer;
  EXPECT_EQ((*answer)["href"], "app://localhost/index.html");

  // The window system applies the new size and position a moment after the command has answered.
  const nlohmann::json expected = {{"width", 1178}, {"height", 736}, {"x", 51}, {"y", 32}};
  auto shaped = [&expected](const nlohmann::json& rect) {
    for (const auto& [key, value] : expected.items()) {
      if (rect[key] != value) return false;
    }
    return true;
  };
  auto rect = session->window_rect();
  for (int i = 0; i < 50 && rect && !shaped(*rect); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rect = session->window_rect();
  }
  ASSERT_TRUE(rect) << session->last_error();
  // 92 % of the 1280 by 800 test display, centred.
  EXPECT_EQ((*rect)["width"], 1178);
  EXPECT_EQ((*rect)["height"], 736);
  EXPECT_EQ((*rect)["x"], 51);
  EXPECT_EQ((*rect)["y"], 32);
}

}  // namespace
