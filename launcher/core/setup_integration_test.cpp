#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/sha256.hpp"
#include "base/sqlite.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/session_credentials.hpp"
#include "launcher/store/local_database.hpp"
#include "tests/support/database_lock.hpp"
#include "tests/support/dispatch_call.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/waits.hpp"

namespace launcher::core {
namespace {

std::filesystem::path data_dir(const test_support::TempHome& home) {
  return home.data_home() / "cn.orvalesk.launcher";
}

std::vector<std::string> column(store::LocalStore& store, const char* sql) {
  return store.with_connection([&](base::sqlite::Connection& db) {
    std::vector<std::string> values;
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement);
    while (statement && statement->step().value_or(base::sqlite::Step::done) == base::sqlite::Step::row) values.push_back(statement->column_text(0));
    return values;
  });
}

TEST(Setup, FirstStartCreatesFoldersLogAndDatabaseButNoSettingsFile) {
  test_support::TempHome home;
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1'700'000'000));

  EXPECT_EQ(app.native.data_dir, data_dir(home));
  EXPECT_EQ(app.native.settings_path, data_dir(home) / "device-settings.json");
  EXPECT_EQ(app.native.log_dir, home.state_home() / "cn.orvalesk.launcher" / "logs");
  EXPECT_EQ(app.native.updates_dir, data_dir(home) / "updates");
  EXPECT_FALSE(std::filesystem::exists(app.native.settings_path));
  EXPECT_FALSE(std::filesystem::exists(app.native.updates_dir));

  const auto log = test_support::read_file(app.native.log_dir / "launcher.log");
  EXPECT_TRUE(log.ends_with(" launcher started\n")) << log;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(log.front())));

  EXPECT_EQ(column(*app.store, "PRAGMA user_version"), std::vector<std::string>{"9"});
  EXPECT_EQ(column(*app.store, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"download_chunks", "download_tasks", "installations", "launch_records",
                                      "operation_records", "operation_steps", "verified_files"}));
  EXPECT_EQ(app.download.download_dir, data_dir(home) / "downloads");
  EXPECT_EQ(app.download.resource_cache_dir, data_dir(home) / "resources");
  EXPECT_EQ(app.download.patch_tool_path.filename(), "hpatchz");
  ASSERT_TRUE(app.running_games);
  EXPECT_TRUE(app.running_games->ids().empty());
  ASSERT_TRUE(app.registry);
  EXPECT_EQ(app.registry->roots().user, home.data_home() / "registry-hive");
}

TEST(Setup, RecoversInterruptedDownloadsAndLaunches) {
  test_support::TempHome home;
  std::filesystem::create_directories(data_dir(home));
  {
    auto db = store::open_local_database(data_dir(home));
    ASSERT_TRUE(db);
    const std::string hash(64, 'a');
    ASSERT_TRUE(db->exec(
        "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, owner_id, state, total_bytes,"
        " downloaded_bytes, expected_sha256, partial_path, destination_path) VALUES"
        " ('t1', 'u', 'g', 'r', 'a', 'r', 'downloading', 10, 5, '" + hash + "', 'p', 'd'),"
        " ('t2', 'u', 'g', 'r', 'b', 'r', 'queued', 10, 0, '" + hash + "', 'p', 'd');"
        "INSERT INTO launch_records (user_id, game_id, started_at, result) VALUES"
        " ('u', 'g', 100, 'running'), ('u', 'g', 5000, 'running');"
        "INSERT INTO launch_records (user_id, game_id, started_at, exited_at, exit_code, result) VALUES"
        " ('u', 'g', 10, 20, 0, 'completed');"));
  }
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));
  EXPECT_EQ(column(*app.store, "SELECT state FROM download_tasks ORDER BY task_id"),
            (std::vector<std::string>{"paused", "paused"}));
  EXPECT_EQ(column(*app.store, "SELECT result || ':' || exited_at FROM launch_records ORDER BY id"),
            (std::vector<std::string>{"interrupted:1000", "interrupted:5000", "completed:20"}));
}

