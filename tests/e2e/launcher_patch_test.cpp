// Update by a direct patch and rollbacks through the real launcher: the simulator (a process of its own,
// with its demonstration catalog) offers the physics lab's next release with a patch made for the patch
// tool that ships beside the launcher; WebKitWebDriver drives the bridge. The registration's install folder
// ends with "/", and the entry program and the uninstaller must stay runnable through every step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::e2e::run_command;
using test_support::WebDriverSession;
namespace fs = std::filesystem;

constexpr const char* kGame = "demo-physics-lab";

bool runnable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

TEST(LauncherPatch, InstallUpdateRollBackTwiceAndUninstall) {
  test_support::TempDir dir;
  const auto apps = dir.path() / "Apps";
  const auto folder = apps / kGame;
  test_support::e2e::SimulatorProcess sim(PLATFORM_SIM_BINARY);
  ASSERT_FALSE(sim.authority().empty());

  auto env = test_support::e2e::launcher_environment(sim.authority());
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(sim.add_device_session(*session));

    const Json authority_args = sim.authority_args(kGame);
    // Downloads a file of a release to its end; its task id, empty when that failed.
    const auto download = [&](const std::string& release, const std::string& resource) {
      Json args = authority_args;
      args["releaseId"] = release;
      args["resourceId"] = resource;
      return test_support::e2e::download_to_end(*session, args);
    };
    const auto check_runnable = [&](const char* step) {
      EXPECT_TRUE(runnable(folder / "bin/physics-lab")) << step;
      EXPECT_TRUE(runnable(folder / "unins000.exe")) << step;
    };

    Json install = authority_args;
    install["taskId"] = download("rel-2024.1", "installer");
    ASSERT_NE(install["taskId"], "");
    install["targetInstallDirectory"] = apps.string();
    const Json installed = run_command(*session, "install_downloaded_package", install);
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    EXPECT_EQ(installed["value"]["installedVersion"], "1.0.0");
    check_runnable("installed");

    std::string answer = "no answer";
    const int current = sim.post("/__sim/releases/current", Json{{"gameId", kGame}, {"releaseId", "rel-2024.2"}}, &answer);
    ASSERT_EQ(current / 100, 2) << answer;
    for (const char* resource : {"patch-from-1.0.0", "files-base-1.0.0", "files-installed"}) {
      ASSERT_NE(download("rel-2024.2", resource), "") << resource;
    }
    Json update = authority_args;
    update["patchResourceId"] = "patch-from-1.0.0";
    const Json updated = run_command(*session, "apply_installed_update", update);
    ASSERT_EQ(updated["ok"], true) << updated.dump();
    EXPECT_EQ(updated["value"]["installedVersion"], "1.1.0");
    EXPECT_EQ(updated["value"]["releaseId"], "rel-2024.2");
    EXPECT_EQ(updated["value"]["rollbackAvailable"], true);
    check_runnable("updated");

    const Json back = run_command(*session, "rollback_installed_update", {{"gameId", kGame}});
    ASSERT_EQ(back["ok"], true) << back.dump();
    EXPECT_EQ(back["value"]["installedVersion"], "1.0.0");
    EXPECT_EQ(back["value"]["rollbackAvailable"], true);
    check_runnable("rolled back");
    const Json forth = run_command(*session, "rollback_installed_update", {{"gameId", kGame}});
    ASSERT_EQ(forth["ok"], true) << forth.dump();
    EXPECT_EQ(forth["value"]["installedVersion"], "1.1.0");
    check_runnable("rolled back again");

    const Json removed = run_command(*session, "uninstall_installed_game", {{"gameId", kGame}});
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_FALSE(fs::exists(folder / "bin/physics-lab"));
    for (const auto& entry : fs::directory_iterator(apps)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".launcher-update-")) << "the work area is removed";
    }

    test_support::e2e::close_launcher(*session);
  }
  EXPECT_TRUE(test_support::e2e::launcher_gone(std::chrono::seconds(60)));
}

}  // namespace
