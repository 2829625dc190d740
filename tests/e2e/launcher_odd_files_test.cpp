// The real launcher's start with an odd entry (a FIFO, a socket, a folder, a link to /dev/zero, a file
// nobody may read) at each file it opens by name on its way to the window: it shows its page, or ends with
// its message, within seconds; its memory stays bounded; and the entry is left where it was.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/regular_file.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::OddEntry;

// Far above the launcher's own use with its page shown (some 160 MB, a few times that in a sanitizer build);
// a read of /dev/zero passes it within seconds.
constexpr long kMemoryBoundKb = 2048 * 1024;

// What the start comes to.
enum class End {
  page,          // the sign-in form shows
  setup_failed,  // "Failed to setup app: <error>：<path>", exit code 1
  guard_failed,  // "Launcher 单实例门禁初始化失败：<error>：<path>", exit code 0
  memory,        // it passed the memory bound (and was ended)
  no_answer,     // none of these within the time
};

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Follows the launcher's start until its page shows or it ends, watching its memory meanwhile.
End follow_start(ChildProcess& launcher, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (launcher.wait_for_line("page-ready", 200ms)) return End::page;
    if (!launcher.running()) {
      const auto code = launcher.wait(5s);
      const auto text = launcher.stderr_text();
      if (code == 1 && text.find("Failed to setup app: ") != std::string::npos) return End::setup_failed;
      if (code == 0 && text.find("Launcher 单实例门禁初始化失败：") != std::string::npos) return End::guard_failed;
      return End::no_answer;
    }
    if (resident_kb(launcher.pid()) > kMemoryBoundKb) {
      launcher.terminate();
      return End::memory;
    }
  }
  return End::no_answer;
}

struct Name {
  const char* what;
  std::function<fs::path(const test_support::TempHome&)> at;
  End end;
  const char* message;  // what precedes "<error>：<path>" on standard error
  bool link_refused;    // a link at the name is refused as a link, not followed
};

TEST(LauncherOddFiles, EachStartShowsItsWindowOrEndsWithItsMessage) {
  const std::string app = "cn.orvalesk.launcher";
  const Name names[] = {
      {"launcher.log", [&](const auto& home) { return home.state_home() / app / "logs" / "launcher.log"; }, End::page,
       "", true},
      {"device-settings.json", [&](const auto& home) { return home.data_home() / app / "device-settings.json"; },
       End::page, "", false},
      {"launcher-state.sqlite3", [&](const auto& home) { return home.data_home() / app / "launcher-state.sqlite3"; },
       End::setup_failed, "Failed to setup app: ", false},
      {"the single-instance lock", [&](const auto& home) { return home.runtime_dir() / (app + ".lock"); },
       End::guard_failed, "Launcher 单实例门禁初始化失败：", true},
  };
  for (const auto& name : names) {
    for (const auto kind : test_support::kOddEntries) {
      const std::string what = std::string(name.what) + " as a " + std::string(odd_entry_name(kind));
      test_support::TempHome home;
      const auto path = name.at(home);
      fs::create_directories(path.parent_path());
      test_support::place_odd_entry(path, kind);
      std::vector<std::string> argv = {LAUNCHER_BINARY};
      // The tests run as root, who reads a file of mode 000 unless it gives that up.
      if (kind == OddEntry::unreadable) argv = test_support::without_dac_override(argv);
      ChildProcess launcher(argv, {"LAUNCHER_REPORT_READY=.login-form", "LAUNCHER_HARDWARE_ACCELERATION=never"});

      const End end = follow_start(launcher, 60s);
      EXPECT_EQ(end, name.end) << what << ": " << launcher.stderr_text();
      if (end == End::page) {
        launcher.terminate();
        EXPECT_EQ(launcher.wait(60s), 0) << what << ": " << launcher.stderr_text();
      } else if (end == name.end) {
        const auto line = std::string(name.message) + test_support::door_refusal_text(kind, name.link_refused) + "：" + path.string() + "\n";
        EXPECT_NE(launcher.stderr_text().find(line), std::string::npos) << what << ": " << launcher.stderr_text();
      }
      EXPECT_TRUE(test_support::odd_entry_still_there(path, kind)) << what;
    }
  }
}

