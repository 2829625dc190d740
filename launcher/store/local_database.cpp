#include "launcher/store/local_database.hpp"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "base/error.hpp"
#include "base/utf8.hpp"
#include "launcher/common/path_text.hpp"
#include "platform/database_files.hpp"

namespace launcher::store {

namespace sqlite = base::sqlite;

namespace {

// Version 1: the download tasks in their first form, and the installation tables in their final form.
constexpr std::string_view kMigration1 = R"sql(
CREATE TABLE download_tasks (
  task_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  release_id TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  state TEXT NOT NULL
    CHECK (state IN ('queued', 'downloading', 'paused', 'completed', 'failed', 'cancelled')),
  total_bytes INTEGER NOT NULL CHECK (total_bytes >= 0),
  downloaded_bytes INTEGER NOT NULL CHECK (downloaded_bytes >= 0 AND downloaded_bytes <= total_bytes),
  expected_sha256 TEXT NOT NULL
    CHECK (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*'),
  partial_path TEXT NOT NULL,
  destination_path TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  updated_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (user_id, game_id, release_id, resource_id)
);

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
)sql";

// Version 2: pieces of a download, each with a required hash.
constexpr std::string_view kMigration2 = R"sql(
CREATE TABLE download_chunks (
  task_id TEXT NOT NULL REFERENCES download_tasks(task_id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL CHECK (chunk_index >= 0),
  start_byte INTEGER NOT NULL CHECK (start_byte >= 0),
  end_byte INTEGER NOT NULL CHECK (end_byte >= start_byte),
  expected_sha256 TEXT NOT NULL
    CHECK (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*'),
  completed INTEGER NOT NULL DEFAULT 0 CHECK (completed IN (0, 1)),
  PRIMARY KEY (task_id, chunk_index)
);
)sql";

// Version 3: launch records in their first form, written only once the application had ended.
constexpr std::string_view kMigration3 = R"sql(
CREATE TABLE launch_records (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  exited_at INTEGER NOT NULL,
  exit_code INTEGER,
  CHECK (exited_at >= started_at)
);
)sql";

// Version 4: launch records get a result and may be written while the application runs. Older records take
// their result from the exit code; an unknown exit code counts as a failure.
constexpr std::string_view kMigration4 = R"sql(
ALTER TABLE launch_records RENAME TO launch_records_v3;

CREATE TABLE launch_records (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  exited_at INTEGER,
  exit_code INTEGER,
  result TEXT NOT NULL CHECK (result IN ('running', 'completed', 'failed', 'interrupted')),
  CHECK (exited_at IS NULL OR exited_at >= started_at)
);

INSERT INTO launch_records (id, user_id, game_id, started_at, exited_at, exit_code, result)
  SELECT id, user_id, game_id, started_at, exited_at, exit_code,
         CASE WHEN exit_code = 0 THEN 'completed' ELSE 'failed' END
  FROM launch_records_v3;

DROP TABLE launch_records_v3;
)sql";

// Version 5: operation records submitted by running applications, and their steps.
constexpr std::string_view kMigration5 = R"sql(
CREATE TABLE operation_records (
  id INTEGER PRIMARY KEY,
  user_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  experiment_id TEXT NOT NULL,
  event_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  occurred_at INTEGER NOT NULL,
  result TEXT NOT NULL CHECK (result IN ('success', 'failed', 'cancelled', 'incomplete')),
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  UNIQUE (user_id, event_id)
);

CREATE TABLE operation_steps (
  id INTEGER PRIMARY KEY,
  operation_id INTEGER NOT NULL REFERENCES operation_records(id) ON DELETE CASCADE,
  step_index INTEGER NOT NULL CHECK (step_index >= 0),
  name TEXT NOT NULL,
  result TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  occurred_at INTEGER NOT NULL,
  UNIQUE (operation_id, step_index)
);

CREATE INDEX operation_records_user_game_time
  ON operation_records (user_id, game_id, occurred_at DESC, id DESC);
)sql";

// Version 6: scores and remarks on operation records and their steps; existing rows have none.
constexpr std::string_view kMigration6 = R"sql(
ALTER TABLE operation_records ADD COLUMN score INTEGER;
ALTER TABLE operation_records ADD COLUMN summary TEXT;
ALTER TABLE operation_records ADD COLUMN remark TEXT;
ALTER TABLE operation_steps ADD COLUMN score INTEGER;
ALTER TABLE operation_steps ADD COLUMN is_correct INTEGER CHECK (is_correct IN (0, 1));
)sql";

// Version 7: a task belongs to a scope (a release or a content package) and an owner within it. Every older
// task was a release download owned by its release.
constexpr std::string_view kMigration7 = R"sql(
ALTER TABLE download_tasks ADD COLUMN scope TEXT NOT NULL DEFAULT 'release'
  CHECK (scope IN ('release', 'content'));
