// Update by a direct patch and rollbacks through the real launcher: the simulator (a process of its own,
// with its demonstration catalog) offers the physics lab's next release with a patch made for the patch
// tool that ships beside the launcher; WebKitWebDriver drives the bridge. The registration's install folder
// ends with "/", and the entry program and the uninstaller must stay runnable through every step.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
namespace fs = std::filesystem;

constexpr const char* kGame = "demo-physics-lab";
constexpr const char* kUser = "u-e2e";
constexpr const char* kDevice = "e2e-device";
constexpr const char* kToken = "e2e-access-token";

// Starts `command` with `args` in the page and keeps its outcome in window.__e2e[key] ({ok, value} or
// {ok: false, error}); download-task-state events are kept by task id.
void start(WebDriverSession& session, const std::string& key, const std::string& command, const Json& args) {
  auto started = session.execute_async(R"JS(
    const [key, command, args, done] = arguments;
    const e2e = (window.__e2e ??= { tasks: {} });
    if (!e2e.listening) {
      e2e.listening = true;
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

// Runs `command` to its end; its answer ({ok, value} or {ok: false, error}).
Json run(WebDriverSession& session, const std::string& command, const Json& args) {
  static int calls = 0;
  const std::string key = "call" + std::to_string(++calls);
  start(session, key, command, args);
  return wait_for(session, "return window.__e2e?.['" + key + "'] ?? null;", std::chrono::seconds(120))
      .value_or(Json("no answer"));
}

bool runnable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
}

bool launcher_gone(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::SingleInstanceGuard::acquire("cn.orvalesk.launcher")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(LauncherPatch, InstallUpdateRollBackTwiceAndUninstall) {
  test_support::TempDir dir;
  const auto apps = dir.path() / "Apps";
  const auto folder = apps / kGame;
  test_support::ChildProcess sim({PLATFORM_SIM_BINARY, "--demo"});
  auto listening = sim.wait_for_line("platform-sim listening on ", std::chrono::seconds(60));
  ASSERT_TRUE(listening) << sim.stderr_text();
  const std::string authority = *listening;
  httplib::Client control(authority);

  auto env = test_support::SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + authority);
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    const Json key = run(*session, "get_device_public_key", Json::object());
    ASSERT_EQ(key["ok"], true) << key.dump();
    const Json session_body = {{"accessToken", kToken}, {"userId", kUser}, {"deviceId", kDevice},
                               {"devicePublicKey", key["value"]}};
    auto added = control.Post("/__sim/sessions", session_body.dump(), "application/json");
    ASSERT_TRUE(added && added->status == 204) << (added ? added->body : "no answer");

    const Json authority_args = {{"authorityBaseUrl", authority}, {"accessToken", kToken}, {"deviceId", kDevice},
                                 {"userId", kUser}, {"gameId", kGame}};
    // Downloads a file of a release to its end; its task id, empty when that failed.
    const auto download = [&](const std::string& release, const std::string& resource) -> std::string {
      Json args = authority_args;
      args["releaseId"] = release;
      args["resourceId"] = resource;
      const Json queued = run(*session, "start_download", args);
      EXPECT_EQ(queued["ok"], true) << resource << ": " << queued.dump();
      if (queued["ok"] != true) return {};
      const std::string task = queued["value"]["taskId"];
      const bool completed = wait_for(*session, "return window.__e2e.tasks['" + task +
                                                    "']?.state === 'completed' ? true : null;",
                                      std::chrono::seconds(120))
                                 .has_value();
      EXPECT_TRUE(completed) << resource << " never completed";
      return completed ? task : std::string();
    };
    const auto check_runnable = [&](const char* step) {
      EXPECT_TRUE(runnable(folder / "bin/physics-lab")) << step;
      EXPECT_TRUE(runnable(folder / "unins000.exe")) << step;
    };

    Json install = authority_args;
    install["taskId"] = download("rel-2024.1", "installer");
    ASSERT_NE(install["taskId"], "");
    install["targetInstallDirectory"] = apps.string();
    const Json installed = run(*session, "install_downloaded_package", install);
    ASSERT_EQ(installed["ok"], true) << installed.dump();
    EXPECT_EQ(installed["value"]["installedVersion"], "1.0.0");
    check_runnable("installed");

    auto current = control.Post("/__sim/releases/current", Json{{"gameId", kGame}, {"releaseId", "rel-2024.2"}}.dump(),
                                "application/json");
    ASSERT_TRUE(current && current->status / 100 == 2) << (current ? current->body : "no answer");
    for (const char* resource : {"patch-from-1.0.0", "files-base-1.0.0", "files-installed"}) {
      ASSERT_NE(download("rel-2024.2", resource), "") << resource;
    }
    Json update = authority_args;
    update["patchResourceId"] = "patch-from-1.0.0";
    const Json updated = run(*session, "apply_installed_update", update);
    ASSERT_EQ(updated["ok"], true) << updated.dump();
    EXPECT_EQ(updated["value"]["installedVersion"], "1.1.0");
    EXPECT_EQ(updated["value"]["releaseId"], "rel-2024.2");
    EXPECT_EQ(updated["value"]["rollbackAvailable"], true);
    check_runnable("updated");

    const Json back = run(*session, "rollback_installed_update", {{"gameId", kGame}});
    ASSERT_EQ(back["ok"], true) << back.dump();
    EXPECT_EQ(back["value"]["installedVersion"], "1.0.0");
    EXPECT_EQ(back["value"]["rollbackAvailable"], true);
    check_runnable("rolled back");
    const Json forth = run(*session, "rollback_installed_update", {{"gameId", kGame}});
    ASSERT_EQ(forth["ok"], true) << forth.dump();
    EXPECT_EQ(forth["value"]["installedVersion"], "1.1.0");
    check_runnable("rolled back again");

    const Json removed = run(*session, "uninstall_installed_game", {{"gameId", kGame}});
    ASSERT_EQ(removed["ok"], true) << removed.dump();
    EXPECT_FALSE(fs::exists(folder / "bin/physics-lab"));
    for (const auto& entry : fs::directory_iterator(apps)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".launcher-update-")) << "the work area is removed";
    }

    session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__LAUNCHER__.invoke("close_window", {}).catch(() => {});
      setTimeout(() => done(true), 0);
    )JS");
  }
  EXPECT_TRUE(launcher_gone(std::chrono::seconds(60)));
}

}  // namespace
