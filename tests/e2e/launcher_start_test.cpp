// The real launcher's start: its window and page do not wait for the local database, its commands do, and a
// database it cannot use still ends it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "base/sqlite.hpp"
#include "platform/test_steps.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;

const std::string kAcceleration = "LAUNCHER_HARDWARE_ACCELERATION=never";

fs::path database(const test_support::TempHome& home) {
  return home.data_home() / "cn.orvalesk.launcher" / "launcher-state.sqlite3";
}

// The page's first command, sent as soon as the page has loaded.
constexpr const char* kFirstSnapshot = R"JS(
const snapshot = await window.__LAUNCHER__.invoke("get_local_resource_snapshot", { userId: "u-start" });
return { downloads: snapshot.downloads.map((task) => task.state), launches: snapshot.launches.map((run) => run.result) };
)JS";

// A download and a launch that the last run left under way: the start repairs them after the database has
// opened. Held there, the start shows the sign-in form all the same, and the command the page sent
// meanwhile is answered once the repair is done, with what the repair made of them.
TEST(LauncherStart, ThePageShowsBeforeTheRepairAndItsFirstCommandSeesTheRepairDone) {
  test_support::TempHome home;
  {
    // A first start makes the database and ends once it has set it up.
    ChildProcess first({LAUNCHER_BINARY}, {"LAUNCHER_TEST_EXIT_AT=start-up-repaired", kAcceleration});
    ASSERT_EQ(first.wait(120s), platform::kTestStepExitCode) << first.stderr_text();
    auto db = base::sqlite::Connection::open(database(home).string(), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db);
    const std::string hash(64, 'a');
    ASSERT_TRUE(db->exec(
        "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, owner_id, state, total_bytes,"
        " downloaded_bytes, expected_sha256, partial_path, destination_path) VALUES"
        " ('t1', 'u-start', 'g', 'r', 'a', 'r', 'downloading', 10, 5, '" + hash + "', 'p', 'd');"
        "INSERT INTO launch_records (user_id, game_id, started_at, result) VALUES ('u-start', 'g', 100, 'running');"));
  }
  test_support::write_file(home.home() / "first-snapshot.js", kFirstSnapshot);
  const auto gate = home.home() / "repair-gate";
  ChildProcess launcher({LAUNCHER_BINARY},
                        {"LAUNCHER_TEST_SCRIPT=" + (home.home() / "first-snapshot.js").string(),
                         "LAUNCHER_REPORT_READY=.login-form", "LAUNCHER_TEST_HOLD_AT=start-up-database-opened=" + gate.string(),
                         kAcceleration});

  ASSERT_TRUE(launcher.wait_for_line("page-ready", 120s)) << "no sign-in form while the repair waited: "
                                                           << launcher.stderr_text();
  test_support::write_file(gate, "");
  const auto line = launcher.wait_for_line("test-script-result ", 120s);
  ASSERT_TRUE(line) << launcher.stderr_text();
  const auto out = nlohmann::json::parse(*line, nullptr, false);
  EXPECT_EQ(out["downloads"], nlohmann::json::array({"paused"})) << *line;
  EXPECT_EQ(out["launches"], nlohmann::json::array({"interrupted"})) << *line;
  launcher.terminate();
  EXPECT_EQ(launcher.wait(60s), 0) << launcher.stderr_text();
}

// The database opens after the window shows; a file of a newer launcher still ends the start, with the
// reason.
TEST(LauncherStart, ADatabaseOfANewerLauncherEndsTheStart) {
  test_support::TempHome home;
  fs::create_directories(database(home).parent_path());
  {
    auto db = base::sqlite::Connection::open(database(home).string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE future (x); PRAGMA user_version = 10;"));
  }
  ChildProcess launcher({LAUNCHER_BINARY}, {kAcceleration});
  EXPECT_EQ(launcher.wait(120s), 1);
  EXPECT_NE(launcher.stderr_text().find("Failed to setup app: local database schema is newer than this Launcher：" +
                                        database(home).string() + "\n"),
            std::string::npos)
      << launcher.stderr_text();
}

}  // namespace
