// The real launcher under the test display: its window, a page call through the bridge, and the
// single-instance guard.
#include <signal.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

constexpr const char* kPageScript = R"JS(
const b = window.__LAUNCHER__;
const out = {};
try { await b.invoke("no_such_command", {}); } catch (e) { out.unknown = e; }
try { await b.invoke("set_runtime_auth_state", { authenticated: "yes" }); } catch (e) { out.badArgs = e; }
out.ok = await b.invoke("set_runtime_auth_state", { authenticated: false, accessToken: null });
out.viewport = [window.innerWidth, window.innerHeight];
return out;
)JS";

struct Geometry {
  int width = 0, height = 0, x = 0, y = 0;
};

// Finds the top-level window by its title in the X server's window tree.
std::optional<Geometry> window_geometry(const std::string& title) {
  FILE* pipe = popen("xwininfo -root -tree", "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  const std::regex line("\"" + title + "\".*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)");
  std::smatch match;
  if (!std::regex_search(text, match, line)) return std::nullopt;
  return Geometry{std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3]), std::stoi(match[4])};
}

TEST(LauncherSmoke, WindowAppearsBridgeAnswersAndASecondStartLeaves) {
  test_support::TempHome home;
  test_support::TempDir scripts;
  test_support::write_file(scripts.path() / "page.js", kPageScript);
  ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "page.js").string(),
                                            "LAUNCHER_HARDWARE_ACCELERATION=never"});

  auto result = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_TRUE(result) << launcher.stderr_text();
  auto out = nlohmann::json::parse(*result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << *result;
  EXPECT_EQ(out["unknown"], "Command no_such_command not found");
  EXPECT_EQ(out["badArgs"],
            "invalid args `authenticated` for command `set_runtime_auth_state`: invalid type: a string, expected a "
            "boolean");
  EXPECT_TRUE(out["ok"].is_null());
  EXPECT_EQ(out["viewport"], nlohmann::json::array({360, 480}));

  // The test display is 1280 by 800 and has no window manager, so centred means exactly this.
  auto geometry = window_geometry("Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台");
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 360);
  EXPECT_EQ(geometry->height, 480);
  EXPECT_EQ(geometry->x, (1280 - 360) / 2);
  EXPECT_EQ(geometry->y, (800 - 480) / 2);

  ChildProcess second({LAUNCHER_BINARY});
  EXPECT_EQ(second.wait(30s), 0);
  EXPECT_EQ(second.stderr_text(), "Launcher 已在运行。\n");
  EXPECT_TRUE(launcher.running());

  launcher.terminate();
  EXPECT_TRUE(launcher.wait(30s));
  EXPECT_TRUE(std::filesystem::exists(home.data_home() / "cn.orvalesk.launcher" / "launcher-state.sqlite3"));
}

}  // namespace
