#include <gtest/gtest.h>

#include <functional>

#include "base/sqlite.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/store/local_database.hpp"
#include "tests/support/temp_home.hpp"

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
      EXPECT_EQ(result.error(), c.reason);
    }
    const auto log = test_support::read_file(app.native.log_dir / "launcher.log");
    EXPECT_TRUE(log.ends_with(" Failed to setup app: " + result.error() + "\n")) << c.what << ": " << log;
    EXPECT_EQ(test_support::read_file(file), before) << c.what;
  }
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

}  // namespace
}  // namespace launcher::core
