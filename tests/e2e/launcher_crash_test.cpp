// Installation operations of the real launcher ended at each of their steps, as a kill there would end them
// (a test build's launcher ends itself at the step its environment names), and the launcher started
// again: the install folder then holds exactly one version, file by file, the local snapshot names that
// version, rollback data describe the version parked beside it, and the next update, rollback or uninstall
// works. The world each step starts from (the launcher's data, the applications and the registry, all in one
// HOME) is made once with the launcher's own modules and copied back before every step.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <thread>

#include "launcher/core/dispatcher.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/store/local_database.hpp"
#include "platform/registry.hpp"
#include "platform/test_steps.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/dispatch_call.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGame = "crash-lab";
constexpr const char* kEntry = "bin/lab";
constexpr const char* kUser = "u-crash";
constexpr const char* kDevice = "crash-device";
constexpr const char* kToken = "crash-token";

// Every regular file below a folder by its SHA-256; anything else is listed as such.
using Tree = std::map<std::string, std::string>;
Tree hash_tree(const fs::path& folder) {
  Tree tree;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto relative = fs::relative(it->path(), folder).string();
    if (it->is_symlink() || (!it->is_regular_file() && !it->is_directory())) tree[relative] = "not a file";
    if (it->is_regular_file() && !it->is_symlink()) {
      tree[relative] = base::sha256_hex(test_support::read_file(it->path()));
    }
  }
  return tree;
}

void copy_world(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path().filename() == "run") continue;  // the runtime folder: locks and sockets
    fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  // The database's shared-memory index belongs to the connection that made it; the next one rebuilds it.
  for (auto it = fs::recursive_directory_iterator(to); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().string().ends_with("-shm")) fs::remove(it->path());
  }
}