ALTER TABLE download_tasks ADD COLUMN owner_id TEXT;

UPDATE download_tasks SET owner_id = release_id WHERE owner_id IS NULL;

CREATE UNIQUE INDEX download_tasks_scoped_identity
  ON download_tasks (user_id, game_id, scope, owner_id, resource_id);
)sql";

// Version 8: the final form of the task table, which drops the uniqueness by release so that a release and
// a content package may share a resource. SQLite cannot drop a table constraint, hence the rebuild. The
// pieces are rebuilt with it: renaming download_tasks rewrites their reference to the renamed table.
// The old pieces go first, so dropping the old tasks finds no row that still refers to them.
constexpr std::string_view kMigration8 = R"sql(
ALTER TABLE download_tasks RENAME TO download_tasks_scope_legacy;
ALTER TABLE download_chunks RENAME TO download_chunks_scope_legacy;

CREATE TABLE download_tasks (
  task_id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  game_id TEXT NOT NULL,
  release_id TEXT NOT NULL,
  resource_id TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'release' CHECK (scope IN ('release', 'content')),
  owner_id TEXT NOT NULL,
  state TEXT NOT NULL
    CHECK (state IN ('queued', 'downloading', 'paused', 'completed', 'failed', 'cancelled')),
  total_bytes INTEGER NOT NULL CHECK (total_bytes >= 0),
  downloaded_bytes INTEGER NOT NULL CHECK (downloaded_bytes >= 0 AND downloaded_bytes <= total_bytes),
  expected_sha256 TEXT NOT NULL
    CHECK (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*'),
  partial_path TEXT NOT NULL,
  destination_path TEXT NOT NULL,
  created_at INTEGER NOT NULL DEFAULT (unixepoch()),
  updated_at INTEGER NOT NULL DEFAULT (unixepoch())
);

INSERT INTO download_tasks (task_id, user_id, game_id, release_id, resource_id, scope, owner_id, state,
                            total_bytes, downloaded_bytes, expected_sha256, partial_path, destination_path,
                            created_at, updated_at)
  SELECT task_id, user_id, game_id, release_id, resource_id, scope, owner_id, state,
         total_bytes, downloaded_bytes, expected_sha256, partial_path, destination_path,
         created_at, updated_at
  FROM download_tasks_scope_legacy;

CREATE TABLE download_chunks (
  task_id TEXT NOT NULL REFERENCES download_tasks(task_id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL CHECK (chunk_index >= 0),
  start_byte INTEGER NOT NULL CHECK (start_byte >= 0),
  end_byte INTEGER NOT NULL CHECK (end_byte >= start_byte),
  expected_sha256 TEXT NOT NULL
    CHECK (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*'),
  completed INTEGER NOT NULL DEFAULT 0 CHECK (completed IN (0, 1)),
  PRIMARY KEY (task_id, chunk_index)
);

INSERT INTO download_chunks (task_id, chunk_index, start_byte, end_byte, expected_sha256, completed)
  SELECT task_id, chunk_index, start_byte, end_byte, expected_sha256, completed
  FROM download_chunks_scope_legacy;

DROP TABLE download_chunks_scope_legacy;
DROP TABLE download_tasks_scope_legacy;

CREATE UNIQUE INDEX download_tasks_scoped_identity
  ON download_tasks (user_id, game_id, scope, owner_id, resource_id);
)sql";

// Version 9: a piece may come without a hash of its own (empty text).
constexpr std::string_view kMigration9 = R"sql(
ALTER TABLE download_chunks RENAME TO download_chunks_required_hash;

CREATE TABLE download_chunks (
  task_id TEXT NOT NULL REFERENCES download_tasks(task_id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL CHECK (chunk_index >= 0),
  start_byte INTEGER NOT NULL CHECK (start_byte >= 0),
  end_byte INTEGER NOT NULL CHECK (end_byte >= start_byte),
  expected_sha256 TEXT NOT NULL
    CHECK (expected_sha256 = ''
           OR (length(expected_sha256) = 64 AND expected_sha256 NOT GLOB '*[^0-9a-f]*')),
  completed INTEGER NOT NULL DEFAULT 0 CHECK (completed IN (0, 1)),
  PRIMARY KEY (task_id, chunk_index)
);

INSERT INTO download_chunks (task_id, chunk_index, start_byte, end_byte, expected_sha256, completed)
  SELECT task_id, chunk_index, start_byte, end_byte, expected_sha256, completed
  FROM download_chunks_required_hash;

DROP TABLE download_chunks_required_hash;
)sql";

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
constexpr int kBusyTimeoutMs = 5000;

// One step in its own transaction, so a failure leaves the file at the previous version.
sqlite::Result<void> run_migration_step(sqlite::Connection& connection, int step) {
  TRY_ASSIGN(auto transaction, sqlite::Transaction::begin(connection));
  TRY(connection.exec(kLocalDbMigrations[static_cast<std::size_t>(step - 1)]));
  TRY(connection.exec("PRAGMA user_version = " + std::to_string(step)));
  return transaction.commit();
}

}  // namespace

const std::array<std::string_view, kLocalDbSchemaVersion> kLocalDbMigrations = {
    kMigration1, kMigration2, kMigration3, kMigration4, kMigration5, kMigration6, kMigration7, kMigration8, kMigration9,
};

sqlite::Result<int> read_schema_version(sqlite::Connection& connection) {
  TRY_ASSIGN(auto statement, connection.prepare("PRAGMA user_version"));
  TRY_ASSIGN(sqlite::Step step, statement.step());
  if (step != sqlite::Step::row || statement.column_count() < 1) {
    return std::unexpected(sqlite::Error{SQLITE_ERROR, "the database gave no schema version"});
  }
  const std::int64_t version = statement.column_int64(0);
  if (version < 0) {
    return std::unexpected(sqlite::Error{SQLITE_ERROR, "the database has a negative schema version"});
  }
  return static_cast<int>(version);
}

sqlite::Result<void> migrate_local_database(sqlite::Connection& connection, int target_version) {
  TRY_ASSIGN(const int version, read_schema_version(connection));
  const int last = std::min(target_version, kLocalDbSchemaVersion);
  for (int step = version + 1; step <= last; ++step) {
    TRY(run_migration_step(connection, step));
  }
  return {};
}

std::expected<sqlite::Connection, LocalDatabaseError> open_local_database(const std::filesystem::path& data_dir) {
  // An absolute path also keeps SQLITE_OPEN_URI from reading a folder named "file:..." as a URI.
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(data_dir, ignored);
  if (path.empty()) path = data_dir;
  path /= kLocalDatabaseFileName;
  const auto failed = [&path](std::string message, int code = 0) {
    return std::unexpected(LocalDatabaseError{common::at_path(message, path), code});
  };
  const auto from_sqlite = [&failed](sqlite::Error error) { return failed(std::move(error.message), error.code); };
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos || !base::is_valid_utf8(text)) {
    return failed("database path is not valid UTF-8 text");
  }
  if (auto checked = platform::check_database_files(path); !checked) {
    return std::unexpected(LocalDatabaseError{common::at_path(checked.error().error.message(), checked.error().path)});
  }

  auto connection = sqlite::Connection::open(text, kOpenFlags);
  if (!connection) return from_sqlite(std::move(connection).error());
  if (auto set = connection->set_busy_timeout(kBusyTimeoutMs); !set) return from_sqlite(set.error());
  if (auto set = connection->exec("PRAGMA foreign_keys = 1"); !set) return from_sqlite(set.error());

  auto version = read_schema_version(*connection);
  if (!version) return from_sqlite(std::move(version).error());
  if (*version > kLocalDbSchemaVersion) return failed(std::string(kSchemaNewerMessage));

  // Only now, since switching the journal rewrites the file's header. The write-ahead log syncs once per
  // commit instead of four times, and readers never wait for a writer; FULL keeps every commit on disk when
  // it returns, so a recorded piece survives a power cut. A file system without the shared memory the log
  // needs keeps the rollback journal, which works the same, only slower.
  if (auto set = connection->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL"); !set) {
    return from_sqlite(set.error());
  }

  if (auto migrated = migrate_local_database(*connection, kLocalDbSchemaVersion); !migrated) {
    return from_sqlite(std::move(migrated).error());
  }
  return std::move(*connection);
}

sqlite::Result<std::int64_t> pause_interrupted_downloads(LocalStore& store) {
  return store.with_connection([](sqlite::Connection& connection) -> sqlite::Result<std::int64_t> {
    TRY(connection.exec(
        "UPDATE download_tasks SET state = 'paused', updated_at = unixepoch() WHERE state IN ('queued', 'downloading')"));
    return connection.changes();
  });
}

sqlite::Result<std::int64_t> mark_interrupted_launches(LocalStore& store, std::int64_t now) {
  return store.with_connection([now](sqlite::Connection& connection) -> sqlite::Result<std::int64_t> {
    TRY_ASSIGN(auto statement, connection.prepare("UPDATE launch_records SET exited_at = MAX(started_at, ?1), "
                                                  "result = 'interrupted' WHERE result = 'running'"));
    TRY(statement.bind_int64(1, std::max<std::int64_t>(now, 0)));
    TRY(statement.run());
    return connection.changes();
  });
}

}  // namespace launcher::core
