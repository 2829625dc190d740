/*
 * Tests the local database against real files in a temporary folder. It covers the schema after a
 * fresh open, refusal of newer or damaged files and of odd entries at the database's names,
 * resumption after a failed migration step, data carried through particular steps, table
 * constraints, and the start-up repairs. The fixture's seed() opens a plain connection of its own,
 * migrates it to a chosen version and runs given SQL, so a test can build a file as an older
 * launcher would have left it before calling open_local_database. rows() and single() turn query
 * results into '|'-joined text, so whole tables compare as string vectors.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "launcher/store/local_database.hpp"
#include "platform/regular_file.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::store {
namespace {

using base::sqlite::Connection;

// A 64-character lowercase hex text that passes every hash CHECK in the schema.
const std::string kHash(64, 'a');

// Each row as its columns joined by '|', NULL written as "NULL".
std::vector<std::string> rows(Connection& db, std::string_view sql) {
  // A failed prepare is recorded as a test failure and yields no rows.
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
  std::vector<std::string> result;
  if (!statement) return result;
  // A step error ends the loop just as "done" does.
  while (statement->step().value_or(base::sqlite::Step::done) == base::sqlite::Step::row) {
    std::string row;
    for (int i = 0; i < statement->column_count(); ++i) {
      if (i > 0) row += '|';
      row += statement->column_is_null(i) ? "NULL" : statement->column_text(i);
    }
    result.push_back(std::move(row));
  }
  return result;
}

std::string single(Connection& db, std::string_view sql) {
  auto all = rows(db, sql);
  // Any other row count becomes "<n rows>", so a mismatch shows the count.
  return all.size() == 1 ? all[0] : "<" + std::to_string(all.size()) + " rows>";
}

std::vector<std::string> schema_objects(Connection& db) {
  // Leaves out SQLite's own objects, such as the automatic indexes behind primary keys and UNIQUE
  // constraints.
  return rows(db, "SELECT type, name, tbl_name FROM sqlite_master WHERE name NOT GLOB 'sqlite_*' ORDER BY type, name");
}

// A task row. Before version 8 the table has no owner_id that must be set (version 7 adds it nullable,
// version 8 makes it required), so `legacy` rows leave scope and owner_id out.
std::string insert_task(std::string_view task_id, std::string_view release_id, std::string_view state = "queued",
                        bool legacy = false) {
  const std::string id(task_id), release(release_id);
  // Every task has user u1, game g1 and resource r1, 100 total and 10 downloaded bytes, and
  // timestamps 11 and 22. A non-legacy row sets owner_id to its release, as version 7 does for
  // older rows.
  return "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, state, total_bytes, "
         "downloaded_bytes, expected_sha256, partial_path, destination_path, created_at, updated_at" +
         std::string(legacy ? "" : ", owner_id") + ") VALUES ('" + id + "', 'u1', 'g1', '" + release + "', 'r1', '" +
         std::string(state) + "', 100, 10, '" + kHash + "', '/p/" + id + "', '/d/" + id + "', 11, 22" +
         (legacy ? "" : ", '" + release + "'") + ");";
}

std::string insert_legacy_task(std::string_view task_id, std::string_view release_id,
                               std::string_view state = "queued") {
  return insert_task(task_id, release_id, state, true);
}

std::string insert_chunk(std::string_view task_id, int index, std::string_view hash) {
  // Each piece covers bytes 0 to 9; completed is left at its default of 0.
  return "INSERT INTO download_chunks (task_id, chunk_index, start_byte, end_byte, expected_sha256) VALUES ('" +
         std::string(task_id) + "', " + std::to_string(index) + ", 0, 9, '" + std::string(hash) + "');";
}

class LocalDatabase : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_.path() / kLocalDatabaseFileName; }

  // A connection of our own to the file, brought to `version` by the same migration steps.
  Connection seed(int version, std::string_view sql = {}) {
    // Unlike open_local_database, this connection sets neither a busy timeout nor the write-ahead
    // log; it switches on only foreign keys.
    auto db = Connection::open(file().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(db) << db.error().message;
    EXPECT_TRUE(db->exec("PRAGMA foreign_keys = 1"));
    // Version 0 runs no step, so seed(0) only opens the file, creating it if needed.
    auto migrated = migrate_local_database(*db, version);
    EXPECT_TRUE(migrated) << migrated.error().message;
    auto seeded = db->exec(sql);
    EXPECT_TRUE(seeded) << seeded.error().message;
    return std::move(*db);
  }

  Connection open() {
    auto db = open_local_database(dir_.path());
    EXPECT_TRUE(db) << db.error().message;
    // After recording the failure, falls back to seed(0) so the test can go on with some
    // connection.
    return db ? std::move(*db) : seed(0);
  }

  test_support::TempDir dir_;
};

TEST_F(LocalDatabase, NewFileEndsAtTheCurrentSchema) {
  auto db = open();
  EXPECT_EQ(single(db, "PRAGMA user_version"), "9");
  EXPECT_EQ(single(db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(single(db, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(single(db, "PRAGMA journal_mode"), "wal");
  // SQLite reports FULL as 2.
  EXPECT_EQ(single(db, "PRAGMA synchronous"), "2") << "FULL";
  // Sorted by type and then name: two indexes, then the seven tables.
  EXPECT_EQ(schema_objects(db), (std::vector<std::string>{
                                    "index|download_tasks_scoped_identity|download_tasks",
                                    "index|operation_records_user_game_time|operation_records",
                                    "table|download_chunks|download_chunks",
                                    "table|download_tasks|download_tasks",
                                    "table|installations|installations",
                                    "table|launch_records|launch_records",
                                    "table|operation_records|operation_records",
                                    "table|operation_steps|operation_steps",
                                    "table|verified_files|verified_files",
                                }));

  struct Case {
    std::string_view table, columns;
  };
  for (auto c : {
           Case{"download_tasks",
                "task_id,user_id,game_id,release_id,resource_id,scope,owner_id,state,total_bytes,downloaded_bytes,"
                "expected_sha256,partial_path,destination_path,created_at,updated_at"},
           Case{"download_chunks", "task_id,chunk_index,start_byte,end_byte,expected_sha256,completed"},
           Case{"installations",
                "game_id,release_id,installed_version,install_location,entry_executable,inno_app_id,verified_at"},
           Case{"verified_files", "game_id,relative_path,size,sha256"},
           Case{"launch_records", "id,user_id,game_id,started_at,exited_at,exit_code,result"},
           Case{"operation_records",
                "id,user_id,game_id,experiment_id,event_id,session_id,occurred_at,result,note,created_at,score,"
                "summary,remark"},
           Case{"operation_steps", "id,operation_id,step_index,name,result,note,occurred_at,score,is_correct"},
       }) {
    // Columns in cid order. Columns added by ALTER come last, so score, summary and remark follow
    // created_at.
    EXPECT_EQ(single(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('" +
                             std::string(c.table) + "') ORDER BY cid)"),
              c.columns);
  }
  EXPECT_EQ(rows(db, "SELECT name FROM pragma_index_info('download_tasks_scoped_identity') ORDER BY seqno"),
            (std::vector<std::string>{"user_id", "game_id", "scope", "owner_id", "resource_id"}));

  // A second open finds nothing to do.
  auto again = open_local_database(dir_.path());
  ASSERT_TRUE(again) << again.error().message;
  // The second open leaves the schema objects as they were.
  EXPECT_EQ(schema_objects(*again), schema_objects(db));
}

TEST_F(LocalDatabase, RefusesANewerSchemaWithoutChangingTheFile) {
  // 10 is one past the current version and 2147483647 is the largest int; both must be refused.
  for (int version : {10, 2147483647}) {
    {
      // The inner scope closes the seeding connection before the file's bytes are read.
      auto db = seed(0, "CREATE TABLE future (v); INSERT INTO future VALUES (1); PRAGMA user_version = " +
                            std::to_string(version));
    }
    const std::string before = test_support::read_file(file());
    ASSERT_FALSE(before.empty());

    auto result = open_local_database(dir_.path());
    ASSERT_FALSE(result);
    // The message, a full-width colon, then the database path.
    EXPECT_EQ(result.error().message, "local database schema is newer than this Launcher：" + file().string());
    EXPECT_EQ(test_support::read_file(file()), before) << version;
    // The refusal comes before the journal mode is switched, and no rollback journal is left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(file().string() + "-journal"));
    // Each round starts from a new file.
    std::filesystem::remove(file());
  }
}

TEST_F(LocalDatabase, OpenFailuresAreReported) {
  { auto db = seed(0, "PRAGMA user_version = -1"); }
  auto negative = open_local_database(dir_.path());
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().message, kSchemaNewerMessage);

  auto missing_folder = open_local_database(dir_.path() / "missing");
  ASSERT_FALSE(missing_folder);
  // SQLite cannot create a file in a missing folder. Masking with 0xff turns the extended code
  // into its primary code.
  EXPECT_EQ(missing_folder.error().sqlite_code & 0xff, SQLITE_CANTOPEN);

  // 4096 bytes of text have no SQLite header, so SQLite rejects the file as not a database.
  test_support::write_file(dir_.path() / "text" / kLocalDatabaseFileName, std::string(4096, 'x'));
  auto not_a_database = open_local_database(dir_.path() / "text");
  ASSERT_FALSE(not_a_database);
  EXPECT_EQ(not_a_database.error().sqlite_code, SQLITE_NOTADB);

  // Byte 0xff alone is not valid UTF-8. The path is refused before SQLite opens anything, so no
  // file appears.
  const auto not_utf8 = dir_.path() / "\xff";
  std::filesystem::create_directory(not_utf8);
  EXPECT_FALSE(open_local_database(not_utf8));
  EXPECT_FALSE(std::filesystem::exists(not_utf8 / kLocalDatabaseFileName));
}

// SQLite would wait for ever to open a FIFO at the journal's name, and take a link to /dev/zero for an empty
// database: anything but a regular file at the database's name or at one SQLite keeps beside it is refused
// at once, naming it, and left where it is.
TEST(LocalDatabaseFiles, AnOddEntryAtAnyOfTheDatabasesNamesIsRefusedAtOnce) {
  using namespace std::chrono_literals;
  using test_support::OddEntry;
  // The database's own name and the three names SQLite may use beside it.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    for (const auto kind : test_support::kOddEntries) {
      const std::string what = std::string(suffix) + " " + std::string(odd_entry_name(kind));
      test_support::TempDir dir;
      const auto database = dir.path() / kLocalDatabaseFileName;
      // For a side file, the database is created first, so only the side entry is odd.
      if (*suffix != '\0') {
        ASSERT_TRUE(open_local_database(dir.path())) << what;
      }
      const auto odd = database.string() + suffix;
      test_support::place_odd_entry(odd, kind);
      const test_support::WithoutDacOverride as_a_user;
      // Bounds the call at ten seconds, so a hang fails the test instead of blocking it; an empty
      // string means the open succeeded.
      const auto opened = test_support::answer_within(10s, [folder = dir.path()] {
        auto db = open_local_database(folder);
        return db ? std::string() : db.error().message;
      });
      ASSERT_TRUE(opened) << what << ": no answer";
      // The refusal names the odd entry itself, not the database.
      EXPECT_EQ(*opened, test_support::door_refusal_text(kind, false) + "：" + odd) << what;
      // The odd entry is left where it is.
      EXPECT_TRUE(test_support::odd_entry_still_there(odd, kind)) << what;
    }
  }
}

TEST_F(LocalDatabase, FailedStepKeepsTheEarlierVersionAndTheNextOpenResumes) {
  struct Case {
    const char* name;
    int version;
    std::string seed_sql, fix_sql;
    int code;
  };
  // t1 gets an owner and a piece while t2 keeps a NULL owner. Version 8's copy into NOT NULL
  // owner_id therefore fails, and its renames are rolled back with it.
  const Case cases[] = {
      // A version-7 launcher could leave owner_id NULL; version 8's NOT NULL copy refuses it.
      {"null owner", 7,
       insert_legacy_task("t1", "rel1") + insert_chunk("t1", 0, kHash) + insert_legacy_task("t2", "rel2") +
           "UPDATE download_tasks SET owner_id = release_id WHERE task_id = 't1';",
       "UPDATE download_tasks SET owner_id = release_id", SQLITE_CONSTRAINT_NOTNULL},
      // Version 4 renames into a name that is already taken.
      {"name taken", 3,
       "CREATE TABLE launch_records_v3 (x); INSERT INTO launch_records VALUES (1, 'u1', 'g1', 10, 20, 0);",
       "DROP TABLE launch_records_v3", SQLITE_ERROR},
  };
  // The schema SQL plus every row of the three tables, each row prefixed with its table.
  auto snapshot = [](Connection& db) {
    auto all = rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    for (auto table : {"download_tasks", "download_chunks", "launch_records"}) {
      for (auto& row : rows(db, "SELECT * FROM " + std::string(table))) all.push_back(table + ("|" + row));
    }
    return all;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    std::vector<std::string> before;
    {
      auto db = seed(c.version, c.seed_sql);
      before = snapshot(db);
    }

    // The open runs from c.version + 1, and the failing step rolls back in its own transaction.
    auto failed = open_local_database(dir_.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().sqlite_code, c.code) << failed.error().message;
    {
      auto db = seed(0);  // only looks: version 0 runs no step
      // The version is unchanged, so the failed step's user_version write was rolled back too.
      EXPECT_EQ(single(db, "PRAGMA user_version"), std::to_string(c.version));
      EXPECT_EQ(snapshot(db), before);
      // Once the fix is applied, the next open resumes at the failed step and reaches version 9.
      ASSERT_TRUE(db.exec(c.fix_sql));
    }
    auto resumed = open_local_database(dir_.path());
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(single(*resumed, "PRAGMA user_version"), "9");
  }
}

TEST_F(LocalDatabase, OlderLaunchRecordsTakeTheirResultFromTheExitCode) {
  {
    // The returned connection is dropped at once, which closes the file before open().
    seed(3,
         "INSERT INTO launch_records VALUES (5, 'u1', 'g1', 100, 160, 0);"
         "INSERT INTO launch_records VALUES (9, 'u1', 'g2', 200, 200, 3);"
         "INSERT INTO launch_records VALUES (12, 'u2', 'g1', 300, 301, NULL);");
  }
  auto db = open();
  // Exit codes 0, 3 and NULL give completed, failed and failed: NULL = 0 is not true, so NULL
  // takes the ELSE branch.
  EXPECT_EQ(rows(db, "SELECT * FROM launch_records ORDER BY id"), (std::vector<std::string>{
                                                                      "5|u1|g1|100|160|0|completed",
                                                                      "9|u1|g2|200|200|3|failed",
                                                                      "12|u2|g1|300|301|NULL|failed",
                                                                  }));
  // An exit before the start is refused by the table CHECK.
  EXPECT_FALSE(
      db.exec("INSERT INTO launch_records (user_id, game_id, started_at, exited_at, result) "
              "VALUES ('u', 'g', 10, 9, 'completed')"));
  // A running record may have no exit time.
  EXPECT_TRUE(
      db.exec("INSERT INTO launch_records (user_id, game_id, started_at, result) "
              "VALUES ('u', 'g', 10, 'running')"));
}

TEST_F(LocalDatabase, ExistingTasksBecomeReleaseTasksOwnedByTheirRelease) {
  const std::string tasks =
      "SELECT task_id, release_id, scope, owner_id, state, total_bytes, downloaded_bytes, "
      "partial_path, destination_path, created_at, updated_at FROM download_tasks ORDER BY task_id";
  const std::vector<std::string> expected{
      "t1|rel1|release|rel1|queued|100|10|/p/t1|/d/t1|11|22",
      "t2|rel2|release|rel2|paused|100|10|/p/t2|/d/t2|11|22",
  };
  {
    auto db = seed(6, insert_legacy_task("t1", "rel1") + insert_legacy_task("t2", "rel2", "paused") +
                          insert_chunk("t1", 0, kHash) + insert_chunk("t1", 1, kHash));
    // Step 7 alone: scope defaults to release and owner_id is copied from release_id.
    ASSERT_TRUE(migrate_local_database(db, 7));
    EXPECT_EQ(rows(db, tasks), expected);
  }
  // Runs steps 8 and 9; the tasks and their pieces survive both table rebuilds.
  auto db = open();
  EXPECT_EQ(rows(db, tasks), expected);
  EXPECT_EQ(rows(db, "SELECT task_id, chunk_index FROM download_chunks ORDER BY 1, 2"),
            (std::vector<std::string>{"t1|0", "t1|1"}));

  // t1 is (u1, g1, release rel1, owner rel1, resource r1).
  struct Case {
    std::string_view task_id, release_id, scope, owner_id;
    bool accepted;
  };
  // Only the five-column index decides. The content task and the other-owner task share t1's
  // release and resource, which version 1's UNIQUE constraint would have refused. A different
  // release with the same scoped identity is refused.
  for (auto c : {Case{"same-release-content", "rel1", "content", "rel1", true},
                 Case{"same-release-other-owner", "rel1", "release", "other", true},
                 Case{"same-identity-other-release", "rel9", "release", "rel1", false},
                 Case{"same-identity", "rel1", "release", "rel1", false}}) {
    auto insert = db.prepare(
        "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, scope, owner_id, state, "
        "total_bytes, downloaded_bytes, expected_sha256, partial_path, destination_path) "
        "VALUES (?1, 'u1', 'g1', ?2, 'r1', ?3, ?4, 'queued', 1, 0, ?5, '/p', '/d')");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_text(1, c.task_id) && insert->bind_text(2, c.release_id) &&
                insert->bind_text(3, c.scope) && insert->bind_text(4, c.owner_id) && insert->bind_text(5, kHash));
    auto result = insert->run();
    // Duplicates fail with the extended code SQLITE_CONSTRAINT_UNIQUE.
    EXPECT_EQ(result ? SQLITE_OK : result.error().code, c.accepted ? SQLITE_OK : SQLITE_CONSTRAINT_UNIQUE) << c.task_id;
  }
}

TEST_F(LocalDatabase, PieceHashMayBeEmptyButNotMalformed) {
  auto db = open();
  ASSERT_TRUE(db.exec(insert_task("t1", "rel1")));
  struct Case {
    std::string hash;
    bool accepted;
  };
  // Each insert gets a new chunk_index, so only the hash CHECK can refuse a row.
  int index = 0;
  // Accepted are an empty hash and 64 lowercase hex characters; refused are 63 or 65 characters,
  // uppercase, and a non-hex 'g'.
  for (const auto& c :
       {Case{"", true}, Case{kHash, true}, Case{std::string(63, 'a'), false}, Case{std::string(65, 'a'), false},
        Case{std::string(64, 'A'), false}, Case{std::string(63, 'a') + "g", false}}) {
    auto result = db.exec(insert_chunk("t1", index++, c.hash));
    EXPECT_EQ(result ? SQLITE_OK : result.error().code, c.accepted ? SQLITE_OK : SQLITE_CONSTRAINT_CHECK)
        << '"' << c.hash << '"';
  }
}

TEST_F(LocalDatabase, DeletingAParentDeletesItsChildren) {
  auto db = open();
  struct Case {
    std::string parent, children, delete_parent, child_table;
  };
  const Case cases[] = {
      {insert_task("t1", "rel1"), insert_chunk("t1", 0, kHash) + insert_chunk("t1", 1, ""),
       "DELETE FROM download_tasks", "download_chunks"},
      {"INSERT INTO installations VALUES ('g1', 'rel1', '1.0', '/apps/g1', 'g1.exe', 'app-id', 5)",
       "INSERT INTO verified_files VALUES ('g1', 'a.bin', 3, '" + kHash + "');" +
           "INSERT INTO verified_files VALUES ('g1', 'b.bin', 0, '" + kHash + "');",
       "DELETE FROM installations", "verified_files"},
      {"INSERT INTO operation_records (id, user_id, game_id, experiment_id, event_id, session_id, occurred_at, "
       "result) VALUES (1, 'u1', 'g1', 'x1', 'e1', 's1', 5, 'success')",
       "INSERT INTO operation_steps (operation_id, step_index, name, result, occurred_at) VALUES (1, 0, 'a', 'ok', 5);"
       "INSERT INTO operation_steps (operation_id, step_index, name, result, occurred_at) VALUES (1, 1, 'b', 'ok', 6);",
       "DELETE FROM operation_records", "operation_steps"},
  };
  for (const Case& c : cases) {
    // One parent and two children. The second piece's empty hash is allowed since version 9.
    ASSERT_TRUE(db.exec(c.parent + ";" + c.children)) << c.child_table;
    ASSERT_EQ(single(db, "SELECT count(*) FROM " + c.child_table), "2");
    // The cascade works because open_local_database switched foreign keys on.
    ASSERT_TRUE(db.exec(c.delete_parent));
    EXPECT_EQ(single(db, "SELECT count(*) FROM " + c.child_table), "0") << c.child_table;
  }
}

class StartupRepair : public LocalDatabase {
 protected:
  // The store wraps a connection made by open_local_database, so repairs run against the full
  // schema.
  void SetUp() override { store_ = std::make_shared<LocalStore>(open()); }

  std::vector<std::string> query(std::string_view sql) {
    return store_->with_connection([sql](Connection& db) { return rows(db, sql); });
  }

  std::shared_ptr<LocalStore> store_;
};

// A queued task had no job left either: both become paused, so they can be resumed.
TEST_F(StartupRepair, PausesInterruptedDownloadsOnly) {
  ASSERT_TRUE(store_->with_connection([](Connection& db) {
    return db.exec(insert_task("t1", "r1", "queued") + insert_task("t2", "r2", "downloading") +
                   insert_task("t3", "r3", "paused") + insert_task("t4", "r4", "completed"));
  }));
  // The database clock before the repair, used below to show that repaired rows got a fresh
  // updated_at.
  const auto before = query("SELECT unixepoch()");

  auto changed = pause_interrupted_downloads(*store_);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 2);
  // Rows not repaired keep their updated_at of 22.
  EXPECT_EQ(query("SELECT task_id, state, updated_at FROM download_tasks WHERE task_id IN ('t3', 't4') ORDER BY task_id"),
            (std::vector<std::string>{"t3|paused|22", "t4|completed|22"}));
  EXPECT_EQ(query("SELECT state, updated_at >= " + before.at(0) + " FROM download_tasks WHERE task_id IN ('t1', 't2')"),
            (std::vector<std::string>{"paused|1", "paused|1"}));
}

TEST_F(StartupRepair, MarksRunningLaunchesInterrupted) {
  ASSERT_TRUE(store_->with_connection([](Connection& db) {
    return db.exec(
        "INSERT INTO launch_records (id, user_id, game_id, started_at, exited_at, exit_code, result) VALUES "
        "(1, 'u', 'g', 1000, NULL, NULL, 'running'),"
        "(2, 'u', 'g', 9000, NULL, NULL, 'running'),"  // started after `now`: the clock went back
        "(3, 'u', 'g', 1000, 1500, 0, 'completed'),"
        "(4, 'u', 'g', 3000, NULL, 7, 'running')");
  }));

  // With now = 5000, rows 1 and 4 end at 5000 and row 2 ends at its own start of 9000. Row 4 keeps
  // exit code 7, and completed row 3 is untouched.
  auto changed = mark_interrupted_launches(*store_, 5000);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(*changed, 3);
  EXPECT_EQ(query("SELECT id, exited_at, exit_code, result FROM launch_records ORDER BY id"),
            (std::vector<std::string>{"1|5000|NULL|interrupted", "2|9000|NULL|interrupted", "3|1500|0|completed",
                                      "4|5000|7|interrupted"}));
}

TEST_F(StartupRepair, ClockBefore1970CountsAsZero) {
  ASSERT_TRUE(store_->with_connection([](Connection& db) {
    return db.exec("INSERT INTO launch_records (user_id, game_id, started_at, result) VALUES ('u', 'g', 0, 'running')");
  }));
  // -5 is clamped to 0, so exited_at becomes 0, which equals the start.
  ASSERT_TRUE(mark_interrupted_launches(*store_, -5));
  EXPECT_EQ(query("SELECT exited_at, result FROM launch_records"), (std::vector<std::string>{"0|interrupted"}));
}

}  // namespace
}  // namespace launcher::core