// A database the launcher cannot use ends the start; the reason reaches launcher.log as well as standard
// error, and the file is left as it was.
TEST(Setup, AnUnusableDatabaseStopsTheStartAndIsLogged) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> make;
    std::string reason;  // empty: any
  };
  const std::vector<Case> cases = {
      {"newer",
       [](const std::filesystem::path& file) {
         auto db = base::sqlite::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
         ASSERT_TRUE(db);
         ASSERT_TRUE(db->exec("CREATE TABLE future (x); PRAGMA user_version = 10;"));
       },
       "local database schema is newer than this Launcher"},
      {"corrupt", [](const std::filesystem::path& file) { test_support::write_file(file, std::string(8192, 'x')); }, ""},
      {"unreadable", [](const std::filesystem::path& file) { std::filesystem::create_directories(file); }, ""},
  };
  for (const auto& c : cases) {
    test_support::TempHome home;
    std::filesystem::create_directories(data_dir(home));
    const auto file = data_dir(home) / "launcher-state.sqlite3";
    c.make(file);
    const auto before = test_support::read_file(file);
    App app;
    auto result = prepare_launcher(app, 1000);
    ASSERT_FALSE(result) << c.what;
    if (!c.reason.empty()) {
      EXPECT_EQ(result.error(), c.reason + "：" + file.string());
    }
    EXPECT_TRUE(result.error().ends_with("：" + file.string())) << c.what << ": " << result.error();
    const auto log = test_support::read_file(app.native.log_dir / "launcher.log");
    EXPECT_TRUE(log.ends_with(" Failed to setup app: " + result.error() + "\n")) << c.what << ": " << log;
    EXPECT_EQ(test_support::read_file(file), before) << c.what;
  }
}

// Before the web view is made: an odd entry in its folders ends the start naming its path, in the log too;
// a folder too full to look over to its end lets the start go on and says so.
TEST(Setup, TheWebViewsFoldersAreLookedOverUpToTheirBound) {
  namespace fs = std::filesystem;
  test_support::TempHome home;
  const auto log_dir = home.state_home() / "logs";
  const auto log = [&] { return test_support::read_file(log_dir / "launcher.log"); };
  EXPECT_TRUE(check_web_view_folders(data_dir(home), log_dir)) << "a first start has none";

  // kWebViewFolderBound entries in all: the folder and the files in it.
  const auto full = data_dir(home) / "webview-cache/full";
  fs::create_directories(full);
  for (std::size_t i = 1; i < kWebViewFolderBound; ++i) test_support::write_file(full / std::to_string(i), "");
  EXPECT_TRUE(check_web_view_folders(data_dir(home), log_dir));
  EXPECT_EQ(log(), "") << "looked over to its end";
  test_support::write_file(full / "one more", "");
  EXPECT_TRUE(check_web_view_folders(data_dir(home), log_dir));
  EXPECT_TRUE(log().ends_with(" the start stopped looking over the web view's folders after 10000 entries\n")) << log();

  // The data folder's "webview" is looked over first.
  const auto shm = data_dir(home) / "webview/localstorage/app_localhost_0.localstorage-shm";
  fs::create_directories(shm.parent_path());
  test_support::place_odd_entry(shm, test_support::OddEntry::fifo);
  const auto refused = check_web_view_folders(data_dir(home), log_dir);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not a regular file：" + shm.string());
  EXPECT_TRUE(log().ends_with(" Failed to setup app: Not a regular file：" + shm.string() + "\n")) << log();
  EXPECT_TRUE(test_support::odd_entry_still_there(shm, test_support::OddEntry::fifo));
}

