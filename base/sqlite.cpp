/*
 * Wraps SQLite handles in move-only owners and turns every failure into an Error value that holds
 * the extended code and message. A Connection opens the file, runs batches through exec, prepares
 * single statements, and keeps a cache of prepared statements that it lends out as CachedStatement
 * leases. Transaction issues BEGIN through exec and rolls back in its destructor unless commit
 * succeeded. The cached statements are finalised before the connection handle is closed.
 */
#include "base/sqlite.hpp"

#include <climits>
#include <utility>

#include "base/error.hpp"

namespace base::sqlite {
namespace {

// This reads the connection's latest failure, so it must run before any other call on the same
// connection replaces it.
Error error_of(sqlite3* db) {
  return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

std::unexpected<Error> fail(int code, std::string message) {
  return std::unexpected(Error{code, std::move(message)});
}

// SQLite takes statement text with an int length.
Result<int> text_length(std::string_view sql) {
  // Checking the length here keeps the later int casts within range for any text that passed.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) return fail(SQLITE_TOOBIG, "statement text is too long");
  return static_cast<int>(sql.size());
}

// Used by prepare to tell trailing comments apart from a second statement. The range fits in an
// int because it lies inside text that passed text_length.
bool only_blank_or_comments(sqlite3* db, const char* at, const char* end) {
  if (at == end) return true;
  // Preparing the rest yields no statement exactly when it holds nothing but white space and comments.
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, at, static_cast<int>(end - at), &statement, nullptr);
  sqlite3_finalize(statement);
  // A parse error in the rest also counts as not blank.
  return rc == SQLITE_OK && statement == nullptr;
}

}  // namespace

// ---- Statement

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held until now is finalised before this object takes over other's. Finalising
    // a null handle does nothing, so a moved-from target is fine.
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  sqlite3_finalize(statement_);
}

Result<void> Statement::check_bind(int rc) const {
  // A bind failure is described by the connection's error, which is why the statement keeps db_.
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
  return {};
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(statement_, index, value));
}

