/*
 * Stores a game's record as one row of installations and its verified files as rows of
 * verified_files. load reads that row and then the file rows. save upserts the row, deletes all of
 * the game's file rows and inserts the new list inside one transaction. The public functions run
 * these through the store's with_connection and turn any sqlite error into a database
 * InstallationError; saving first refuses any verified path that is not normalized.
 */
#include "launcher/installation/installation_record.hpp"

#include "base/error.hpp"
#include "launcher/installation/file_checks.hpp"

namespace launcher::installation {
namespace {

using base::sqlite::Connection;
using base::sqlite::Result;
using base::sqlite::Statement;
using base::sqlite::Step;

constexpr std::string_view kSelectRecord =
    "SELECT game_id, release_id, installed_version, install_location, entry_executable, inno_app_id, verified_at "
    "FROM installations WHERE game_id = ?1";
// The default binary comparison gives byte order, e.g. "B.bin", "a.bin", "a/z.bin", "b.bin", since
// 'B' sorts below 'a' and '.' below '/'.
constexpr std::string_view kSelectFiles =
    "SELECT relative_path, size, sha256 FROM verified_files WHERE game_id = ?1 ORDER BY relative_path";
// ON CONFLICT keeps the game's existing row and overwrites every other column, so saving a game
// again replaces its record instead of failing on the primary key.
constexpr std::string_view kUpsertRecord =
    "INSERT INTO installations (game_id, release_id, installed_version, install_location, entry_executable, "
    "inno_app_id, verified_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(game_id) DO UPDATE SET "
    "release_id = excluded.release_id, installed_version = excluded.installed_version, "
    "install_location = excluded.install_location, entry_executable = excluded.entry_executable, "
    "inno_app_id = excluded.inno_app_id, verified_at = excluded.verified_at";
constexpr std::string_view kDeleteRecord = "DELETE FROM installations WHERE game_id = ?1";
constexpr std::string_view kDeleteFiles = "DELETE FROM verified_files WHERE game_id = ?1";
constexpr std::string_view kInsertFile =
    "INSERT INTO verified_files (game_id, relative_path, size, sha256) VALUES (?1, ?2, ?3, ?4)";

// SQLITE_MISMATCH marks a stored value of the wrong type; the message names the column index that
// was read.
std::unexpected<base::sqlite::Error> column_type_error(int index) {
  return std::unexpected(
      base::sqlite::Error{SQLITE_MISMATCH, "column " + std::to_string(index) + " does not hold the expected type"});
}

// Columns are read only in their own type: a NULL or a value of another type marks a damaged row.
Result<std::string> text_column(const Statement& statement, int index) {
  // SQLite keeps a value it cannot convert in its own type whatever the column declares, e.g.
  // 'soon' stays text in verified_at and x'00' stays a blob, so checking the type turns such a row
  // into an error.
  if (statement.column_type(index) != SQLITE_TEXT) return column_type_error(index);
  return statement.column_text(index);
}

Result<std::int64_t> integer_column(const Statement& statement, int index) {
  if (statement.column_type(index) != SQLITE_INTEGER) return column_type_error(index);
  return statement.column_int64(index);
}

Result<std::optional<services::InstallationRecord>> load(Connection& db, std::string_view game_id) {
  TRY_ASSIGN(auto select, db.prepare(kSelectRecord));
  TRY(select.bind_text(1, game_id));
  TRY_ASSIGN(const Step step, select.step());
  // No row means the game has no record, which is no error.
  if (step == Step::done) return std::nullopt;
  services::InstallationRecord record;
  TRY_ASSIGN(record.game_id, text_column(select, 0));
  TRY_ASSIGN(record.release_id, text_column(select, 1));
  TRY_ASSIGN(record.installed_version, text_column(select, 2));
  TRY_ASSIGN(record.install_location, text_column(select, 3));
  TRY_ASSIGN(record.entry_executable, text_column(select, 4));
  TRY_ASSIGN(record.inno_app_id, text_column(select, 5));
  TRY_ASSIGN(record.verified_at, integer_column(select, 6));

  TRY_ASSIGN(auto files, db.prepare(kSelectFiles));
  TRY(files.bind_text(1, game_id));
  // Reads file rows until the statement is done; a record with no files is valid.
  for (;;) {
    TRY_ASSIGN(const Step row, files.step());
    if (row == Step::done) break;
    services::VerifiedFile file;
    TRY_ASSIGN(file.relative_path, text_column(files, 0));
    TRY_ASSIGN(file.size, integer_column(files, 1));
    TRY_ASSIGN(file.sha256, text_column(files, 2));
    record.verified_files.push_back(std::move(file));
  }
  return record;
}

Result<void> save(Connection& db, const services::InstallationRecord& record) {
  // Only the final commit makes the statements stick; an early return through TRY skips it, and
  // the failing-insert test shows the previous record and files then remain.
  TRY_ASSIGN(auto transaction, base::sqlite::Transaction::begin(db));
  TRY_ASSIGN(auto upsert, db.prepare(kUpsertRecord));
  TRY(upsert.bind_text(1, record.game_id));
  TRY(upsert.bind_text(2, record.release_id));
  TRY(upsert.bind_text(3, record.installed_version));
  TRY(upsert.bind_text(4, record.install_location));
  TRY(upsert.bind_text(5, record.entry_executable));
  TRY(upsert.bind_text(6, record.inno_app_id));
  TRY(upsert.bind_int64(7, record.verified_at));
  TRY(upsert.run());

  // Deleting every file row first replaces the list wholesale, so a file absent from the new
  // record disappears.
  TRY_ASSIGN(auto remove, db.prepare(kDeleteFiles));
  TRY(remove.bind_text(1, record.game_id));
  TRY(remove.run());

  TRY_ASSIGN(auto insert, db.prepare(kInsertFile));
  for (const auto& file : record.verified_files) {
    // One prepared insert serves every file; reset readies it to run again, and all four
    // parameters are bound anew.
    insert.reset();
    TRY(insert.bind_text(1, record.game_id));
    TRY(insert.bind_text(2, file.relative_path));
    TRY(insert.bind_int64(3, file.size));
    TRY(insert.bind_text(4, file.sha256));
    TRY(insert.run());
  }
  return transaction.commit();
}

}  // namespace

std::expected<std::optional<services::InstallationRecord>, InstallationError> load_installation_record(
    store::LocalStore& store, std::string_view game_id) {
  auto loaded = store.with_connection([&](Connection& db) { return load(db, game_id); });
  if (!loaded) return std::unexpected(InstallationError::database(loaded.error()));
  return std::move(*loaded);
}

std::expected<void, InstallationError> save_installation_record(store::LocalStore& store,
                                                                const services::InstallationRecord& record) {
  // Checked before any statement, so "a//b", "a/./b", "a/" or "../a" fail without a transaction,
  // as a database error with code SQLITE_MISUSE.
  for (const auto& file : record.verified_files) {
    if (!is_normalized_relative_path(file.relative_path))
      return std::unexpected(InstallationError::database(
          {SQLITE_MISUSE, std::string(kInvalidParameterPrefix) + std::string(kVerifiedPathNotNormalized)}));
  }
  auto saved = store.with_connection([&](Connection& db) { return save(db, record); });
  if (!saved) return std::unexpected(InstallationError::database(saved.error()));
  return {};
}

std::expected<void, InstallationError> delete_installation_record(store::LocalStore& store, std::string_view game_id) {
  // Deleting a game that has no row affects nothing and still succeeds.
  auto deleted = store.with_connection([&](Connection& db) -> Result<void> {
    TRY_ASSIGN(auto remove, db.prepare(kDeleteRecord));
    TRY(remove.bind_text(1, game_id));
    return remove.run();
  });
  if (!deleted) return std::unexpected(InstallationError::database(deleted.error()));
  return {};
}

}  // namespace launcher::installation
