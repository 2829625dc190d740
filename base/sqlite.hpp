// A thin owner of SQLite connections and statements. Every failure is a value that carries SQLite's
// extended result code and its message; nothing here throws.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::sqlite {

struct Error {
  int code = SQLITE_ERROR;  // extended result code, e.g. SQLITE_CONSTRAINT_UNIQUE
  std::string message;

  // The primary result code (SQLITE_CONSTRAINT for SQLITE_CONSTRAINT_UNIQUE).
  int primary_code() const { return code & 0xff; }
};

template <class T>
using Result = std::expected<T, Error>;

enum class Step { row, done };

class Connection;

// A prepared statement. It must not be used after its connection has been destroyed; destroying the
// connection first is harmless, since the connection is closed only when its last statement is finalised.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Texts and blobs are copied, so the arguments need not outlive the call.
  Result<void> bind_int64(int index, std::int64_t value);
  Result<void> bind_text(int index, std::string_view value);
  Result<void> bind_blob(int index, std::span<const std::byte> value);
  Result<void> bind_null(int index);

  // Runs the statement up to its next row (Step::row) or to its end (Step::done).
  Result<Step> step();
  // Steps to the end, ignoring any rows; for statements run for their effect.
  Result<void> run();

  // Column reads of the current row; columns are numbered from 0. A NULL reads as 0, "" or no bytes.
  int column_count() const;
  bool column_is_null(int index) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL: the value's own type, before
  // any conversion.
  int column_type(int index) const;
  std::int64_t column_int64(int index) const;
  std::string column_text(int index) const;
  std::vector<std::byte> column_blob(int index) const;

  // Makes the statement ready to run again; bound values stay until clear_bindings.
  void reset();
  void clear_bindings();

 private:
  friend class Connection;
  Statement(sqlite3_stmt* statement, sqlite3* db) : statement_(statement), db_(db) {}
  Result<void> check_bind(int rc) const;

  sqlite3_stmt* statement_ = nullptr;
  sqlite3* db_ = nullptr;
};

// A statement that its connection keeps prepared for reuse, lent out by Connection::cached(). When the lease
// ends the statement is reset and its bindings cleared, so a query never keeps a read open.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() const { return *statement_; }
  Statement* operator->() const { return statement_; }

 private:
  friend class Connection;
  explicit CachedStatement(Statement& statement) : statement_(&statement) {}
  Statement* statement_;
};

// One connection to a database file. Not safe for concurrent use unless opened with SQLite's own mutex;
// callers that share it serialise access themselves.
class Connection {
 public:
  // Opens `path` with the sqlite3_open_v2 `flags` (SQLITE_OPEN_*). Extended result codes are always on.
  // A path with a NUL character cannot be given to SQLite and is refused.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in order, stopping at the first failure (earlier statements keep their
  // effect unless a surrounding transaction is rolled back). Rows of queries are discarded.
  Result<void> exec(std::string_view sql);
  // Prepares the first statement of `sql`; text after it is an error, so a batch is never half-prepared.
  Result<Statement> prepare(std::string_view sql);
  // The statement of `sql`, prepared on first use and kept until the connection ends. For statements run
  // again and again; one lease of the same text at a time.
  Result<CachedStatement> cached(std::string_view sql);

  Result<void> set_busy_timeout(int milliseconds);
  // Replaces any busy timeout: SQLite calls `handler(context, count)` when another connection holds a lock it
  // needs, and retries while the handler returns non-zero.
  Result<void> set_busy_handler(int (*handler)(void* context, int count), void* context);
  // Rows changed by the last INSERT, UPDATE or DELETE that completed on this connection.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // True while an explicit transaction is open (SQLite is out of autocommit mode).
  bool in_transaction() const;

  // The connection's most recent failure.
  Error last_error() const;

 private:
  explicit Connection(sqlite3* db);

  sqlite3* db_ = nullptr;
  // Finalised before the connection closes.
  std::unique_ptr<std::map<std::string, Statement, std::less<>>> cache_;
};

// BEGIN (DEFERRED unless asked) on creation, ROLLBACK on destruction unless commit() succeeded. The rollback runs only
// while a transaction is still open (a failed statement may already have ended it), and its own failure
// is ignored: the error worth reporting is the one that caused it.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& connection);
  // BEGIN IMMEDIATE: takes the write lock at once, so a write never finds, halfway through the transaction,
  // that another connection wrote since it read.
  static Result<Transaction> begin_immediate(Connection& connection);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // COMMIT. After a failure the transaction may still be open, and destruction rolls it back.
  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;
  bool finished_ = false;
};

}  // namespace base::sqlite