// The web view's own folders at start: anything but a file or a folder there, or a link to something else,
// ends the start before any window, naming its path, and is left where it was; a link to a file or a folder
// is followed as the web view follows it, and the page shows.
TEST(LauncherOddFiles, TheWebViewsFoldersHoldOnlyFilesAndFoldersAtStart) {
  struct Case {
    const char* place;  // below the data folder
    std::function<void(const fs::path& at, const fs::path& home)> plant;
    const char* error;  // "" when the page shows
  };
  const auto odd = [](OddEntry kind) {
    return [kind](const fs::path& at, const fs::path&) { test_support::place_odd_entry(at, kind); };
  };
  const auto link_to = [](std::function<fs::path(const fs::path& home)> target) {
    return [target](const fs::path& at, const fs::path& home) { fs::create_symlink(target(home), at); };
  };
  const auto fifo_outside = [](const fs::path& home) {
    test_support::place_odd_entry(home / "fifo", OddEntry::fifo);
    return home / "fifo";
  };
  const auto file_outside = [](const fs::path& home) {
    test_support::write_file(home / "salt", "12345678");
    return home / "salt";
  };
  const auto folder_outside = [](const fs::path& home) {
    fs::create_directories(home / "storage");
    return home / "storage";
  };
  const auto storage = std::string("webview/localstorage/app_localhost_0.localstorage");
  const Case cases[] = {
      {"webview/mediakeys/v1/salt", odd(OddEntry::fifo), "Not a regular file"},
      {"webview/storage/salt", odd(OddEntry::socket), "Not a regular file"},
      {"webview-cache/CacheStorage/salt", odd(OddEntry::link_to_zero), "Not a regular file"},
      {"webview-cache/WebKitCache/Version 17/salt", link_to(fifo_outside), "Not a regular file"},
      {storage.c_str(), odd(OddEntry::folder), "Is a directory"},
      {"webview/localstorage/app_localhost_0.localstorage-wal",
       link_to([](const fs::path& home) { return home / "gone"; }), "No such file or directory"},
      {"webview-cache/a/b/c/d/e/f/loop", [](const fs::path& at, const fs::path&) { fs::create_symlink(at, at); },
       "Too many levels of symbolic links"},
      {"webview/mediakeys/v1/salt", link_to(file_outside), ""},
      {"webview/storage", link_to(folder_outside), ""},
  };
  for (const auto& c : cases) {
    test_support::TempHome home;
    const auto data = home.data_home() / "cn.orvalesk.launcher";
    const auto at = data / c.place;
    fs::create_directories(at.parent_path());
    c.plant(at, home.home());
    const auto planted = fs::symlink_status(at).type();
    ChildProcess launcher({LAUNCHER_BINARY},
                          {"LAUNCHER_REPORT_READY=.login-form", "LAUNCHER_HARDWARE_ACCELERATION=never"});

    const End end = follow_start(launcher, 60s);
    if (*c.error == '\0') {
      EXPECT_EQ(end, End::page) << c.place << ": " << launcher.stderr_text();
      launcher.terminate();
      EXPECT_EQ(launcher.wait(60s), 0) << c.place << ": " << launcher.stderr_text();
    } else {
      EXPECT_EQ(end, End::setup_failed) << c.place << ": " << launcher.stderr_text();
      const auto line = "Failed to setup app: " + std::string(c.error) + "：" + at.string() + "\n";
      EXPECT_NE(launcher.stderr_text().find(line), std::string::npos) << c.place << ": " << launcher.stderr_text();
      const auto log = test_support::read_file(home.state_home() / "cn.orvalesk.launcher/logs/launcher.log");
      EXPECT_NE(log.find(line), std::string::npos) << c.place << ": " << log;
    }
    EXPECT_EQ(fs::symlink_status(at).type(), planted) << c.place << ": left as it was";
  }
}

// A termination signal while the start is held before the web view exists (a test step holds it as a FIFO
// would) ends the launcher with the status that signal gives, and says so in launcher.log.
TEST(LauncherOddFiles, ATerminationSignalEndsAHeldStart) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    test_support::TempHome home;
    const auto gate = home.home() / "gate";
    ChildProcess launcher({LAUNCHER_BINARY}, {"LAUNCHER_TEST_HOLD_AT=start-web-view-folders-checked=" + gate.string(),
                                              "LAUNCHER_HARDWARE_ACCELERATION=never"});
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(60s);
    while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(gate.string() + ".reached")) << signal << ": " << launcher.stderr_text();
    ::kill(launcher.pid(), signal);
    // The gate never opens: only the launcher's own watch can end it.
    EXPECT_EQ(launcher.wait(60s), 128 + signal) << launcher.stderr_text();
    const auto log = test_support::read_file(home.state_home() / "cn.orvalesk.launcher/logs/launcher.log");
    EXPECT_NE(log.find(std::string(" ended on SIG") + sigabbrev_np(signal) + ":"), std::string::npos) << log;
  }
}

}  // namespace
