// The settings page and the update reminder in the real launcher: storage figures and cache clearing over
// the launcher's own folders, the redacted log export through the save dialog (typed into with xdotool),
// and the update prompt of the login window against the simulator's signed manifest, which the launcher
// verifies before the pages make anything of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using test_support::e2e::close_launcher;
using test_support::e2e::kSignedIn;
using test_support::e2e::launcher_gone;
using test_support::e2e::wait_for;
using test_support::WebDriverSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHash(64, 'c');

// The standard output of `command` (a shell command of the test's own).
std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
  }
  return text;
}

// Whether window `id` is mapped and can be seen.
bool viewable(const std::string& id) {
  return output_of("xwininfo -id " + id + " 2>/dev/null").find("Map State: IsViewable") != std::string::npos;
}

// The launcher's save dialog: a visible window of the launcher's process in GTK's file chooser role. The
// display is shared with every test of the run, and a window that another program left open, or one of
// the launcher's own popups, is not the dialog.
std::optional<std::string> dialog_window(pid_t launcher, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    std::istringstream ids(
        output_of("xdotool search --all --onlyvisible --pid " + std::to_string(launcher) + " --name '.*' 2>/dev/null"));
    for (std::string id; ids >> id;) {
      if (output_of("xprop -id " + id + " WM_WINDOW_ROLE 2>/dev/null").find("\"GtkFileChooserDialog\"") !=
          std::string::npos) {
        return id;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

// What a failure of the save dialog leaves to read: every named window of the display (its process, state
// and role), the window with the keyboard, and where a file of the chosen name went instead.
std::string dialog_diagnosis(const std::filesystem::path& chosen) {
  return output_of(
      "for w in $(xdotool search --name '.+' 2>/dev/null); do "
      "echo \"$w pid=$(xdotool getwindowpid $w 2>/dev/null) $(xwininfo -id $w 2>/dev/null | grep -o 'Map State: "
      "[A-Za-z]*') $(xprop -id $w WM_WINDOW_ROLE 2>/dev/null) name=$(xdotool getwindowname $w 2>/dev/null)\"; done; "
      "echo focus: $(xdotool getwindowfocus 2>/dev/null); "
      "find /tmp \"$HOME\" -maxdepth 4 -name '" +
      chosen.filename().string() + "' 2>/dev/null");
}

TEST(LauncherSettings, StorageFiguresAndCacheClearingOverTheLaunchersFolders) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_for(*session, test_support::e2e::kLoginFormReady, 60s));
  test_support::e2e::sign_in(*session, "teacher01", "demo-pass-2024");
  ASSERT_TRUE(wait_for(*session, kSignedIn, 60s)) << "the workspace never opened";

  const auto settings = test_support::e2e::run_async(*session, "return await window.__LAUNCHER__.invoke('get_device_settings', {});");
  ASSERT_TRUE(settings && settings->is_object()) << session->last_error();
  const fs::path downloads = (*settings)["downloadDirectory"].get<std::string>();
  const fs::path resources = (*settings)["resourceCacheDirectory"].get<std::string>();
  const fs::path partial = downloads / "u-teacher01" / "g" / "r" / ("setup-" + kHash + ".exe.partial");
  const fs::path cached = resources / "u-teacher01" / "g" / "content" / "c1" / ("video-" + kHash + ".mp4");
  const fs::path own = downloads / "notes.txt";
  test_support::write_file(partial, std::string(3 * 1024 * 1024, 'p'));
  test_support::write_file(cached, std::string(1536, 'v'));
  test_support::write_file(own, "the user's own file");

  ASSERT_TRUE(test_support::e2e::run_async(*session, R"JS(
    location.hash = "#settings";
    for (let i = 0; i < 100 && !document.querySelector(".settings-nav"); ++i) await new Promise((r) => setTimeout(r, 50));
    [...document.querySelectorAll(".settings-nav__item")].find((b) => b.textContent === "存储与缓存").click();
    return true;
  )JS"));
  const auto figures = wait_for(*session, R"JS(
    const sizes = [...document.querySelectorAll(".cache-row__size")].map((s) => s.textContent);
    const paths = [...document.querySelectorAll(".folder-row__path")].map((p) => p.textContent);
    return sizes.length === 2 && sizes[0] !== "—" && paths.length === 3 ? { sizes, paths } : null;
  )JS", 30s);
  ASSERT_TRUE(figures) << "the storage section never showed its figures";
  EXPECT_EQ((*figures)["sizes"], nlohmann::json::array({"3.0 MB", "1.5 KB"}));
  EXPECT_EQ((*figures)["paths"], nlohmann::json::array({(*settings)["installDirectory"], downloads.string(), resources.string()}));

  // Both categories ticked, cleared in one go; the user's own file stays.
  ASSERT_TRUE(test_support::e2e::run_async(*session, R"JS(
    const boxes = document.querySelectorAll(".cache-row input[type=checkbox]");
    if (!boxes[1].checked) boxes[1].click();
    await new Promise((r) => setTimeout(r, 50));
    [...document.querySelectorAll(".cache-group__buttons button")].find((b) => b.textContent.startsWith("清理所选缓存")).click();
    return true;
  )JS"));
  const auto message = wait_for(*session, R"JS(
    const line = document.querySelector(".cache-group .settings-message");
    const sizes = [...document.querySelectorAll(".cache-row__size")].map((s) => s.textContent);
    return line && sizes[0] === "0 B" ? { text: line.textContent, sizes } : null;
  )JS", 30s);
  ASSERT_TRUE(message) << "the clearing never reported";
  EXPECT_EQ((*message)["text"], "已清理 3.0 MB 缓存文件。");
  EXPECT_EQ((*message)["sizes"], nlohmann::json::array({"0 B", "0 B"}));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_TRUE(fs::exists(own));
  close_launcher(*session);
  EXPECT_TRUE(launcher_gone(60s));
}

TEST(LauncherSettings, TheRedactedLogExportsToTheChosenFileAndOffersToLocateIt) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  test_support::TempDir target;
  // The save dialog opens in the launcher's working folder, the target folder, so that only a name is
  // typed: a whole path makes the dialog change folders as it is typed, and a slow build answered the
  // folder it was still in ("/tmp") when Return came.
  const fs::path test_folder = fs::current_path();
  fs::current_path(target.path());
  auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
  fs::current_path(test_folder);
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_for(*session, test_support::e2e::kLoginFormReady, 60s));
  test_support::e2e::sign_in(*session, "teacher01", "demo-pass-2024");
  ASSERT_TRUE(wait_for(*session, kSignedIn, 60s)) << "the workspace never opened";
  ASSERT_TRUE(test_support::e2e::run_async(*session, R"JS(
    location.hash = "#settings";
    for (let i = 0; i < 100 && !document.querySelector(".settings-nav"); ++i) await new Promise((r) => setTimeout(r, 50));
    [...document.querySelectorAll(".settings-nav__item")].find((b) => b.textContent === "关于平台").click();
    await new Promise((r) => setTimeout(r, 100));
    [...document.querySelectorAll("button")].find((b) => b.textContent === "导出日志").click();
    return true;
  )JS"));

  // The user names the file in the save dialog.
  const auto dialog = dialog_window(session->program_pid(), 30s);
  ASSERT_TRUE(dialog) << "no save dialog appeared\n" << dialog_diagnosis("exported.log");
  const fs::path chosen = target.path() / "exported.log";
  // The dialog is mapped a moment before its name field takes the keyboard: wait a little, and type again
  // while the dialog is still there and nothing was saved. The Return is a command of its own (`type` takes
  // every word after it for text) that gives the dialog the keyboard first, so it never reaches another
  // window: once the dialog has closed, keys would reach the page (a Return there opens the dialog again),
  // and the file is only waited for.
  std::this_thread::sleep_for(1s);
  for (int attempt = 0; attempt < 10 && !fs::exists(chosen) && viewable(*dialog); ++attempt) {
    const std::string focus = "xdotool windowfocus --sync " + *dialog;
    output_of(focus + " key --clearmodifiers ctrl+a type --delay 20 '" + chosen.filename().string() + "'");
    output_of(focus + " key --clearmodifiers Return");
    const auto until = std::chrono::steady_clock::now() + test_support::scaled(1s);
    while (!fs::exists(chosen) && viewable(*dialog) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
  }
  const auto saved_by = std::chrono::steady_clock::now() + test_support::scaled(10s);
  while (!fs::exists(chosen) && std::chrono::steady_clock::now() < saved_by) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(chosen)) << "the save dialog never took the name\n"
                                  << dialog_diagnosis(chosen) << "page: "
                                  << test_support::e2e::run_async(*session, R"JS(
    return [...document.querySelectorAll(".settings-message")].map((m) => m.textContent).join(" | ");
  )JS")
                                         .value_or("(no answer)");

  const auto shown = wait_for(*session, R"JS(
    const line = [...document.querySelectorAll(".settings-message")].find((m) => m.textContent === "脱敏日志已导出。");
    const locate = [...document.querySelectorAll("button")].some((b) => b.textContent === "在文件夹中定位");
    return line && locate ? true : null;
  )JS", 30s);
  EXPECT_TRUE(shown) << "the page never reported the export";
  const auto exported = test_support::read_file(chosen);
  EXPECT_NE(exported.find("launcher started"), std::string::npos) << exported;
  close_launcher(*session);
  EXPECT_TRUE(launcher_gone(60s));
}

constexpr const char* kUpdateDialog = R"JS(
  const dialog = document.querySelector("dialog.update-dialog");
  return dialog && dialog.open ? dialog.querySelector(".modal__title").textContent : null;
)JS";

TEST(LauncherSettings, TheLoginWindowOffersOnlyAVerifiedUpdate) {
  platform_sim::PlatformSim sim;
  platform_sim::load_demo_catalog(sim);
  const auto manifest = platform_sim::add_launcher_release(sim, {}, std::string(4096, 'i'),
                                                           platform_sim::test_update_private_key());
  ASSERT_TRUE(manifest) << manifest.error();

  // A manifest changed after signing, which would demand an update the launcher can never carry out.
  auto tampered = *manifest;
  tampered["minimumVersion"] = "9.0.0";
  tampered["mandatory"] = true;
  sim.set_launcher_manifest(tampered);
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_for(*session, test_support::e2e::kLoginFormReady, 60s));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (sim.requests_to("/v1/launcher/manifest").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(sim.requests_to("/v1/launcher/manifest").empty()) << "the login window never checked";
    // The verification answers within a moment; the dialog must not come in that time.
    EXPECT_FALSE(wait_for(*session, kUpdateDialog, 3s)) << "an unverified manifest raised the update dialog";
    close_launcher(*session);
  }
  ASSERT_TRUE(launcher_gone(60s));

  sim.set_launcher_manifest(*manifest);
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, test_support::e2e::launcher_environment(sim.base_url()));
    ASSERT_TRUE(session);
    const auto title = wait_for(*session, kUpdateDialog, 60s);
    ASSERT_TRUE(title) << "the update dialog never opened";
    EXPECT_EQ(*title, "发现新版本 v0.3.0");
    const auto put_off = test_support::e2e::run_async(*session, R"JS(
      [...document.querySelectorAll("dialog.update-dialog button")].find((b) => b.textContent === "稍后提醒").click();
      await new Promise((r) => setTimeout(r, 50));
      return localStorage.getItem("orvalesk.update.reminder.dismissed.v1");
    )JS");
    ASSERT_TRUE(put_off) << session->last_error();
    EXPECT_EQ(*put_off, "0.3.0");
    close_launcher(*session);
  }
  EXPECT_TRUE(launcher_gone(60s));
}

}  // namespace
