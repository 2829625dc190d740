/*
 * Tests the record functions against a real SQLite file holding the launcher's two tables. It
 * checks round trips and whole replacement, saves that fail partway or on a refused file and leave
 * the earlier record untouched, and loads that fail on a column of the wrong type. SetUp gives
 * each test a fresh directory and store.
 */
#include "launcher/installation/installation_record.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/temp_home.hpp"

namespace launcher::installation {
namespace {

using base::sqlite::Connection;
using services::InstallationRecord;
using services::VerifiedFile;

// 64 lowercase hex characters, the only sha256 form the schema's CHECK accepts.
const std::string kA(64, 'a'), kB(64, 'b');

// The two tables as the launcher's schema defines them.
constexpr std::string_view kTables = R"sql(
CREATE TABLE installations (
  game_id TEXT PRIMARY KEY,
  release_id TEXT NOT NULL,
  installed_version TEXT NOT NULL,
  install_location TEXT NOT NULL,
  entry_executable TEXT NOT NULL,
  inno_app_id TEXT NOT NULL,
  verified_at INTEGER NOT NULL
);
CREATE TABLE verified_files (
  game_id TEXT NOT NULL REFERENCES installations(game_id) ON DELETE CASCADE,
  relative_path TEXT NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0),
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64 AND sha256 NOT GLOB '*[^0-9a-f]*'),
  PRIMARY KEY (game_id, relative_path)
);
PRAGMA foreign_keys = ON;
)sql";

class InstallationRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A database file in the test's temporary directory, given both tables before the store takes
    // the connection.
    auto db = Connection::open((dir.path() / "state.sqlite3").string(),
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(kTables));
    store = std::make_shared<store::LocalStore>(std::move(*db));
  }
  // Runs raw SQL on the store's own connection, so triggers, savepoints and damaging updates reach
  // the database the functions under test use.
  void exec(std::string_view sql) {
    auto done = store->with_connection([&](Connection& db) { return db.exec(sql); });
    ASSERT_TRUE(done) << done.error().message;
  }
  std::optional<InstallationRecord> load(std::string_view game_id = "demo") {
    auto loaded = load_installation_record(*store, game_id);
    EXPECT_TRUE(loaded) << loaded.error().text();
    return loaded ? *loaded : std::nullopt;
  }

  test_support::TempDir dir;
  std::shared_ptr<store::LocalStore> store;
  // Paths differ in case and in '.' versus '/' so that the load's byte ordering shows.
  InstallationRecord first{"demo", "rel-1", "1.0.0", "/apps/demo/", "Demo.exe", "{Demo}", 100,
                           {{"b.bin", 2, kA}, {"B.bin", 0, kA}, {"a/z.bin", 7, kB}, {"a.bin", 1, kB}}};
};

TEST_F(InstallationRecordTest, SavesLoadsAndReplacesWhole) {
  EXPECT_EQ(load(), std::nullopt);
  ASSERT_TRUE(save_installation_record(*store, first));
  auto loaded = load();
  ASSERT_TRUE(loaded);
  InstallationRecord expected = first;
  // Files come back in byte order of their paths.
  expected.verified_files = {{"B.bin", 0, kA}, {"a.bin", 1, kB}, {"a/z.bin", 7, kB}, {"b.bin", 2, kA}};
  EXPECT_EQ(*loaded, expected);

  // The second save changes every column and swaps all four files for one new one; loading must
  // return exactly it.
  const InstallationRecord second{"demo", "rel-2", "2.0.0", "/apps/demo2", "bin/Demo.exe", "{Demo2}", 200,
                                  {{"new.bin", 3, kB}}};
  ASSERT_TRUE(save_installation_record(*store, second));
  EXPECT_EQ(load(), second);
  EXPECT_EQ(load("other"), std::nullopt);

  // A record with no files round-trips, and saving another game leaves "demo" as it was.
  const InstallationRecord empty{"other", "r", "1", "/o", "o", "o", 0, {}};
  ASSERT_TRUE(save_installation_record(*store, empty));
  EXPECT_EQ(load("other"), empty);
  EXPECT_EQ(load(), second);
}