inno_standin::InstallerPayload first_payload() {
  inno_standin::InstallerPayload payload;
  payload.app_id = "{Crash Lab}";
  payload.version = "1.0.0";
  payload.files = {{kEntry, "#!/bin/sh\necho 1.0.0\n", 0755},
                   {"data/level.bin", std::string(40'000, 'a'), 0644},
                   {"data/notes.txt", "first", 0644}};
  return payload;
}

// The world: a simulator with two releases of the game (1.1.0 patches 1.0.0), and three saved states of
// the launcher's HOME, each with every download an operation needs.
class World {
 public:
  // Makes the releases and the three saved states; ready() tells whether that worked.
  void make() {
    fs::create_directories(home_.runtime_dir());
    fs::permissions(home_.runtime_dir(), fs::perms::owner_all);
    const auto first = first_payload();
    platform_sim::add_installable_release(sim_, kGame, "rel-1", first, kEntry, 64 << 10);
    const platform_sim::PatchOffer offer{"rel-1"};
    platform_sim::add_patch_release(sim_, kGame, "rel-2", platform_sim::next_version(first, "1.1.0", kEntry),
                                    kEntry, std::span(&offer, 1), 64 << 10);
    sim_.set_current_release(kGame, "rel-1");

    launcher::core::App app;
    ASSERT_TRUE(launcher::core::prepare_launcher(app, 1'700'000'000));
    app.download.patch_tool_path = fs::path(LAUNCHER_BINARY).parent_path() / "hpatchz" / "hpatchz";
    sim_.add_session({kToken, kUser, kDevice, app.device_key->public_key_text().value()});
    download(app, "rel-1", "installer");
    call(app, "install_downloaded_package", task_args("rel-1", "installer"));
    first_ = hash_tree(install_folder());
    sim_.set_current_release(kGame, "rel-2");
    for (const char* file : {"installer", "patch-from-1.0.0", "files-base-1.0.0", "files-installed"}) {
      download(app, "rel-2", file);
    }
    ASSERT_TRUE(app.download.engine->wait_until_idle(30s));
    copy_world(home_.home(), saved("updatable"));
    call(app, "apply_installed_update", update_args());
    second_ = hash_tree(install_folder());
    copy_world(home_.home(), saved("patched"));
    call(app, "rollback_installed_update", {{"gameId", kGame}});
    copy_world(home_.home(), saved("rolled-back"));
    // 1.1.0 from its full installer: its uninstaller's log differs from the one a patch keeps.
    call(app, "install_downloaded_package", install_args());
    installed_second_ = hash_tree(install_folder());
    ready_ = !::testing::Test::HasFailure();
  }

  // Puts the saved state `name` back in place.
  void restore(const std::string& name) {
    for (const auto& entry : fs::directory_iterator(home_.home())) {
      if (entry.path().filename() != "run") fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(saved(name))) {
      fs::copy(entry.path(), home_.home() / entry.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
  }
  bool ready() const { return ready_; }

  fs::path install_folder() const { return home_.home() / "Apps" / kGame; }
  fs::path work_area() const {
    return *launcher::installation::patch_workspace_path(install_folder().string(), kGame);
  }
  const Tree& version(const std::string& name) const { return name == "1.0.0" ? first_ : second_; }
  // The version whose files `tree` holds exactly, or "".
  std::string version_of(const Tree& tree) const {
    if (tree == first_) return "1.0.0";
    return tree == second_ || tree == installed_second_ ? "1.1.0" : "";
  }

  Json authority() const {
    return {{"authorityBaseUrl", sim_.base_url()}, {"accessToken", kToken}, {"deviceId", kDevice}, {"userId", kUser},
            {"gameId", kGame}};
  }
  Json update_args() const {
    Json args = authority();
    args["patchResourceId"] = "patch-from-1.0.0";
    return args;
  }
  Json install_args() const { return task_args("rel-2", "installer"); }

  // The real launcher, running `script` (an async function body) in its page once loaded.
  test_support::ChildProcess start(const std::string& script, std::vector<std::string> env = {}) const {
    test_support::write_file(scripts_.path() / "page.js", script);
    auto all = test_support::SecretServiceSession::child_environment();
    all.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
    all.push_back("LAUNCHER_TEST_SCRIPT=" + (scripts_.path() / "page.js").string());
    all.insert(all.end(), env.begin(), env.end());
    return test_support::ChildProcess({LAUNCHER_BINARY}, all);
  }
  fs::path gate() const { return scripts_.path() / "gate"; }

 private:
  Json task_args(const std::string& release, const std::string& file) const {
    Json args = authority();
    args["taskId"] = launcher::download_engine::download_task_id(kUser, kGame, false, release, file);
    args["targetInstallDirectory"] = (home_.home() / "Apps").string();
    return args;
  }
  void download(launcher::core::App& app, const std::string& release, const std::string& file) {
    Json args = authority();
    args["releaseId"] = release;
    args["resourceId"] = file;
    call(app, "start_download", args);
    ASSERT_TRUE(app.download.engine->wait_until_idle(30s)) << file;
  }
  static void call(launcher::core::App& app, const std::string& command, const Json& args) {
    const auto answer = test_support::call_command(app, command, args);
    ASSERT_TRUE(answer.ok) << command << ": " << answer.text;
  }
  fs::path saved(const std::string& name) const { return store_.path() / name; }

  test_support::TempHome home_;
  test_support::ScopedEnv registry_root_{std::string(platform::kRegistryRootVariable),
                                         (home_.home() / "registry").string()};
  platform_sim::PlatformSim sim_;
  test_support::TempDir store_;
  test_support::TempDir scripts_;
  Tree first_, second_, installed_second_;
  bool ready_ = false;
};

World* world = nullptr;

class LauncherCrash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new World;
    world->make();
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(world != nullptr && world->ready()) << "the world could not be made";
  }
};

const std::string kSnapshot = R"JS(
const b = window.__LAUNCHER__;
const installed = async () => (await b.invoke("get_local_resource_snapshot", { userId: ")JS" + std::string(kUser) +
                              R"JS(" })).installations.find((i) => i.gameId === ")JS" + std::string(kGame) +
                              R"JS(") ?? null;
)JS";

std::string invoke_script(const std::string& command, const Json& args) {
  return kSnapshot + "const before = await installed();\nconst outcome = await b.invoke(\"" + command + "\", " +
         args.dump() + ").then((value) => ({ ok: true }), (error) => ({ ok: false, error }));\n" +
         "return { before, outcome, after: await installed() };";
}

// Ends the launcher through SIGTERM, which closes it in order (exit code 0).
void close(test_support::ChildProcess& launcher) {
  launcher.terminate();
  EXPECT_EQ(launcher.wait(60s), 0) << launcher.stderr_text();
}

// Runs `command` in a launcher that ends at `step`.
void end_at(const std::string& step, const std::string& command, const Json& args) {
  auto launcher = world->start(invoke_script(command, args), {"LAUNCHER_TEST_EXIT_AT=" + step});
  const auto never = launcher.wait_for_line("test-script-result ", 180s);
  EXPECT_FALSE(never) << step << " was never reached: " << *never;
  if (never) return close(launcher);
  EXPECT_EQ(launcher.wait(30s), platform::kTestStepExitCode) << launcher.stderr_text();
}

// The installation as the disk shows it, checked whole: the version in the install folder (every file),
// nothing else there, and rollback data only beside the whole other version. "" when nothing is installed:
// no entry program (an uninstaller leaves what it did not install, such as a file a patch added) and no
// work area.
std::string whole_version_on_disk(const std::string& what) {
  const auto area = world->work_area();
  if (!fs::exists(world->install_folder() / kEntry)) {
    EXPECT_FALSE(fs::exists(area)) << what;
    return "";
  }
  const Tree tree = hash_tree(world->install_folder());
  const std::string version = world->version_of(tree);
  EXPECT_NE(version, "") << what << ": the install folder holds neither version whole: " << Json(tree).dump();
  const auto data = area / "rollback" / launcher::installation::kRollbackMetadataName;
  if (fs::exists(data)) {
    Tree parked = hash_tree(area / "rollback");
    parked.erase(data.filename().string());
    EXPECT_EQ(parked, world->version(version == "1.0.0" ? "1.1.0" : "1.0.0")) << what << ": the parked version";
  }
  return version;
}

// Checks what a launcher started again after a step shows (`view`) against the disk.
void expect_view_matches_disk(const std::string& what, const Json& view, const std::string& on_disk, bool parked) {
  EXPECT_EQ(view.is_null() ? "" : view["installedVersion"].get<std::string>(), on_disk) << what << ": " << view;
  if (!view.is_null()) {
    EXPECT_EQ(view["rollbackAvailable"], parked) << what;
  }
}

bool rollback_data_on_disk() {
  return fs::exists(world->work_area() / "rollback" / launcher::installation::kRollbackMetadataName);
}

// Checks the outcome of the operation run after a restart: it worked and the disk holds what it reports.
void expect_operation_worked(const std::string& what, const Json& result) {
  EXPECT_EQ(result["outcome"]["ok"], true) << what << ": " << result;
  EXPECT_NE(result["after"], result["before"]) << what;
  const std::string after = whole_version_on_disk(what);
  EXPECT_EQ(result["after"].is_null() ? "" : result["after"]["installedVersion"].get<std::string>(), after) << what;
}

// Starts the launcher again after `step`. It shows the installation and flips its version (a rollback where
// one waits, else the update), held before that operation changes anything, while the disk is checked
// against what it showed.
void restart_and_flip(const std::string& step) {
  fs::remove(world->gate());
  fs::remove(world->gate().string() + ".reached");
  auto launcher = world->start(kSnapshot + R"JS(
const before = await installed();
const op = !before ? null : before.rollbackAvailable ? ["rollback_installed_update", { gameId: before.gameId }]
                                                    : ["apply_installed_update", )JS" + world->update_args().dump() + R"JS(];
const outcome = op && await b.invoke(op[0], op[1]).then(() => ({ ok: true }), (error) => ({ ok: false, error }));
return { before, op: op && op[0], outcome, after: await installed() };
)JS",
                               {"LAUNCHER_TEST_HOLD_AT=update-intent-written,rollback-intent-written=" +
                                world->gate().string()});
  const auto deadline = std::chrono::steady_clock::now() + 180s;
  while (!fs::exists(world->gate().string() + ".reached") && launcher.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string on_disk = whole_version_on_disk(step + ", after the restart");
  const bool parked = rollback_data_on_disk();
  test_support::write_file(world->gate(), "");
  const auto done = launcher.wait_for_line("test-script-result ", 180s);
  ASSERT_TRUE(done) << step << ": " << launcher.stderr_text();
  const Json result = Json::parse(*done);
  expect_view_matches_disk(step + ", after the restart", result["before"], on_disk, parked);
  ASSERT_FALSE(result["before"].is_null()) << step;
  expect_operation_worked(step + ", then " + result["op"].get<std::string>(), result);
  close(launcher);
}

// Starts the launcher again after `step` and checks what it shows; then, when it shows an installation,
// uninstalls it in a third start.
void restart_and_uninstall(const std::string& step) {
  auto launcher = world->start(kSnapshot + "return await installed();");
  const auto shown = launcher.wait_for_line("test-script-result ", 180s);
  ASSERT_TRUE(shown) << step << ": " << launcher.stderr_text();
  const Json view = Json::parse(*shown);
  const std::string on_disk = whole_version_on_disk(step + ", after the restart");
  expect_view_matches_disk(step + ", after the restart", view, on_disk, rollback_data_on_disk());
  close(launcher);
  if (view.is_null()) return;
  auto again = world->start(invoke_script("uninstall_installed_game", {{"gameId", kGame}}));
  const auto done = again.wait_for_line("test-script-result ", 180s);
  ASSERT_TRUE(done) << step << ": " << again.stderr_text();
  expect_operation_worked(step + ", then the uninstall", Json::parse(*done));
  close(again);
}

TEST_F(LauncherCrash, AnUpdateEndedAtAnyStep) {
  for (const char* step : {"update-intent-written", "update-old-parked", "update-metadata-written",
                           "update-new-in-place", "update-record-saved"}) {
    world->restore("updatable");
    end_at(step, "apply_installed_update", world->update_args());
    restart_and_flip(step);
  }
}

TEST_F(LauncherCrash, ARollbackEndedAtAnyStep) {
  for (const char* step : {"rollback-intent-written", "rollback-current-parked", "rollback-old-in-place",
                           "rollback-old-metadata-removed", "rollback-current-metadata-written",
                           "rollback-current-in-rollback", "rollback-record-saved"}) {
    world->restore("patched");
    end_at(step, "rollback_installed_update", {{"gameId", kGame}});
    restart_and_flip(step);
  }
}

TEST_F(LauncherCrash, AnUninstallEndedAtAnyStep) {
  for (const char* step : {"uninstall-uninstaller-ended", "work-area-emptying", "uninstall-work-area-removed",
                           "uninstall-record-deleted"}) {
    world->restore("patched");
    end_at(step, "uninstall_installed_game", {{"gameId", kGame}});
    restart_and_uninstall(step);
    EXPECT_FALSE(fs::exists(world->work_area())) << step << ": nothing of the installation is left";
  }
}

TEST_F(LauncherCrash, AnInstallOverAnEarlierOneEndedAtAnyStep) {
  for (const char* step : {"install-work-area-removed", "install-installer-ended"}) {
    world->restore("rolled-back");
    end_at(step, "install_downloaded_package", world->install_args());
    restart_and_uninstall(step);
  }
}

// SIGTERM, SIGINT and SIGHUP close the launcher in order: a folder switch under way ends first.
TEST_F(LauncherCrash, ASignalWaitsForTheSwitchUnderWay) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    world->restore("updatable");
    fs::remove(world->gate());
    fs::remove(world->gate().string() + ".reached");
    auto launcher = world->start(invoke_script("apply_installed_update", world->update_args()),
                                 {"LAUNCHER_TEST_HOLD_AT=update-old-parked=" + world->gate().string()});
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(world->gate().string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(world->gate().string() + ".reached")) << signal;
    ::kill(launcher.pid(), signal);
    // A launcher that did not wait would be gone well within this time.
    EXPECT_FALSE(launcher.wait(500ms).has_value()) << signal << ": ended during the switch";
    test_support::write_file(world->gate(), "");
    EXPECT_EQ(launcher.wait(60s), 0) << signal;
    EXPECT_EQ(whole_version_on_disk("after the signal"), "1.1.0") << signal;
    EXPECT_FALSE(fs::exists(world->work_area() / ".launcher-switch.json")) << signal << ": the switch ended whole";
  }
}

}  // namespace
