// The real launcher's windows as a window manager and a user see them: a course window closed from outside,
// a downloaded PDF manual shown in a frame of the main window, and the main window's colour before its page
// has painted.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/sha256.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/setup.hpp"
#include "platform/secrets.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/download_test_fixture.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/dispatch_call.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

// Xlib last: its macros (None, Success, Status) would clash with names in the headers above.
#include "tests/support/x_screen.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

constexpr const char* kMainTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";

// A client of the test display that does what a window manager does with top-level windows, and reads
// the screen.
class Screen : public test_support::XScreen {
 public:
  // The colour shown at the centre of `window`, as 0xRRGGBB.
  std::optional<unsigned long> centre_colour(Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display(), window, &attributes) == 0) return std::nullopt;
    int x = 0, y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display());
    XTranslateCoordinates(display(), window, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    XImage* image = XGetImage(display(), root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return pixel & 0xFFFFFF;  // the test display's 24-bit TrueColor visual
  }
};

ChildProcess start_launcher(const test_support::TempDir& scripts, const std::string& script) {
  test_support::write_file(scripts.path() / "page.js", script);
  return ChildProcess({LAUNCHER_BINARY}, {"LAUNCHER_TEST_SCRIPT=" + (scripts.path() / "page.js").string(),
                                          "LAUNCHER_HARDWARE_ACCELERATION=never"});
}

TEST(LauncherWindows, ACourseWindowClosedByTheWindowManagerLeavesTheLauncherRunning) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  httplib::Server server;
  server.Get("/course", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>course</title><p>course", "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });

  test_support::TempHome home;
  test_support::TempDir scripts;
  auto launcher = start_launcher(scripts, R"JS(
await window.__LAUNCHER__.invoke("open_course_window", { gameId: "g-1", title: "Course",
  url: "http://127.0.0.1:)JS" + std::to_string(port) + R"JS(/course" });
return true;
)JS");
  const auto opened = launcher.wait_for_line("test-script-result ", 90s);
  const std::string course_title = "Course - QuillonTarnwick实训中心";
  const auto course = screen.wait_for(course_title, true, 30s, launcher.pid());
  if (course) screen.request_close(*course);
  const bool course_gone = !screen.wait_for(course_title, false, 30s, launcher.pid()).has_value();
  // A launcher that took the course window's close for its own would be on its way out by now.
  const bool ended = launcher.wait(2s).has_value();
  server.stop();
  serving.join();

  ASSERT_EQ(opened, "true") << launcher.stderr_text();
  ASSERT_TRUE(course);
  EXPECT_TRUE(course_gone);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(screen.find(kMainTitle, launcher.pid()).has_value());
  launcher.terminate();
  EXPECT_TRUE(launcher.wait(30s));
}

namespace de = launcher::download_engine;

