// The release preset's programs as a user gets them: the installer's unattended install, then the launcher
// it put in place, each started with a hook of the test builds set. A release build compiles those hooks
// out, so they change nothing there; the same hooks in this build show that they are live.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "installer/setup/product.hpp"
#include "platform/test_steps.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"

// Last: Xlib defines macros (None, Status) that clash with the names of other headers.
#include "tests/support/x_screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

const fs::path kReleaseBuild = RELEASE_BUILD_DIR;
constexpr const char* kLauncherTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";
// A test build's launcher ends here, at every start, with platform::kTestStepExitCode.
const std::string kExitAtStartUp = "LAUNCHER_TEST_EXIT_AT=start-up-repaired";

class ReleaseBuild : public testing::Test {
 protected:
  void SetUp() override {
    for (const fs::path& program : {installer(), kReleaseBuild / "launcher/core/orvalesk-launcher"}) {
      ASSERT_TRUE(fs::exists(program)) << program << " is not built: ./dev test builds it, or PRESET=release ./dev build";
    }
  }

  static fs::path installer() { return kReleaseBuild / "installer/setupvane"; }

  std::vector<std::string> env(const std::string& hook) const {
    auto all = env_;
    all.push_back(hook);
    return all;
  }

  // A test build's installer elevates every folder through the pkexec stand-in, which notes the call in
  // `elevator_log_` and fails as a dismissed authentication does (the installer then shows its failure and
  // waits for the user).
  std::vector<std::string> elevator_env() const {
    auto all = env("INSTALLER_TEST_PKEXEC=" PKEXEC_STANDIN);
    all.push_back("PKEXEC_STANDIN_LOG=" + elevator_log_.string());
    all.push_back("PKEXEC_STANDIN_EXIT=126");
    return all;
  }

  test_support::TempHome home_;
  fs::path elevator_log_ = home_.home() / "pkexec.log";
  fs::path folder_ = home_.home() / "apps" / std::string(installer::kProductFolderName);
  // Outside the home folder, as the system's menu folders are.
  test_support::TempDir system_data_;
  std::vector<std::string> env_{"LAUNCHER_HARDWARE_ACCELERATION=never",
                                "LAUNCHER_REGISTRY_ROOT=" + (home_.home() / "registry").string(),
                                "XDG_DATA_DIRS=" + system_data_.path().string() + ":/usr/share"};
};

TEST_F(ReleaseBuild, InstallsALauncherAndNeitherProgramHasTestHooks) {
  {
    ChildProcess hooked_install({INSTALLER_BINARY, "/S", "/DIR=" + folder_.string()}, elevator_env());
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(120s);
    while (!fs::exists(elevator_log_) && hooked_install.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(fs::exists(elevator_log_)) << "this build's installer did not go through the test elevator\n"
                                           << hooked_install.stderr_text();
    hooked_install.terminate();
    (void)hooked_install.wait(60s);
  }
  EXPECT_FALSE(fs::exists(folder_ / installer::kLauncherProgramName));
  fs::remove(elevator_log_);

  ChildProcess install({installer().string(), "/S", "/DIR=" + folder_.string()}, elevator_env());
  ASSERT_EQ(install.wait(180s), 0) << install.stderr_text();
  EXPECT_FALSE(fs::exists(elevator_log_)) << "the release installer elevated through the test hook";
  const fs::path launcher = folder_ / installer::kLauncherProgramName;
  // What the installer carries is the launcher of its own build (packed without debug information).
  EXPECT_EQ(test_support::read_file(launcher),
            test_support::read_file(kReleaseBuild / "installer/setup/stripped/orvalesk-launcher"));

  ChildProcess hooked_start({LAUNCHER_BINARY}, env(kExitAtStartUp));
  ASSERT_EQ(hooked_start.wait(120s), platform::kTestStepExitCode) << hooked_start.stderr_text();

  test_support::XScreen screen;
  ASSERT_TRUE(screen.open());
  ChildProcess started({launcher.string()}, env(kExitAtStartUp));
  // Its window exists once it holds the single-instance lock.
  ASSERT_TRUE(screen.wait_for(kLauncherTitle, true, 120s, started.pid())) << started.stderr_text();
  ChildProcess second({launcher.string()}, env_);
  EXPECT_EQ(second.wait(60s), 0);
  EXPECT_EQ(second.stderr_text(), "Launcher 已在运行。\n");
  // The tray's icon is written once start-up has passed the step at which a test build ends: a clean end after
  // it means the release launcher went past that step.
  const fs::path tray_icon = home_.runtime_dir() / "cn.orvalesk.launcher" / "tray-icon.png";
  const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(120s);
  while (!fs::exists(tray_icon) && started.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(tray_icon)) << started.stderr_text();
  started.terminate();
  EXPECT_EQ(started.wait(60s), 0) << started.stderr_text();
}

// Compiled out means absent: neither program carries the steps' names nor the variables that steer them.
TEST_F(ReleaseBuild, NeitherProgramCarriesTestStepNames) {
  for (const fs::path& program : {installer(), kReleaseBuild / "launcher/core/orvalesk-launcher"}) {
    const std::string bytes = test_support::read_file(program);
    for (const char* name :
         {"start-up-repaired", "setup-checked", "rollback-intent-written", "LAUNCHER_TEST_", "INSTALLER_TEST_"}) {
      EXPECT_EQ(bytes.find(name), std::string::npos) << program << " carries " << name;
    }
  }
}

}  // namespace