TEST(Setup, RemovesLegacyMenuEntriesOfAllUsersButNeverTheUsersOwnFiles) {
  test_support::TempHome home;
  test_support::TempDir system;
  const auto local = system.path() / "usr/local/share", shared = system.path() / "usr/share";
  // A data folder inside the home is the user's own, even when the variable lists it among the system's.
  test_support::ScopedEnv dirs("XDG_DATA_DIRS", local.string() + ":relative/share:" + home.data_home().string() +
                                                    ":" + shared.string());
  const std::vector<std::filesystem::path> removed = {
      local / "applications/Quillon Tarnwick.desktop", shared / "applications/Quillon Tarnwick.desktop",
      shared / "applications/Tarnwick Launcher.desktop"};
  const std::vector<std::filesystem::path> kept = {
      home.home() / "Desktop/Quillon Tarnwick.desktop", home.home() / "Desktop/Tarnwick Launcher.desktop",
      home.data_home() / "applications/Quillon Tarnwick.desktop", shared / "applications/Other.desktop"};
  for (const auto& file : removed) test_support::write_file(file, "x");
  for (const auto& file : kept) test_support::write_file(file, "x");
  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000)) << "a missing entry (local's second) is no failure";
  for (const auto& file : removed) EXPECT_FALSE(std::filesystem::exists(file)) << file;
  for (const auto& file : kept) EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

TEST(Setup, AnUnusableDataFolderIsFatal) {
  test_support::TempHome home;
  test_support::write_file(data_dir(home), "a file where the folder belongs");
  App app;
  EXPECT_FALSE(prepare_launcher(app, 1000));
}

// Links planted where the launcher writes its own files are never written through: the log is skipped,
// the icon file is replaced, and a link as the icon's folder means no icon.
TEST(Setup, NeverWritesThroughPlantedLinks) {
  namespace fs = std::filesystem;
  test_support::TempHome home;
  const auto target = home.home() / "target";
  const auto elsewhere = home.home() / "elsewhere";
  test_support::write_file(target, "precious");
  fs::create_directories(elsewhere);
  const auto logs = home.state_home() / "cn.orvalesk.launcher" / "logs";
  fs::create_directories(logs);
  fs::create_symlink(target, logs / "launcher.log");
  const auto icons = home.runtime_dir() / "cn.orvalesk.launcher";
  fs::create_directories(icons);
  fs::create_symlink(target, icons / "tray-icon.png");

  App app;
  ASSERT_TRUE(prepare_launcher(app, 1000));
  app.icon_png = default_window_icon_png();
  const auto icon = write_tray_icon(app);
  ASSERT_TRUE(icon);
  EXPECT_EQ(*icon, icons / "tray-icon.png");
  EXPECT_FALSE(fs::is_symlink(*icon));
  EXPECT_EQ(test_support::read_file(*icon).size(), app.icon_png.size());
  EXPECT_EQ(test_support::read_file(target), "precious");

  fs::remove_all(icons);
  fs::create_directory_symlink(elsewhere, icons);
  EXPECT_FALSE(write_tray_icon(app));
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

namespace fs = std::filesystem;
namespace inst = launcher::installation;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

inst::FilesManifest manifest_of(const std::string& version, const Files& files) {
  inst::FilesManifest manifest{1, version, {}};
  for (const auto& [path, content] : files) manifest.files.push_back({path, content.size(), base::sha256_hex(content)});
  return manifest;
}

void write_files(const fs::path& folder, const Files& files) {
  for (const auto& [path, content] : files) test_support::write_file(folder / path, content);
}

// Every file below `folder`, with its content.
Files read_files(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test_support::read_file(entry.path());
  }
  return files;
}

