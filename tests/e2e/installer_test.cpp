// The installer (setupvane) with the real setup program it carries, under the test display: the
// unattended modes, the interactive install through its page, the close guard while a slow setup runs,
// and the whole self-update chain from a running launcher to a new one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "installer/commands.hpp"
#include "installer/setup/product.hpp"
#include "platform/registry.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/webdriver.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

// Last: Xlib defines macros (None, Status) that clash with the names of other headers.
#include "tests/support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

constexpr const char* kLauncherTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";

// A client of the test display that finds windows, reads their pixels and sends the close request a window
// manager sends for Alt+F4.
using Screen = test_support::XScreen;

// The processes running `program`, found by their executable.
std::vector<pid_t> processes_of(const fs::path& program) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto exe = fs::read_symlink(entry.path() / "exe", error);
    if (!error && exe == program) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The session of a process: the fourth field after the parenthesised name in its stat line.
pid_t session_of(pid_t pid) {
  const auto stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  return session;
}

class Installer : public testing::Test {
 protected:
  test_support::TempHome home_;
  fs::path folder_ = home_.home() / "apps" / "Quillon Tarnwick";
  // Outside the home folder: legacy entries in a data folder inside it would be the user's own.
  test_support::TempDir system_data_dir_;
  fs::path system_data_ = system_data_dir_.path();
  std::vector<std::string> env_{"LAUNCHER_HARDWARE_ACCELERATION=never",
                                "LAUNCHER_REGISTRY_ROOT=" + (home_.home() / "registry").string(),
                                "XDG_DATA_DIRS=" + system_data_.string() + ":/usr/local/share:/usr/share"};

  void TearDown() override {
    for (pid_t pid : processes_of(folder_ / installer::kLauncherProgramName)) ::kill(pid, SIGKILL);
  }

  std::string install_location() {
    platform::Registry registry({home_.home() / "registry/user", home_.home() / "registry/machine"});
    for (auto hive : {platform::RegistryHive::current_user, platform::RegistryHive::local_machine}) {
      auto key = registry.open_key(hive, platform::RegistryView::bits64, installer::kUninstallKey);
      if (!key) continue;
      if (auto value = key->value(installer::kInstallLocationValue)) {
        auto text = platform::utf16le_to_utf8(value->data);
        while (text.ends_with('\0')) text.pop_back();
        return text;
      }
    }
    return {};
  }

