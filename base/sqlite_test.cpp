/*
 * Checks the SQLite wrapper against real databases. Most tests use a private in-memory connection,
 * and the file-based tests use a temporary folder when two connections must share a file or an
 * open must fail. The cases cover value round trips, reuse after reset, exec stopping at a
 * failure, extended error codes, the one-statement rule of prepare, open failures, statement and
 * connection lifetimes, transaction rollback, the statement cache, and busy handling.
 */
#include "base/sqlite.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "tests/support/temp_home.hpp"

namespace base::sqlite {
namespace {

// NOMUTEX: each test uses its connections from one thread only.
constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// Each ":memory:" connection gets its own empty database, so tests share no state.
Connection open_memory() {
  auto connection = Connection::open(":memory:", kFlags);
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

std::int64_t count(Connection& connection, std::string_view table) {
  // The table name goes straight into the SQL, so callers pass fixed names only.
  auto statement = connection.prepare("SELECT count(*) FROM " + std::string(table));
  EXPECT_TRUE(statement) << statement.error().message;
  EXPECT_EQ(statement->step().value(), Step::row);
  return statement->column_int64(0);
}

TEST(Sqlite, BoundValuesReadBackUnchanged) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (i INTEGER, s TEXT, b BLOB, n)"));
  // The text holds 7 bytes: 'a', a NUL, 'b', a space and a three-byte UTF-8 character. The
  // embedded NUL tests that lengths, not terminators, are used.
  const std::string text("a\0b \xE4\xB8\xAD", 7);
  const std::vector<std::byte> bytes{std::byte{0}, std::byte{0xFF}, std::byte{7}};
  struct Row {
    std::int64_t i;
    std::string s;
    std::vector<std::byte> b;
  };
  // The int64 extremes, plus empty text and an empty blob in the second row.
  for (const Row& row : {Row{std::numeric_limits<std::int64_t>::min(), text, bytes},
                         Row{std::numeric_limits<std::int64_t>::max(), "", {}}}) {
    auto insert = db.prepare("INSERT INTO t (i, s, b, n) VALUES (?1, ?2, ?3, ?4)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_int64(1, row.i));
    ASSERT_TRUE(insert->bind_text(2, row.s));
    ASSERT_TRUE(insert->bind_blob(3, row.b));
    ASSERT_TRUE(insert->bind_null(4));
    ASSERT_TRUE(insert->run());
    EXPECT_EQ(db.changes(), 1);

    // The last column is 1 only if the stored blob is NULL.
    auto select = db.prepare("SELECT i, s, b, n, b IS NULL FROM t WHERE rowid = ?1");
    ASSERT_TRUE(select);
    ASSERT_TRUE(select->bind_int64(1, db.last_insert_rowid()));
    ASSERT_EQ(select->step().value(), Step::row);
    EXPECT_EQ(select->column_count(), 5);
    EXPECT_EQ(select->column_int64(0), row.i);
    EXPECT_EQ(select->column_text(1), row.s);
    EXPECT_EQ(select->column_blob(2), row.b);
    EXPECT_TRUE(select->column_is_null(3));
    EXPECT_EQ(select->column_int64(4), 0) << "an empty blob must not be stored as NULL";
    // Only one row has that rowid, so the next step ends the query.
    EXPECT_EQ(select->step().value(), Step::done);
  }
}

TEST(Sqlite, ResetRunsAStatementAgain) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER UNIQUE)"));
  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert);
  for (std::int64_t v : {1, 2, 3}) {
    ASSERT_TRUE(insert->bind_int64(1, v));
    ASSERT_TRUE(insert->run());
    insert->reset();
  }
  // Bindings survive a reset: running again repeats the last value.
  auto repeated = insert->run();
  // Running again re-inserts the still-bound 3, which UNIQUE refuses.
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().code, SQLITE_CONSTRAINT_UNIQUE);
  insert->reset();
  insert->clear_bindings();
  ASSERT_TRUE(insert->run());  // v is NULL now, which UNIQUE allows
  // The rows are 1, 2, 3 and NULL.
  EXPECT_EQ(count(db, "t"), 4);
}