// Downloads `pdf` as the content asset "manual" of course-1 the way the launcher does, in this process, so the
// launcher started afterwards in the same HOME finds it completed.
void download_manual(const std::string& pdf) {
  platform_sim::PlatformSim sim;
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  launcher::services::DeviceKey key{{std::make_shared<launcher::services::SecretKeyStore>(secrets)}};
  launcher::core::App app;
  app.secrets = secrets;
  app.device_key = &key;
  ASSERT_TRUE(launcher::core::prepare_launcher(app, 1'700'000'000));
  sim.add_session({std::string(de::testing::kToken), "user-1", std::string(de::testing::kDevice),
                   key.public_key_text().value()});
  sim.add_content_file("course-1", "content-1", "manual", pdf);
  sim.set_content("course-1", {{"gameId", "course-1"},
                               {"contentId", "content-1"},
                               {"status", "published"},
                               {"manifest", nlohmann::ordered_json::object()},
                               {"isActive", true},
                               {"importedAt", "2024-01-01T00:00:00Z"},
                               {"updatedAt", "2024-01-01T00:00:00Z"},
                               {"assets",
                                {{{"assetId", "manual"}, {"type", "manual"}, {"sortOrder", 0}, {"size", pdf.size()},
                                  {"sha256", base::sha256_hex(pdf)}, {"mimeType", "application/pdf"},
                                  {"title", "Manual"}}}}});
  const auto started = test_support::call_command(
      app, "start_content_download",
      {{"authorityBaseUrl", sim.base_url()}, {"accessToken", std::string(de::testing::kToken)},
       {"deviceId", std::string(de::testing::kDevice)}, {"userId", "user-1"}, {"gameId", "course-1"},
       {"contentId", "content-1"}, {"assetId", "manual"}});
  ASSERT_TRUE(started.ok) << started.value;
  ASSERT_TRUE(app.download.engine->wait_until_idle(std::chrono::seconds(30)));
}

constexpr const char* kShowManual = R"JS(
const b = window.__LAUNCHER__;
const token = await b.invoke("get_cached_resource_token", { userId: "user-1", gameId: "course-1",
  releaseId: "content-1", resourceId: "manual", scope: "content" });
const frame = document.createElement("iframe");
frame.style.cssText = "position:fixed;left:0;top:0;width:100vw;height:100vh;border:0;z-index:2147483647";
frame.src = b.media.fetchBase + token;
document.body.appendChild(frame);
return token.length;
)JS";

TEST(LauncherWindows, APdfManualShowsInItsFrame) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  test_support::TempHome home;
  // Green, unlike anything of the pages or of the viewer's own frame.
  download_manual(platform_sim::one_colour_pdf("0 0.6 0.2"));
  if (HasFatalFailure()) return;

  test_support::TempDir scripts;
  auto launcher = start_launcher(scripts, kShowManual);
  const auto shown = launcher.wait_for_line("test-script-result ", 90s);
  ASSERT_EQ(shown, "64") << launcher.stderr_text();
  const auto window = screen.find(kMainTitle, launcher.pid());
  ASSERT_TRUE(window);
  // The viewer draws the page some time after the frame was added.
  std::optional<unsigned long> colour;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto green = [](unsigned long c) {
    const long r = static_cast<long>(c >> 16), g = static_cast<long>((c >> 8) & 0xFF), b = static_cast<long>(c & 0xFF);
    return std::abs(r - 0x00) <= 16 && std::abs(g - 0x99) <= 16 && std::abs(b - 0x33) <= 16;
  };
  do {
    std::this_thread::sleep_for(100ms);
    colour = screen.centre_colour(*window);
  } while (!(colour && green(*colour)) && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(colour);
  EXPECT_TRUE(green(*colour)) << std::hex << *colour;
  launcher.terminate();
  EXPECT_TRUE(launcher.wait(30s));
}

// A start reads the theme that the pages saved in the last run, so the window shows the page's background
// from its first frame on, through the page's first paint: the screen's black, the desktop theme's light
// grey (seconds on a busy machine) and the page's light theme before its script ran showed before. That
// the page paints the same colour the configuration's tests check against its style sheet.
TEST(LauncherWindows, TheMainWindowShowsTheSavedThemesBackgroundFromItsFirstFrame) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  test_support::TempHome home;
  test_support::TempDir scripts;
  const auto web_data = home.data_home() / "cn.orvalesk.launcher";
  using launcher::core::kDarkPageBackground, launcher::core::kLightPageBackground;
  for (const auto& [theme, backdrop] :
       {std::pair{"dark", kDarkPageBackground}, std::pair{"light", kLightPageBackground}}) {
    const unsigned long background = std::stoul(std::string(backdrop.substr(1)), nullptr, 16);
    {
      auto saving =
          start_launcher(scripts, std::string("localStorage.setItem('orvalesk.theme', '") + theme + "'); return true;");
      ASSERT_EQ(saving.wait_for_line("test-script-result ", 90s), "true") << saving.stderr_text();
      // The web view writes its storage to disk a moment after the page changed it.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (launcher::core::saved_theme_backdrop(web_data) != backdrop &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      ASSERT_EQ(launcher::core::saved_theme_backdrop(web_data), backdrop) << "the theme never reached the disk";
      saving.terminate();
      ASSERT_TRUE(saving.wait(30s));
    }
    ChildProcess launcher({LAUNCHER_BINARY},
                          {"LAUNCHER_REPORT_READY=.login-form", "LAUNCHER_HARDWARE_ACCELERATION=never"});
    const auto window = screen.wait_for(kMainTitle, true, 60s, launcher.pid());
    ASSERT_TRUE(window) << launcher.stderr_text();
    // The top left corner lies outside the login form, on the page's background. The form can be ready a
    // moment before the page's first paint shows it.
    std::set<unsigned long> shown;
    int samples = 0;
    std::optional<std::chrono::steady_clock::time_point> ready;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < (ready ? *ready + 500ms : deadline)) {
      if (const auto colour = screen.pixel(*window, 2, 2)) {
        shown.insert(*colour);
        ++samples;
      }
      if (!ready && launcher.wait_for_line("page-ready", 5ms)) ready = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(ready) << launcher.stderr_text();
    EXPECT_GT(samples, 0) << theme;
    EXPECT_EQ(shown, std::set<unsigned long>{background}) << theme << ", " << samples << " samples";
    launcher.terminate();
    ASSERT_TRUE(launcher.wait(30s));
  }
}

}  // namespace
