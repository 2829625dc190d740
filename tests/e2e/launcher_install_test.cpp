// Download, install and uninstall through the real launcher: WebKitWebDriver drives its bridge, the platform
// simulator runs as a process of its own with its demonstration catalog (whose release is built with the
// stand-in setup program), and the test steers it only through its control API.
#include <gtest/gtest.h>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"

namespace {

// Keeping the returned pointer in a namespace-scope constant makes gtest register the secret
// service environment during static initialization, before any test of this binary runs.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::e2e::run_command;
using test_support::e2e::wait_for;
using test_support::WebDriverSession;

constexpr const char* kGame = "demo-physics-lab";

TEST(LauncherInstall, DownloadInstallAndUninstallAgainstTheSimulatorProcess) {
  test_support::TempDir dir;
  const auto registry = dir.path() / "registry";
  const auto apps = dir.path() / "Apps";
  // An empty authority means the simulator process did not come up, and the assertion stops the
  // test before any launcher is started.
  test_support::e2e::SimulatorProcess sim(PLATFORM_SIM_BINARY);
  ASSERT_FALSE(sim.authority().empty());

  auto env = test_support::e2e::launcher_environment(sim.authority());
  // The launcher's registry goes into the temporary directory beside the install target.
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + registry.string());
  {
    // The session lives only inside this block, so its end comes before the check below that the
    // launcher process is gone.
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(sim.add_device_session(*session));

    // The download and install requests both start from these authority fields and each adds only
    // what its own command needs.
    const Json authority_args = sim.authority_args(kGame);
    Json download = authority_args;
    download["releaseId"] = "rel-2024.1";
    download["resourceId"] = "installer";
    const std::string task_id = test_support::e2e::download_to_end(*session, download);
    ASSERT_NE(task_id, "");

    Json install = authority_args;
    install["taskId"] = task_id;
    install["targetInstallDirectory"] = apps.string();
    // run_command answers with an object whose "ok" tells success and whose "value" or "error"
    // carries the outcome.
    const Json installed = run_command(*session, "install_downloaded_package", install);
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    EXPECT_EQ(installed["value"]["gameId"], kGame);
    EXPECT_EQ(installed["value"]["releaseId"], "rel-2024.1");
    EXPECT_EQ(installed["value"]["installedVersion"], "1.0.0");
    // A first install leaves no earlier version to roll back to.
    EXPECT_EQ(installed["value"]["rollbackAvailable"], false);
    EXPECT_TRUE(std::filesystem::is_regular_file(apps / kGame / "bin/physics-lab"));
    // The page collects installation events in window.__e2e.installationStates, and the first one
    // must equal the install command's answer.
    const auto installed_event = wait_for(*session, "return window.__e2e.installationStates[0] ?? null;", std::chrono::seconds(30));
    ASSERT_TRUE(installed_event);
    EXPECT_EQ((*installed_event)["installation"], installed["value"]);

    const Json removed = run_command(*session, "uninstall_installed_game", {{"gameId", kGame}});
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_FALSE(std::filesystem::exists(apps / kGame));
    const auto removed_event = wait_for(*session, "return window.__e2e.installationStates[1] ?? null;", std::chrono::seconds(30));
    ASSERT_TRUE(removed_event);
    // Uninstalling is announced as the same game with a null installation.
    EXPECT_EQ(*removed_event, Json({{"gameId", kGame}, {"installation", nullptr}}));

    // The demonstration game whose installer fails: its error reaches the page as the command's rejection.
    download["gameId"] = "demo-optics-lab";
    // The earlier download request is reused with only its game changed, so release and resource
    // stay the same.
    const std::string task2 = test_support::e2e::download_to_end(*session, download);
    ASSERT_NE(task2, "");
    install["gameId"] = "demo-optics-lab";
    install["taskId"] = task2;
    const Json failed = run_command(*session, "install_downloaded_package", install);
    // The installer's exit code 2 reaches the page inside the rejection's message.
    EXPECT_EQ(failed, Json({{"ok", false}, {"error", {{"code", "LOCAL_OPERATION_FAILED"}, {"message", "Inno 安装器退出码：2"}}}}));

    test_support::e2e::close_launcher(*session);
  }
  EXPECT_TRUE(test_support::e2e::launcher_gone(std::chrono::seconds(60)));
}

}  // namespace