TEST_F(InstallationRecordTest, FailedSaveLeavesTheOldRecordWhole) {
  ASSERT_TRUE(save_installation_record(*store, first));
  const auto before = load();
  InstallationRecord next{"demo", "rel-2", "2.0.0", "/apps/other", "x.exe", "{X}", 300,
                          {{"one", 1, kA}, {"two", 2, kA}, {"three", 3, kA}, {"four", 4, kA}}};

  // A statement failing at the third file insert, after the upsert and the delete already ran.
  exec(R"sql(CREATE TEMP TRIGGER fail_third BEFORE INSERT ON verified_files
             WHEN (SELECT count(*) FROM verified_files WHERE game_id = NEW.game_id) = 2
             BEGIN SELECT RAISE(ABORT, 'disk gave up'); END)sql");
  // After the delete, "one" and "two" go in; inserting "three" finds two rows of the game and
  // aborts, so the error text is the trigger's message and the first record must load unchanged.
  auto failed = save_installation_record(*store, next);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, InstallationError::Kind::database);
  EXPECT_EQ(failed.error().text(), "disk gave up");
  EXPECT_EQ(load(), before);
  // Dropped so that the following cases fail only for their own reasons.
  exec("DROP TRIGGER fail_third");

  // A file the schema refuses, and a path that is not in its normal form (refused before any statement).
  struct Case { VerifiedFile file; std::string text; };
  // Uppercase hex fails the sha256 GLOB check and -1 fails size >= 0 during the insert after
  // "first"; the four paths are refused by the normalization check.
  for (const auto& c : {Case{{"ok", 1, std::string(64, 'A')}, "CHECK constraint failed"},
                        Case{{"neg", -1, kA}, "CHECK constraint failed"},
                        Case{{"a//b", 1, kA}, "invalid parameter name: verified file path must be a normalized relative path"},
                        Case{{"a/./b", 1, kA}, "invalid parameter name: verified file path must be a normalized relative path"},
                        Case{{"a/", 1, kA}, "invalid parameter name: verified file path must be a normalized relative path"},
                        Case{{"../a", 1, kA}, "invalid parameter name: verified file path must be a normalized relative path"}}) {
    next.verified_files = {{"first", 1, kA}, c.file};
    auto refused = save_installation_record(*store, next);
    ASSERT_FALSE(refused) << c.file.relative_path;
    EXPECT_EQ(refused.error().kind, InstallationError::Kind::database);
    EXPECT_NE(refused.error().text().find(c.text), std::string::npos) << refused.error().text();
    EXPECT_EQ(load(), before) << c.file.relative_path;
  }
}

TEST_F(InstallationRecordTest, DamagedColumnsFailTheLoad) {
  ASSERT_TRUE(save_installation_record(*store, first));
  // Each value keeps its own type despite the column: 'soon' stays text, 1.5 stays real and x'00'
  // is a blob, so each must fail the load.
  for (const std::string damage : {"UPDATE installations SET verified_at = 'soon'",
                                   "UPDATE verified_files SET size = 1.5 WHERE relative_path = 'a.bin'",
                                   "UPDATE verified_files SET relative_path = x'00' WHERE relative_path = 'a.bin'"}) {
    // The savepoint undoes each damage before the next, so each load meets exactly one damaged
    // column.
    exec("SAVEPOINT damage");
    exec(damage);
    auto loaded = load_installation_record(*store, "demo");
    ASSERT_FALSE(loaded) << damage;
    EXPECT_EQ(loaded.error().kind, InstallationError::Kind::database);
    exec("ROLLBACK TO damage");
    exec("RELEASE damage");
  }
  // The record loads again once every damage is rolled back.
  EXPECT_TRUE(load());
}

}  // namespace
}  // namespace launcher::installation