// What the start finds after an update that ended once the new version was in place: the record names 1.0,
// the install folder holds 2.0, the work area 1.0 with its rollback data, and the switch's note says so.
// Its recovery records 2.0.
struct InterruptedUpdate {
  explicit InterruptedUpdate(const test_support::TempHome& home) : apps(home.home() / "Apps") {
    const Files first = {{"bin/game", "one"}, {"data/level.bin", "level one"}};
    const Files second = {{"bin/game", "two"}, {"data/level.bin", "level two, longer"}};
    const auto install = apps / "game-1";
    write_files(install, second);
    fs::create_directories(data_dir(home));
    auto db = store::open_local_database(data_dir(home));
    EXPECT_TRUE(db);
    store::LocalStore store(std::move(*db));
    services::InstallationRecord old{"game-1", "rel-1", "1.0", install.string(), "bin\\game", "{Game One}", 100, {}};
    old.verified_files = inst::files_manifest_entry_to_verified_file(manifest_of("1.0", first).files);
    EXPECT_TRUE(inst::save_installation_record(store, old));
    auto updated = old;
    updated.release_id = "rel-2";
    updated.installed_version = "2.0";
    auto area = inst::ensure_patch_workspace(install.string(), "game-1");
    EXPECT_TRUE(area);
    write_files(*area / "rollback", first);
    EXPECT_TRUE(inst::write_rollback_metadata(*area / "rollback", old, manifest_of("1.0", first), {}));
    const inst::SwitchIntent intent{inst::SwitchKind::update, inst::rollback_metadata_of(old, manifest_of("1.0", first)),
                                    inst::rollback_metadata_of(updated, manifest_of("2.0", second)), 5000};
    EXPECT_TRUE(inst::write_switch_intent(*area, intent, {}));
    note = *area / inst::kSwitchIntentName;
  }
  fs::path apps;
  fs::path note;
};

// The installation-state events of a launcher whose recovery runs on another thread.
struct EventLog {
  download_engine::EventSink sink() {
    return [this](const std::string& event, const nlohmann::ordered_json& payload) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (event == "installation-state") states.push_back(Json::parse(payload.dump()));
      changed.notify_all();
      return {};
    };
  }
  std::optional<Json> first(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    if (!changed.wait_for(lock, test_support::scaled(limit), [&] { return !states.empty(); })) return std::nullopt;
    return states.front();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> states;
};

// A start as the program makes it: a run time whose blocking pool opens the database, this thread as the UI
// thread, the secrets in memory and the installation-state events recorded.
struct RuntimeStart {
  RuntimeStart() {
    app.runtime = &runtime;
    app.secrets = secrets;
    app.event_sink = events.sink();
  }
  EventLog events;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  shell::AsyncRuntime runtime{1, 4};
  App app;
};

// A start with a run time, whose recovery is held where it begins to read the version until released (at
// the latest when this goes, so that no thread waits forever).
struct HeldStart : RuntimeStart {
  HeldStart() { started = prepare_launcher(app, 1000).has_value() && reached(); }
  ~HeldStart() { release(); }
  fs::path gate() const { return gates.path() / "gate"; }
  bool reached() const {
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(30s);
    while (!fs::exists(gate().string() + ".reached")) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  void release() const { test_support::write_file(gate(), ""); }

  test_support::TempDir gates;
  test_support::ScopedEnv hold{"LAUNCHER_TEST_HOLD_AT", "recovery-reading-version=" + gate().string()};
  bool started = false;
};

// The answer of a command that the dispatcher hands to the run time.
std::future<Json> answer_later(App& app, const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Json>>();
  auto answer = promise->get_future();
  shell::Call call{{name, std::move(args), "main"}, shell::Responder([promise](bool ok, std::string json) {
                     promise->set_value(Json{{"ok", ok}, {"value", Json::parse(json)}});
                   })};
  EXPECT_TRUE(dispatch_ui_command(app, call)) << name;
  return answer;
}

// The start's recovery of a folder switch reads the whole version it keeps: setup returns before it, the
// launcher answers page commands meanwhile and keeps the game busy, and the pages learn the outcome when
// the recovery ends.
TEST(SetupRecovery, ReadsOffTheCallingThreadWithTheGameBusyUntilItEnds) {
  test_support::TempHome home;
  const InterruptedUpdate update(home);
  HeldStart start;
  ASSERT_TRUE(start.started);
  App& app = start.app;

  const auto snapshot = test_support::call_command(app, "get_local_resource_snapshot", {{"userId", "u1"}});
  ASSERT_TRUE(snapshot.ok) << snapshot.text;
  EXPECT_EQ(snapshot.value["installations"][0]["installedVersion"], "1.0") << "the record is not changed yet";
  const Json busy = {{"ok", false},
                     {"value", {{"code", "LOCAL_OPERATION_FAILED"}, {"message", std::string(inst::kGameBusy)}}}};
  for (const char* command : {"rollback_installed_update", "uninstall_installed_game"}) {
    auto answer = answer_later(app, command, {{"gameId", "game-1"}});
    ASSERT_EQ(answer.wait_for(test_support::scaled(30s)), std::future_status::ready) << command;
    EXPECT_EQ(answer.get(), busy) << command;
  }
  EXPECT_TRUE(app.running_games->busy("game-1"));
  EXPECT_FALSE(start.events.first(0ms)) << "no outcome before the recovery ends";

  start.release();
  const auto state = start.events.first(30s);
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["gameId"], "game-1");
  EXPECT_EQ((*state)["installation"]["installedVersion"], "2.0");
  EXPECT_EQ((*state)["installation"]["rollbackAvailable"], true);
  EXPECT_FALSE(app.running_games->busy("game-1")) << "free once the pages hear of it";
  EXPECT_FALSE(fs::exists(update.note));
}

