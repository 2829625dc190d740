// Download, install and uninstall through the real launcher: WebKitWebDriver drives its bridge, the platform
// simulator runs as a process of its own with its demonstration catalog (whose release is built with the
// stand-in setup program), and the test steers it only through its control API.
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

#include "platform/single_instance.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/webdriver.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::WebDriverSession;

constexpr const char* kGame = "demo-physics-lab";
constexpr const char* kUser = "u-e2e";
constexpr const char* kDevice = "e2e-device";
constexpr const char* kToken = "e2e-access-token";

// Starts `command` with `args` in the page and keeps its outcome in window.__e2e[key] ({ok, value} or
// {ok: false, error}); installation-state events are kept in window.__e2e.installationStates.
void start(WebDriverSession& session, const std::string& key, const std::string& command, const Json& args) {
  auto started = session.execute_async(R"JS(
    const [key, command, args, done] = arguments;
    const e2e = (window.__e2e ??= { installationStates: [], tasks: {} });
    if (!e2e.listening) {
      e2e.listening = true;
      window.__LAUNCHER__.listen("installation-state", (payload) => e2e.installationStates.push(payload));
      window.__LAUNCHER__.listen("download-task-state", (payload) => { e2e.tasks[payload.task.taskId] = payload.task; });
    }
    delete e2e[key];
    window.__LAUNCHER__.invoke(command, args).then((value) => { e2e[key] = { ok: true, value }; },
                                                   (error) => { e2e[key] = { ok: false, error }; });
    done(true);
  )JS",
                                       Json::array({key, command, args}));
  ASSERT_TRUE(started) << session.last_error();
}

// Runs `probe` (a script body whose value is returned) until it gives something other than null.
std::optional<Json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string script = "const done = arguments[arguments.length - 1];\ntry { done((() => {" + probe +
                             "})()); } catch (error) { done(null); }";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = session.execute_async(script);
    if (value && !value->is_null()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

std::optional<Json> outcome(WebDriverSession& session, const std::string& key, std::chrono::seconds limit) {
  return wait_for(session, "return window.__e2e?.['" + key + "'] ?? null;", limit);
}

bool launcher_gone(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::SingleInstanceGuard::acquire("cn.orvalesk.launcher")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(LauncherInstall, DownloadInstallAndUninstallAgainstTheSimulatorProcess) {
  test_support::TempDir dir;
  const auto registry = dir.path() / "registry";
  const auto apps = dir.path() / "Apps";
  test_support::ChildProcess sim({PLATFORM_SIM_BINARY, "--demo"});
  // Without --port it listens on a free port and says which.
  auto listening = sim.wait_for_line("platform-sim listening on ", std::chrono::seconds(60));
  ASSERT_TRUE(listening) << sim.stderr_text();
  const std::string authority = *listening;
  httplib::Client control(authority);

  auto env = test_support::SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + authority);
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + registry.string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    start(*session, "key", "get_device_public_key", Json::object());
    const auto key = outcome(*session, "key", std::chrono::seconds(60));
    ASSERT_TRUE(key && (*key)["ok"] == true) << (key ? key->dump() : "no answer");
    const Json session_body = {{"accessToken", kToken}, {"userId", kUser}, {"deviceId", kDevice},
                               {"devicePublicKey", (*key)["value"]}};
    auto added = control.Post("/__sim/sessions", session_body.dump(), "application/json");
    ASSERT_TRUE(added && added->status == 204) << (added ? added->body : "no answer");

    const Json authority_args = {{"authorityBaseUrl", authority}, {"accessToken", kToken}, {"deviceId", kDevice},
                                 {"userId", kUser}, {"gameId", kGame}};
    Json download = authority_args;
    download["releaseId"] = "rel-2024.1";
    download["resourceId"] = "installer";
    start(*session, "download", "start_download", download);
    const auto queued = outcome(*session, "download", std::chrono::seconds(60));
    ASSERT_TRUE(queued && (*queued)["ok"] == true) << (queued ? queued->dump() : "no answer");
    const std::string task_id = (*queued)["value"]["taskId"];
    ASSERT_TRUE(wait_for(*session, "return window.__e2e.tasks['" + task_id + "']?.state === 'completed' ? true : null;",
                         std::chrono::seconds(120)))
        << "the download never completed";

    Json install = authority_args;
    install["taskId"] = task_id;
    install["targetInstallDirectory"] = apps.string();
    start(*session, "install", "install_downloaded_package", install);
    const auto installed = outcome(*session, "install", std::chrono::seconds(120));
    ASSERT_TRUE(installed && (*installed)["ok"] == true) << (installed ? installed->dump() : "no answer");
    EXPECT_EQ((*installed)["value"]["gameId"], kGame);
    EXPECT_EQ((*installed)["value"]["releaseId"], "rel-2024.1");
    EXPECT_EQ((*installed)["value"]["installedVersion"], "1.0.0");
    EXPECT_EQ((*installed)["value"]["rollbackAvailable"], false);
    EXPECT_TRUE(std::filesystem::is_regular_file(apps / kGame / "bin/physics-lab"));
    const auto installed_event = wait_for(*session, "return window.__e2e.installationStates[0] ?? null;", std::chrono::seconds(30));
    ASSERT_TRUE(installed_event);
    EXPECT_EQ((*installed_event)["installation"], (*installed)["value"]);

    start(*session, "uninstall", "uninstall_installed_game", {{"gameId", kGame}});
    const auto removed = outcome(*session, "uninstall", std::chrono::seconds(120));
    ASSERT_TRUE(removed && (*removed)["ok"] == true) << (removed ? removed->dump() : "no answer");
    EXPECT_FALSE(std::filesystem::exists(apps / kGame));
    const auto removed_event = wait_for(*session, "return window.__e2e.installationStates[1] ?? null;", std::chrono::seconds(30));
    ASSERT_TRUE(removed_event);
    EXPECT_EQ(*removed_event, Json({{"gameId", kGame}, {"installation", nullptr}}));

    // The demonstration game whose installer fails: its error reaches the page as the command's rejection.
    download["gameId"] = "demo-optics-lab";
    start(*session, "download2", "start_download", download);
    const auto queued2 = outcome(*session, "download2", std::chrono::seconds(60));
    ASSERT_TRUE(queued2 && (*queued2)["ok"] == true) << (queued2 ? queued2->dump() : "no answer");
    const std::string task2 = (*queued2)["value"]["taskId"];
    ASSERT_TRUE(wait_for(*session, "return window.__e2e.tasks['" + task2 + "']?.state === 'completed' ? true : null;",
                         std::chrono::seconds(120)));
    install["gameId"] = "demo-optics-lab";
    install["taskId"] = task2;
    start(*session, "install2", "install_downloaded_package", install);
    const auto failed = outcome(*session, "install2", std::chrono::seconds(120));
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, Json({{"ok", false}, {"error", {{"code", "LOCAL_OPERATION_FAILED"}, {"message", "Inno 安装器退出码：2"}}}}));

    session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__LAUNCHER__.invoke("close_window", {}).catch(() => {});
      setTimeout(() => done(true), 0);
    )JS");
  }
  EXPECT_TRUE(launcher_gone(std::chrono::seconds(60)));
}

}  // namespace