TEST(Sqlite, ExecStopsAtTheFirstFailingStatement) {
  auto db = open_memory();
  // The third statement names a missing table, so the fourth never runs.
  auto result = db.exec(R"sql(
    CREATE TABLE t (v INTEGER);  -- a comment between statements
    INSERT INTO t VALUES (1);
    INSERT INTO missing VALUES (2);
    INSERT INTO t VALUES (3);
  )sql");
  ASSERT_FALSE(result);
  // A missing table is a plain SQLITE_ERROR, with the table named in the message.
  EXPECT_EQ(result.error().code, SQLITE_ERROR);
  EXPECT_NE(result.error().message.find("no such table: missing"), std::string::npos) << result.error().message;
  // No transaction surrounds the batch, so the first insert keeps its effect.
  EXPECT_EQ(count(db, "t"), 1);
}

TEST(Sqlite, FailuresCarryExtendedCodes) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec(R"sql(
    PRAGMA foreign_keys = 1;
    CREATE TABLE parent (id INTEGER PRIMARY KEY);
    CREATE TABLE child (
      parent_id INTEGER REFERENCES parent(id), u INTEGER UNIQUE, nn INTEGER NOT NULL DEFAULT 0, c INTEGER CHECK (c > 0));
    INSERT INTO parent VALUES (1);
    INSERT INTO child (parent_id, u) VALUES (1, 1);
  )sql"));
  struct Case {
    std::string_view sql;
    int code;
  };
  // Each insert breaks exactly one constraint of child, and the last case is a syntax error.
  for (auto c : {Case{"INSERT INTO child (u) VALUES (1)", SQLITE_CONSTRAINT_UNIQUE},
                 Case{"INSERT INTO child (nn) VALUES (NULL)", SQLITE_CONSTRAINT_NOTNULL},
                 Case{"INSERT INTO child (c) VALUES (0)", SQLITE_CONSTRAINT_CHECK},
                 Case{"INSERT INTO child (parent_id) VALUES (2)", SQLITE_CONSTRAINT_FOREIGNKEY},
                 Case{"SELEC 1", SQLITE_ERROR}}) {
    auto result = db.exec(c.sql);
    ASSERT_FALSE(result) << c.sql;
    EXPECT_EQ(result.error().code, c.code) << c.sql << ": " << result.error().message;
    EXPECT_FALSE(result.error().message.empty());
  }
  // A UNIQUE violation reduces to its primary code.
  EXPECT_EQ(db.exec("INSERT INTO child (u) VALUES (1)").error().primary_code(), SQLITE_CONSTRAINT);
}

TEST(Sqlite, PrepareTakesExactlyOneStatement) {
  auto db = open_memory();
  // A trailing comment after the only statement is accepted.
  EXPECT_TRUE(db.prepare("SELECT 1;  -- done\n"));
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));
  // Text with no statement at all is refused as well.
  EXPECT_FALSE(db.prepare("  -- nothing\n"));
}

TEST(Sqlite, OpenFailuresAreValues) {
  test_support::TempDir dir;
  auto missing_folder = Connection::open((dir.path() / "no/such/folder/db.sqlite3").string(), kFlags);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().primary_code(), SQLITE_CANTOPEN);

  // The NUL would cut the path short at "a", so the test then checks that no such file appeared.
  auto with_nul = Connection::open(dir.path().string() + std::string("/a\0b", 4), kFlags);
  ASSERT_FALSE(with_nul);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));

  // 4096 bytes of text that are not a database header.
  test_support::write_file(dir.path() / "text.sqlite3", std::string(4096, 'x'));
  auto not_a_database = Connection::open((dir.path() / "text.sqlite3").string(), kFlags);
  ASSERT_TRUE(not_a_database);  // SQLite reads the file only when it first needs to
  auto read = not_a_database->exec("PRAGMA user_version");
  ASSERT_FALSE(read);
  // The bad header shows only at the first read, as SQLITE_NOTADB.
  EXPECT_EQ(read.error().code, SQLITE_NOTADB);
}

TEST(Sqlite, StatementMayOutliveItsConnection) {
  std::optional<Statement> statement;
  {
    auto db = open_memory();
    auto prepared = db.prepare("SELECT 1");
    ASSERT_TRUE(prepared);
    // The statement is moved out before the connection's scope ends, so it is finalised after the
    // close.
    statement.emplace(std::move(*prepared));
  }
  statement.reset();  // the sanitizer preset catches a double close or a use after free here
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER)"));
  {
    // This first transaction is never committed, so leaving the scope rolls back the insert.
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(db.in_transaction());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db, "t"), 0);
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(transaction->commit());
  }
  EXPECT_EQ(count(db, "t"), 1);
}