// An orderly exit while the start's recovery reads does not wait for the read, and the recovery then
// switches nothing: the next start finishes the switch.
TEST(SetupRecovery, AnExitDuringTheReadWaitsForNothingAndLeavesTheSwitchToTheNextStart) {
  test_support::TempHome home;
  const InterruptedUpdate update(home);
  const Files before = read_files(update.apps);
  {
    HeldStart start;
    ASSERT_TRUE(start.started);
    auto closed = std::async(std::launch::async, [&] { start.app.switch_gate->close_and_wait(); });
    ASSERT_EQ(closed.wait_for(test_support::scaled(5s)), std::future_status::ready) << "closing waited for the read";

    start.release();
    const auto state = start.events.first(30s);
    ASSERT_TRUE(state);
    EXPECT_EQ((*state)["installation"]["installedVersion"], "1.0");
    EXPECT_EQ(read_files(update.apps), before) << "nothing moved";
  }
  App next;
  ASSERT_TRUE(prepare_launcher(next, 1000));
  auto record = inst::load_installation_record(*next.store, "game-1");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->installed_version, "2.0");
  EXPECT_FALSE(fs::exists(update.note));
}

// The UI thread is the store's interactive thread, though the blocking pool opens the database: with
// another process holding the write lock, a window command gives up after the interactive limit while a
// use on another thread waits on for the lock.
TEST(SetupStore, TheWindowGivesUpAfterTheInteractiveLimitWhileOtherThreadsWaitOn) {
  test_support::TempHome home;
  fs::create_directories(data_dir(home));
  {
    auto db = store::open_local_database(data_dir(home));
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, owner_id, state, total_bytes,"
        " downloaded_bytes, expected_sha256, partial_path, destination_path) VALUES"
        " ('t1', 'u1', 'g', 'r', 'a', 'r', 'cancelled', 10, 0, '" +
        std::string(64, 'a') + "', 'p', 'd')"));
  }
  RuntimeStart start;
  App& app = start.app;
  app.store_waits = {.interactive = 100ms, .background = 20s};
  ASSERT_TRUE(prepare_launcher(app, 1000));

  test_support::DatabaseLock lock(data_dir(home) / "launcher-state.sqlite3");
  auto other_thread = std::async(std::launch::async, [&] {
    return app.store->with_connection(
        [](base::sqlite::Connection& db) { return db.exec("DELETE FROM launch_records"); });
  });
  const auto deleted =
      test_support::call_command(app, "delete_downloaded_package", {{"userId", "u1"}, {"taskId", "t1"}});
  EXPECT_FALSE(deleted.ok);
  EXPECT_EQ(deleted.value["code"], "LOCAL_STATE_UNAVAILABLE") << deleted.text;
  EXPECT_EQ(other_thread.wait_for(0s), std::future_status::timeout) << "the other thread gave up as early";

  lock.release();
  EXPECT_TRUE(other_thread.get());
  EXPECT_TRUE(test_support::call_command(app, "delete_downloaded_package", {{"userId", "u1"}, {"taskId", "t1"}}).ok);
}