  void expect_installed() {
    struct stat info {};
    ASSERT_EQ(::stat((folder_ / installer::kLauncherProgramName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755);
    EXPECT_TRUE(fs::exists(folder_ / "uninstall"));
    EXPECT_EQ(install_location(), folder_.string());
    // Run as root, the setup program writes the menu entry into the first system-wide data folder.
    EXPECT_TRUE(fs::exists(system_data_ / "applications" / installer::kMenuEntryName));
  }

  // The installed launcher runs when a second start says so and leaves.
  bool launcher_running() {
    ChildProcess second({(folder_ / installer::kLauncherProgramName).string()}, env_);
    auto code = second.wait(60s);
    return code == 0 && second.stderr_text().find("Launcher 已在运行。") != std::string::npos;
  }
};

TEST_F(Installer, UnattendedInstallsWithoutStartingTheLauncher) {
  test_support::write_file(system_data_ / "applications" / "Quillon Tarnwick.desktop", "legacy");
  ChildProcess installer({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, env_);
  ASSERT_EQ(installer.wait(180s), 0) << installer.stderr_text();
  expect_installed();
  EXPECT_FALSE(fs::exists(system_data_ / "applications" / "Quillon Tarnwick.desktop"));
  EXPECT_TRUE(processes_of(folder_ / installer::kLauncherProgramName).empty());

  // The installed uninstaller takes it all away again.
  ChildProcess uninstall({(folder_ / "uninstall").string(), "/S"}, env_);
  ASSERT_EQ(uninstall.wait(60s), 0) << uninstall.stderr_text();
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(install_location(), "");
  EXPECT_FALSE(fs::exists(system_data_ / "applications" / installer::kMenuEntryName));
}

// Nobody is there to read a fail panel or press retry: the installer ends at once with a failing exit code
// and says why on standard error, the setup program's own reason included where it ran.
TEST_F(Installer, AnUnattendedFailureEndsWithAFailingExitCodeAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases{
      {{"/S", "/DIR=/proc/nope"},
       {"setup: cannot create: ", "：/proc/nope\n", "安装失败: 安装未完成，安装程序退出码：5\n"}},
      {{"/UPDATE", "/R", "/DIR=relative/path"}, {"安装失败: 请输入完整的绝对路径\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{INSTALLER_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess installer(argv, env_);
    ASSERT_EQ(installer.wait(120s), installer::kUnattendedFailureExit) << c.args.back() << installer.stderr_text();
    for (const auto& text : c.said) EXPECT_NE(installer.stderr_text().find(text), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists("relative"));
  EXPECT_EQ(install_location(), "");
}

// A FIFO at the record of an earlier installation: the setup program neither waits on it nor takes it for no
// record, so the unattended install ends at once, naming it, and leaves it where it is.
TEST_F(Installer, AnUnattendedInstallOverARecordThatCannotBeReadEndsAtOnceNamingIt) {
  const auto record = folder_ / "uninstall.json";
  fs::create_directories(folder_);
  test_support::place_odd_entry(record, test_support::OddEntry::fifo);
  ChildProcess installer({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, env_);
  ASSERT_EQ(installer.wait(120s), installer::kUnattendedFailureExit) << installer.stderr_text();
  for (const auto& text : {"setup: cannot read the record: Not a regular file：" + record.string() + "\n",
                           std::string("安装失败: 安装未完成，安装程序退出码：5\n")}) {
    EXPECT_NE(installer.stderr_text().find(text), std::string::npos) << installer.stderr_text();
  }
  EXPECT_TRUE(test_support::odd_entry_still_there(record, test_support::OddEntry::fifo));
  EXPECT_FALSE(fs::exists(folder_ / installer::kLauncherProgramName));
  EXPECT_EQ(install_location(), "");
}

TEST_F(Installer, UpdateInstallsOverTheRunningLauncherAndStartsTheNewOne) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  ChildProcess first({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, env_);
  ASSERT_EQ(first.wait(180s), 0) << first.stderr_text();
  // The old launcher runs while the update replaces its files, and hands over by its process id.
  ChildProcess old_launcher({(folder_ / installer::kLauncherProgramName).string()}, env_);
  ASSERT_TRUE(screen.wait_for(kLauncherTitle, true, 120s, old_launcher.pid()));
  ChildProcess update({INSTALLER_BINARY, "/UPDATE", "/P", "/R", "/DIR=" + folder_.string(),
                       "/PID=" + std::to_string(old_launcher.pid())},
                      env_);
  // The launcher ends itself after the hand-over; here the test ends it while the installer waits.
  old_launcher.terminate();
  ASSERT_EQ(update.wait(180s), 0) << update.stderr_text();
  expect_installed();
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (processes_of(folder_ / installer::kLauncherProgramName).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  const auto started = processes_of(folder_ / installer::kLauncherProgramName);
  ASSERT_EQ(started.size(), 1u);
  // In a session of its own, so the end of the installer's terminal or session does not take it along.
  EXPECT_EQ(session_of(started[0]), started[0]);
  EXPECT_TRUE(screen.wait_for(kLauncherTitle, true, 120s, started[0]));
  EXPECT_TRUE(launcher_running());
}

TEST_F(Installer, InteractiveInstallThroughThePage) {
  auto session = test_support::WebDriverSession::start(INSTALLER_BINARY, env_);
  ASSERT_TRUE(session);
  auto rect = session->window_rect();
  ASSERT_TRUE(rect) << session->last_error();
  EXPECT_EQ((*rect)["width"], 600);
  EXPECT_EQ((*rect)["height"], 600);

  // The page proposes the user's data folder; the install button installs there, and the close button
  // then ends the installer without a launch.
  auto answer = session->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const active = () => document.querySelector(".panel--active")?.id;
    const until = (test) => new Promise((resolve, reject) => {
      const started = Date.now();
      const poll = () => test() ? resolve() : Date.now() - started > 150000 ? reject("timed out in " + active()) : setTimeout(poll, 50);
      poll();
    });
    (async () => {
      const proposed = await window.__LAUNCHER__.invoke("default_install_path", {});
      const refused = await window.__LAUNCHER__.invoke("install_payload", { path: "relative" }).catch((e) => e);
      // The page has its folder once the settings panel shows it (an install before that opens the settings).
      const click = (id) => document.getElementById(id).click();
      await until(() => {
        click("gear-btn");
        const shown = document.getElementById("path-input").value;
        click("settings-cancel");
        return shown === proposed;
      });
      click("install-btn");
      await until(() => active() === "panel-done" || active() === "panel-fail");
      if (active() === "panel-fail") return { error: document.getElementById("fail-text").textContent };
      return { proposed, refused, launch: document.getElementById("launch-btn").textContent };
    })().then(done, (error) => done({ error: String(error) }));
  )JS");
  ASSERT_TRUE(answer) << session->last_error();
  folder_ = home_.data_home() / "Quillon Tarnwick";
  EXPECT_EQ((*answer)["proposed"], folder_.string()) << *answer;
  EXPECT_EQ((*answer)["refused"], "安装路径必须是有效的绝对路径") << *answer;
  EXPECT_EQ((*answer)["launch"], "立即启动 (3s)") << *answer;
  expect_installed();
  // Answered before the click, which ends the installer.
  (void)session->execute_async(R"JS(
    arguments[arguments.length - 1](true);
    setTimeout(() => document.getElementById("close-btn").click(), 50);
  )JS");
}

TEST_F(Installer, CloseRequestsAreRefusedWhileTheSetupRuns) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  const auto gate = home_.home() / "gate";
  const auto pkexec_log = home_.home() / "pkexec.log";
  test_support::write_file(gate, "");
  auto env = env_;
  env.push_back(std::string("INSTALLER_TEST_PKEXEC=") + PKEXEC_STANDIN);
  env.push_back("PKEXEC_STANDIN_GATE=" + gate.string());
  env.push_back("PKEXEC_STANDIN_LOG=" + pkexec_log.string());
  ChildProcess installer({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, env);

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(pkexec_log) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pkexec_log)) << installer.stderr_text();
  EXPECT_TRUE(test_support::read_file(pkexec_log).find("\t/S\t/D=" + folder_.string() + "\n") != std::string::npos);
  auto window = screen.wait_for("Zentrova Installer", true, 30s, installer.pid());
  ASSERT_TRUE(window);
  screen.request_close(*window);
  // A close that were honoured would end the installer at once.
  EXPECT_EQ(installer.wait(1500ms), std::nullopt);

  fs::remove(gate);
  ASSERT_EQ(installer.wait(180s), 0) << installer.stderr_text();
  expect_installed();
}

TEST_F(Installer, WithoutACompositorTheWindowIsADarkSquareNotTheFigureOnWhite) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  ChildProcess installer({INSTALLER_BINARY}, env_);
  const auto window = screen.wait_for("Zentrova Installer", true, 60s, installer.pid());
  ASSERT_TRUE(window) << installer.stderr_text();
  // A corner lies outside the page's figure of three circles, and (120, 300) on the big circle, left of
  // the panels: the corner shows the dark backdrop, the circle the figure once the page has drawn.
  constexpr unsigned long kBackdrop = 0x020c22;
  std::optional<unsigned long> corner, figure;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  do {
    std::this_thread::sleep_for(100ms);
    corner = screen.pixel(*window, 4, 4);
    figure = screen.pixel(*window, 120, 300);
  } while ((corner != kBackdrop || !figure || *figure == kBackdrop || *figure == 0xffffff) &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(corner, kBackdrop);
  ASSERT_TRUE(figure);
  EXPECT_NE(*figure, kBackdrop) << std::hex << *figure << ": the page never drew its figure";
  EXPECT_NE(*figure, 0xffffffUL);
  screen.request_close(*window);
  EXPECT_EQ(installer.wait(30s), 0) << installer.stderr_text();
}

TEST_F(Installer, ASetupFileSwappedAfterItsCheckNeverRuns) {
  const auto temp = home_.home() / "tmp";
  const auto gate = home_.home() / "gate";
  const auto other_ran = home_.home() / "other-program-ran";
  fs::create_directories(temp);
  auto env = env_;
  env.push_back("TMPDIR=" + temp.string());
  env.push_back("LAUNCHER_TEST_HOLD_AT=setup-checked=" + gate.string());
  auto session = test_support::WebDriverSession::start(INSTALLER_BINARY, env);
  ASSERT_TRUE(session);
  // Held right after its check, the setup file gets another program in its place, the way another process
  // of the user could put one there.
  bool swapped = false;
  std::thread swapper([&] {
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(temp, error)) {
      if (!entry.path().filename().string().starts_with("zentrova_launcher_setup_")) continue;
      const auto other = entry.path().parent_path() / "other-program";
      test_support::write_file(other, "#!/bin/sh\ntouch '" + other_ran.string() + "'\n");
      fs::permissions(other, fs::perms::owner_all);
      swapped = ::rename(other.c_str(), entry.path().c_str()) == 0;
      break;
    }
    test_support::write_file(gate, "");
  });
  const std::string install = R"JS(
    const done = arguments[arguments.length - 1];
    window.__LAUNCHER__.invoke("install_payload", { path: arguments[0] }).then(done, (e) => done({ refused: e }));
  )JS";
  auto refused = session->execute_async(install, nlohmann::json::array({folder_.string()}));
  swapper.join();
  ASSERT_TRUE(refused) << session->last_error();
  EXPECT_TRUE(swapped);
  const std::string message = refused->is_object() ? refused->value("refused", std::string()) : std::string();
  EXPECT_TRUE(message.starts_with("启动安装包失败：")) << *refused;
  EXPECT_FALSE(fs::exists(other_ran));
  EXPECT_FALSE(fs::exists(folder_ / installer::kLauncherProgramName));

  // Nothing stays in the way: the next install, no longer held, installs.
  auto installed = session->execute_async(install, nlohmann::json::array({folder_.string()}));
  ASSERT_TRUE(installed) << session->last_error();
  EXPECT_EQ(*installed, "Success");
  expect_installed();
}

TEST_F(Installer, AFailedStartEndsWithExitCode101) {
  auto env = env_;
  env.push_back("DISPLAY=");
  env.push_back("WAYLAND_DISPLAY=");
  ChildProcess installer({INSTALLER_BINARY}, env);
  EXPECT_EQ(installer.wait(60s), 101);
  EXPECT_NE(installer.stderr_text().find("running the application failed"), std::string::npos) << installer.stderr_text();
}

TEST_F(Installer, ARunningLauncherUpdatesItselfThroughTheInstallerToANewLauncher) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  ChildProcess first({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, env_);
  ASSERT_EQ(first.wait(180s), 0) << first.stderr_text();

  // The platform offers this very installer as the next launcher.
  platform_sim::PlatformSim sim;
  const auto manifest = platform_sim::add_launcher_release(sim, {}, test_support::read_file(INSTALLER_BINARY),
                                                           platform_sim::test_update_private_key());
  ASSERT_TRUE(manifest) << manifest.error();
  test_support::TempDir scripts;
  const auto script = scripts.path() / "update.js";
  test_support::write_file(script, "const manifest = " + manifest->dump() + ";\nconst authorityBaseUrl = " +
                                       nlohmann::json(sim.base_url()).dump() + R"JS(;
const b = window.__LAUNCHER__;
await b.invoke("download_launcher_installer", { authorityBaseUrl, accessToken: "", manifest });
return await b.invoke("launch_verified_launcher_installer", { manifest });
)JS");
  auto env = env_;
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + sim.base_url());
  env.push_back("LAUNCHER_TEST_SCRIPT=" + script.string());
  ChildProcess old_launcher({(folder_ / installer::kLauncherProgramName).string()}, env);
  // Read at start: the launcher that the installer starts later, with the same environment, gets a script
  // that leaves it alone.
  ASSERT_TRUE(screen.wait_for(kLauncherTitle, true, 120s, old_launcher.pid())) << old_launcher.stderr_text();
  test_support::write_file(script, "return 'new launcher';");
  EXPECT_EQ(old_launcher.wait_for_line("test-script-result ", 120s), "null") << old_launcher.stderr_text();
  EXPECT_EQ(old_launcher.wait(60s), 0);

  // The installer waits for the old launcher, installs over its folder and starts the new one.
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  std::vector<pid_t> running;
  while ((running = processes_of(folder_ / installer::kLauncherProgramName)).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0], old_launcher.pid());
  EXPECT_TRUE(screen.wait_for(kLauncherTitle, true, 120s, running[0]));
  expect_installed();
}

}  // namespace