TEST(SqliteTransaction, FailedCommitIsRolledBackOnDestruction) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec(R"sql(
    PRAGMA foreign_keys = 1;
    CREATE TABLE parent (id INTEGER PRIMARY KEY);
    CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);
  )sql"));
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    // The foreign key is deferred, so the insert succeeds and only COMMIT fails.
    ASSERT_TRUE(db.exec("INSERT INTO child VALUES (7)"));  // checked only at COMMIT
    auto committed = transaction->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    // The failed COMMIT leaves the transaction open, so the destructor must roll it back.
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count(db, "child"), 0);
}

TEST(SqliteTransaction, ToleratesATransactionEndedInside) {
  auto db = open_memory();
  {
    auto transaction = Transaction::begin(db);
    ASSERT_TRUE(transaction);
    // This ends the transaction inside it; the destructor sees autocommit and issues no second
    // ROLLBACK.
    ASSERT_TRUE(db.exec("ROLLBACK"));
  }
  EXPECT_FALSE(db.in_transaction());
  // The connection is usable again, and a new transaction begins and commits.
  auto next = Transaction::begin(db);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->commit());
}

// A cached statement is prepared once; each lease finds it reset with no bindings, so an unfinished query
// never holds its read open.
TEST(Sqlite, CachedStatementsArePreparedOnceAndHandedOutClean) {
  auto db = open_memory();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2)"));
  const Statement* first = nullptr;
  {
    // "?1 IS NULL" makes an unbound parameter count every row. Bound to 2, only v = 2 matches, so
    // the count is 1. After clear_bindings, the count is 2.
    auto select = db.cached("SELECT count(*) FROM t WHERE v >= ?1 OR ?1 IS NULL");
    ASSERT_TRUE(select);
    first = &**select;
    ASSERT_TRUE((*select)->bind_int64(1, 2));
    ASSERT_EQ((*select)->step().value(), Step::row);
    EXPECT_EQ((*select)->column_int64(0), 1);
  }
  auto again = db.cached("SELECT count(*) FROM t WHERE v >= ?1 OR ?1 IS NULL");
  ASSERT_TRUE(again);
  // The lease hands back the same Statement object, not a newly prepared one.
  EXPECT_EQ(&**again, first) << "the same statement, not a second one";
  ASSERT_EQ((*again)->step().value(), Step::row);
  EXPECT_EQ((*again)->column_int64(0), 2) << "the binding of the earlier lease is gone";
  // Text that fails to prepare returns an error and is not cached.
  EXPECT_FALSE(db.cached("SELECT nonsense FROM"));
}

TEST(Sqlite, BusyHandlerIsAskedAndItsRefusalEndsInBusyError) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "shared.sqlite3").string();
  auto holder = Connection::open(path, kFlags);
  auto waiter = Connection::open(path, kFlags);
  ASSERT_TRUE(holder && waiter);
  // The holder keeps its IMMEDIATE transaction open, and with it the write lock.
  ASSERT_TRUE(holder->exec("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  int asked = 0;
  ASSERT_TRUE(waiter->set_busy_handler([](void* context, int) {
    ++*static_cast<int*>(context);
    // Returning 0 tells SQLite to stop retrying, so it calls the handler once and then fails with
    // SQLITE_BUSY.
    return 0;
  }, &asked));
  auto result = Transaction::begin_immediate(*waiter);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().primary_code(), SQLITE_BUSY);
  EXPECT_EQ(asked, 1);
}

TEST(Sqlite, BusyTimeoutEndsInBusyError) {
  test_support::TempDir dir;
  const std::string path = (dir.path() / "shared.sqlite3").string();
  auto holder = Connection::open(path, kFlags);
  auto waiter = Connection::open(path, kFlags);
  ASSERT_TRUE(holder && waiter);
  ASSERT_TRUE(holder->exec("CREATE TABLE t (v INTEGER); BEGIN IMMEDIATE; INSERT INTO t VALUES (1)"));
  // After 10 ms of waiting for the holder's lock, the insert gives up with SQLITE_BUSY.
  ASSERT_TRUE(waiter->set_busy_timeout(10));
  auto result = waiter->exec("INSERT INTO t VALUES (2)");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().primary_code(), SQLITE_BUSY);
}

}  // namespace
}  // namespace base::sqlite