Result<void> Statement::bind_text(int index, std::string_view value) {
  // With SQLITE_TRANSIENT, SQLite copies the bytes before returning, so the view may end right
  // after the call.
  return check_bind(sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_blob(int index, std::span<const std::byte> value) {
  // A null data pointer would bind NULL rather than an empty blob.
  static constexpr std::byte kEmpty{};
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(sqlite3_bind_blob64(statement_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(statement_, index));
}

Result<Step> Statement::step() {
  // Any result other than a row or the end, such as SQLITE_BUSY or a constraint code, becomes the
  // connection's error.
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return Step::row;
    case SQLITE_DONE:
      return Step::done;
    default:
      return std::unexpected(error_of(db_));
  }
}

Result<void> Statement::run() {
  for (;;) {
    // Rows are stepped over and dropped until SQLITE_DONE, and the first failure is returned.
    TRY_ASSIGN(Step step_result, step());
    if (step_result == Step::done) return {};
  }
}

int Statement::column_count() const {
  return sqlite3_column_count(statement_);
}

int Statement::column_type(int index) const { return sqlite3_column_type(statement_, index); }

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(statement_, index);
}

std::string Statement::column_text(int index) const {
  // Ask for the text before its length: the conversion to text is what fixes the length.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

std::vector<std::byte> Statement::column_blob(int index) const {
  // As with text, the blob pointer is taken before its size. An empty or NULL value yields a null
  // pointer, which reads as no bytes.
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(statement_, index));
  if (data == nullptr) return {};
  return std::vector<std::byte>(data, data + sqlite3_column_bytes(statement_, index));
}

void Statement::reset() {
  // The result repeats the last step's failure, which that step already reported.
  sqlite3_reset(statement_);
}

void Statement::clear_bindings() {
  sqlite3_clear_bindings(statement_);
}

// ---- CachedStatement

CachedStatement::~CachedStatement() {
  // A lease that was moved from holds null and has nothing to reset.
  if (statement_ == nullptr) return;
  statement_->reset();
  statement_->clear_bindings();
}

// ---- Connection

Result<Connection> Connection::open(const std::string& path, int flags) {
  // c_str() would stop at the NUL and open a file with a shorter name.
  if (path.find('\0') != std::string::npos) return fail(SQLITE_CANTOPEN, "database path contains a NUL character");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite leaves the handle null only when it cannot allocate it. Any other failure still returns
  // a handle that must be closed.
  if (db == nullptr) return fail(SQLITE_NOMEM, "out of memory opening the database");
  // The handle is owned before rc is checked, so the destructor closes it on the failure path too.
  Connection connection(db);
  if (rc != SQLITE_OK) return std::unexpected(connection.last_error());
  // SQLITE_OPEN_EXRESCODE does the same from SQLite 3.37.0; this also covers callers that leave it out.
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

// The cache is reached through a pointer, so moving the Connection moves only that pointer, and
// leased Statement pointers stay valid.
Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<std::map<std::string, Statement, std::less<>>>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Finalising the cached statements first lets the close take effect at once.
    cache_.reset();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

// close_v2 defers the close until the last statement is finalised, so statement lifetimes cannot make it fail.
Connection::~Connection() {
  cache_.reset();
  sqlite3_close_v2(db_);
}

Result<void> Connection::exec(std::string_view sql) {
  TRY(text_length(sql));
  const char* at = sql.data();
  const char* end = at + sql.size();
  while (at < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // tail marks where the next statement begins, so each pass prepares and runs one statement.
    if (sqlite3_prepare_v2(db_, at, static_cast<int>(end - at), &raw, &tail) != SQLITE_OK) {
      return std::unexpected(last_error());
    }
    at = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement statement(raw, db_);
    TRY(statement.run());
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  TRY(text_length(sql));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
    return std::unexpected(last_error());
  }
  // This is text with only white space or comments.
  if (raw == nullptr) return fail(SQLITE_MISUSE, "no statement to prepare");
  // The statement is owned before the trailing-text check, so it is finalised if that check fails.
  Statement statement(raw, db_);
  if (!only_blank_or_comments(db_, tail, sql.data() + sql.size())) {
    return fail(SQLITE_MISUSE, "more than one statement to prepare");
  }
  return statement;
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  // std::less<> lets the lookup use the string_view without building a std::string.
  auto found = cache_->find(sql);
  if (found == cache_->end()) {
    TRY_ASSIGN(Statement statement, prepare(sql));
    // The key is copied into the map, so the caller's text need not outlive the call.
    found = cache_->emplace(std::string(sql), std::move(statement)).first;
  }
  return CachedStatement(found->second);
}

Result<void> Connection::set_busy_handler(int (*handler)(void* context, int count), void* context) {
  if (sqlite3_busy_handler(db_, handler, context) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return std::unexpected(last_error());
  return {};
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

bool Connection::in_transaction() const {
  // SQLite reports autocommit off while a BEGIN is open.
  return sqlite3_get_autocommit(db_) == 0;
}

Error Connection::last_error() const {
  return error_of(db_);
}

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& connection) {
  TRY(connection.exec("BEGIN DEFERRED"));
  return Transaction(connection);
}

Result<Transaction> Transaction::begin_immediate(Connection& connection) {
  TRY(connection.exec("BEGIN IMMEDIATE"));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), finished_(std::exchange(other.finished_, true)) {}

Transaction::~Transaction() {
  // A transaction that SQLite has already ended, for example by a ROLLBACK inside it, is left
  // alone.
  if (finished_ || !connection_->in_transaction()) return;
  (void)connection_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  TRY(connection_->exec("COMMIT"));
  // finished_ is set only after COMMIT succeeds, so a failed commit is still rolled back on
  // destruction.
  finished_ = true;
  return {};
}

}  // namespace base::sqlite
