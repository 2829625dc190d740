// The launcher's local database file: opening it, bringing its schema up to date, and the repairs made at
// every start.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/sqlite.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::store {

inline constexpr std::string_view kLocalDatabaseFileName = "launcher-state.sqlite3";
inline constexpr int kLocalDbSchemaVersion = 9;
inline constexpr std::string_view kSchemaNewerMessage = "local database schema is newer than this Launcher";

// Migration script n (1-based) is kLocalDbMigrations[n - 1]; running scripts 1..n on a new file gives
// schema version n.
extern const std::array<std::string_view, kLocalDbSchemaVersion> kLocalDbMigrations;

struct LocalDatabaseError {
  // SQLite's message, kSchemaNewerMessage, or why the launcher refused a file, then "：" and the path of the
  // file it is about.
  std::string message;
  int sqlite_code = 0;  // SQLite's extended result code; 0 when the launcher refused the file itself
};

// Opens (or creates) data_dir / kLocalDatabaseFileName in the write-ahead-log journal with full syncs,
// switches foreign keys on and brings the schema to kLocalDbSchemaVersion, one committed step per version.
// A file whose version is above that is refused with kSchemaNewerMessage and left unchanged. When a step
// fails it is rolled back: the file keeps the steps committed before it, and the next open resumes there.
// The file and those SQLite keeps beside it are first checked through the door
// (platform::check_database_files): one that is there but is no regular file this user may read is refused
// at once, never waited on nor taken for an empty database.
std::expected<base::sqlite::Connection, LocalDatabaseError> open_local_database(const std::filesystem::path& data_dir);

// The schema version stored in the file (its user_version); negative or unreadable is an error.
base::sqlite::Result<int> read_schema_version(base::sqlite::Connection& connection);

// Runs, each in its own transaction, the migration steps after the file's current version up to
// `target_version` (at most kLocalDbSchemaVersion). A file already at or past the target is left alone.
base::sqlite::Result<void> migrate_local_database(base::sqlite::Connection& connection, int target_version);

// Start-up repair: download tasks left 'queued' or 'downloading' by the previous run become 'paused': no job
// of this run will take them over, and a paused task can be resumed. Gives the number of tasks changed.
base::sqlite::Result<std::int64_t> pause_interrupted_downloads(LocalStore& store);

// Start-up repair: launch records left 'running' become 'interrupted', ending at `now` (whole Unix
// seconds; a negative value counts as 0) or at their start when that is later. Gives the number of
// records changed.
base::sqlite::Result<std::int64_t> mark_interrupted_launches(LocalStore& store, std::int64_t now);

}  // namespace launcher::core