// A repair's report reaches launcher.log, where the log export finds it, whether the start makes it (a note
// that cannot be read, set aside) or a recovery on the blocking pool (a switch whose two versions are both
// damaged, which records nothing).
TEST(SetupRepairs, EveryReportReachesTheLog) {
  test_support::TempHome home;
  const InterruptedUpdate update(home);
  fs::resize_file(update.apps / "game-1" / "data/level.bin", 1);
  fs::resize_file(update.note.parent_path() / "rollback" / "data/level.bin", 1);
  const auto note = data_dir(home) / "operation-notes" / "oversized.json";
  test_support::write_file(note, "");
  fs::resize_file(note, (17u << 20));  // past the largest note the launcher writes

  RuntimeStart start;
  ASSERT_TRUE(prepare_launcher(start.app, 1000));
  ASSERT_TRUE(start.events.first(30s)) << "the recovery ended";
  EXPECT_TRUE(fs::exists(update.note)) << "kept for the next start";

  const auto log = test_support::read_file(start.app.native.log_dir / "launcher.log");
  const auto aside = note.string() + ".unreadable";
  const auto too_large = inst::InstallationError::os_errno(EFBIG).text();
  EXPECT_NE(log.find(" the installation of  could not be repaired: " + too_large + "：" + aside), std::string::npos)
      << log;
  EXPECT_NE(log.find(" the installation of game-1 could not be repaired: "), std::string::npos) << log;
}

// The start removes the refresh token on the token commands' lane, so the pages' first delete_refresh_token
// answers without asking the Secret Service again; a later one, one after a save, and one after a removal
// at start that failed ask it.
TEST(SetupRefreshToken, TheStartRemovesItAheadOfThePagesFirstDelete) {
  const auto token_commands = [](App& app, const std::vector<std::pair<std::string, Json>>& calls) {
    std::vector<Json> answers;
    for (const auto& [name, args] : calls) {
      auto answer = answer_later(app, name, args);
      EXPECT_EQ(answer.wait_for(test_support::scaled(30s)), std::future_status::ready) << name;
      answers.push_back(answer.get());
    }
    return answers;
  };
  const Json done = {{"ok", true}, {"value", nullptr}};
  const Json failed = {{"ok", false}, {"value", "无法清除安全会话：down"}};
  const auto target = services::kRefreshTokenTarget;

  {
    test_support::TempHome home;
    RuntimeStart start;
    start.secrets->put(target, "left by the last run");
    ASSERT_TRUE(prepare_launcher(start.app, 1000));
    const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(30s);
    while (start.secrets->entry(target) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(start.secrets->entry(target)) << "removed before any page command";
    start.secrets->fail_with("down");
    EXPECT_EQ(
        token_commands(start.app, {{"delete_refresh_token", Json::object()}, {"delete_refresh_token", Json::object()}}),
        (std::vector<Json>{done, failed}));
  }
  {
    test_support::TempHome home;
    RuntimeStart start;
    ASSERT_TRUE(prepare_launcher(start.app, 1000));
    EXPECT_EQ(token_commands(start.app,
                             {{"save_refresh_token", {{"token", "new"}}}, {"delete_refresh_token", Json::object()}}),
              (std::vector<Json>{done, done}));
    EXPECT_FALSE(start.secrets->entry(target)) << "the saved token is removed";
  }
  {
    test_support::TempHome home;
    RuntimeStart start;
    start.secrets->put(target, "left by the last run");
    start.secrets->set_locked(true);
    ASSERT_TRUE(prepare_launcher(start.app, 1000));
    EXPECT_EQ(token_commands(start.app, {{"delete_refresh_token", Json::object()}})[0]["ok"], false);
    start.secrets->set_locked(false);
    EXPECT_EQ(token_commands(start.app, {{"delete_refresh_token", Json::object()}}), std::vector<Json>{done});
    EXPECT_FALSE(start.secrets->entry(target));
  }
}

}  // namespace
}  // namespace launcher::core
