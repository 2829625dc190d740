/*
 * Implements the task store's functions on SQLite: each public function hands a connection from
 * store::LocalStore::with_connection to a helper in the unnamed namespace. Helpers prepare
 * statements through db.cached and pass every failure up through TRY and TRY_ASSIGN. Writes of
 * more than one statement open an immediate transaction and commit only as their last step, so any
 * early return leaves before the commit. write_plan_rows() and mark_chunk() run inside a caller's
 * transaction, which lets start_job() and record_chunks() combine them into a single transaction.
 * change_one_row() turns "no row changed" into an error.
 */
#include "launcher/download_engine/task_store.hpp"

#include "base/error.hpp"

namespace launcher::download_engine {
namespace {

using base::sqlite::Connection;
using base::sqlite::Statement;
using base::sqlite::Step;
using base::sqlite::Transaction;

// The column order fixes the indexes read in map_download_task_row(); the trailing space lets
// callers append a WHERE clause directly.
constexpr std::string_view kTaskColumns =
    "SELECT task_id, user_id, game_id, release_id, resource_id, state, total_bytes, downloaded_bytes, "
    "expected_sha256, partial_path, destination_path, scope FROM download_tasks ";

// Ranges are inclusive, so a piece 0-49 counts 50 bytes. SUM over no rows is NULL, and COALESCE
// turns that into 0. ?1 reuses the task id already bound as ?1 in the enclosing statement.
constexpr std::string_view kSumCompleted =
    "COALESCE((SELECT SUM(end_byte - start_byte + 1) FROM download_chunks WHERE task_id = ?1 AND completed = 1), 0)";

// Breaches of the store's own rules use the code SQLITE_ERROR with a message, like any failure
// from SQLite itself.
std::unexpected<StoreError> internal_error(std::string message) {
  return std::unexpected(StoreError{SQLITE_ERROR, std::move(message)});
}

DownloadTask map_download_task_row(const Statement& row) {
  return DownloadTask{
      .task_id = row.column_text(0),
      .user_id = row.column_text(1),
      .game_id = row.column_text(2),
      .release_id = row.column_text(3),
      .resource_id = row.column_text(4),
      .state = row.column_text(5),
      .total_bytes = row.column_int64(6),
      .downloaded_bytes = row.column_int64(7),
      .expected_sha256 = row.column_text(8),
      .partial_path = row.column_text(9),
      .destination_path = row.column_text(10),
      .scope = row.column_text(11),
  };
}

// Matching on user_id as well means another user's task id gives nullopt, not that user's row.
// Only the first row is read.
StoreResult<std::optional<DownloadTask>> load_task(Connection& db, std::string_view task_id, std::string_view user_id) {
  TRY_ASSIGN(auto select, db.cached(std::string(kTaskColumns) + "WHERE task_id = ?1 AND user_id = ?2"));
  TRY(select->bind_text(1, task_id));
  TRY(select->bind_text(2, user_id));
  TRY_ASSIGN(const Step step, select->step());
  if (step == Step::done) return std::nullopt;
  return map_download_task_row(*select);
}

// Runs a statement bound by `bind` and fails unless it changed exactly one row.
template <class Bind>
StoreResult<void> change_one_row(Connection& db, std::string_view sql, std::string_view what, Bind&& bind) {
  TRY_ASSIGN(auto statement, db.cached(sql));
  TRY(bind(*statement));
  TRY(statement->run());
  // db.changes() counts the rows changed by the statement just run. Zero means its WHERE matched
  // nothing; for an upsert whose ON CONFLICT update is skipped, it means the id belongs to other
  // identifiers.
  if (db.changes() != 1) return internal_error(std::string(what));
  return {};
}

StoreResult<void> reset_chunks(Connection& db, std::string_view task_id) {
  // Both updates share one transaction, so pieces and downloaded_bytes are reset together. No row
  // count is checked, so a task without pieces, or without a row, also succeeds.
  TRY_ASSIGN(auto transaction, Transaction::begin_immediate(db));
  for (const std::string_view sql : {"UPDATE download_chunks SET completed = 0 WHERE task_id = ?1",
                                     "UPDATE download_tasks SET downloaded_bytes = 0, updated_at = unixepoch() "
                                     "WHERE task_id = ?1"}) {
    TRY_ASSIGN(auto statement, db.cached(sql));
    TRY(statement->bind_text(1, task_id));
    TRY(statement->run());
  }
  return transaction.commit();
}

// The plan's statements inside the caller's transaction.
StoreResult<void> write_plan_rows(Connection& db, std::string_view task_id, std::span<const DownloadChunk> plan,
                                  bool forget_completed) {
  // Drops rows at or past the plan's size; replacing 4 pieces with 2 removes indexes 2 and 3.
  TRY_ASSIGN(auto surplus, db.cached("DELETE FROM download_chunks WHERE task_id = ?1 AND chunk_index >= ?2"));
  TRY(surplus->bind_text(1, task_id));
  TRY(surplus->bind_int64(2, static_cast<std::int64_t>(plan.size())));
  TRY(surplus->run());
  // An existing row keeps `completed` only when range and hash are all unchanged. For example, a
  // completed 25-byte piece 0-24 replanned as 0-49 has a different end_byte, so it becomes 0. Rows
  // that are newly inserted do not set `completed` here.
  TRY_ASSIGN(auto insert, db.cached(
                              "INSERT INTO download_chunks (task_id, chunk_index, start_byte, end_byte, expected_sha256) "
                              "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(task_id, chunk_index) DO UPDATE SET "
                              "completed = CASE WHEN start_byte = excluded.start_byte AND end_byte = excluded.end_byte "
                              "AND expected_sha256 = excluded.expected_sha256 THEN completed ELSE 0 END, "
                              "start_byte = excluded.start_byte, end_byte = excluded.end_byte, "
                              "expected_sha256 = excluded.expected_sha256"));
  for (const auto& chunk : plan) {
    // Resetting lets the one cached statement run again for each piece.
    insert->reset();
    TRY(insert->bind_text(1, task_id));
    TRY(insert->bind_int64(2, chunk.chunk_index));
    TRY(insert->bind_int64(3, chunk.start_byte));
    TRY(insert->bind_int64(4, chunk.end_byte));
    TRY(insert->bind_text(5, chunk.expected_sha256));
    TRY(insert->run());
  }
  // Runs after the upsert, so even pieces the CASE kept as completed end up incomplete.
  if (forget_completed) {
    TRY_ASSIGN(auto forget, db.cached("UPDATE download_chunks SET completed = 0 WHERE task_id = ?1"));
    TRY(forget->bind_text(1, task_id));
    TRY(forget->run());
  }
  // downloaded_bytes is recomputed last, from the rows as they stand after every change above.
  TRY_ASSIGN(auto total, db.cached("UPDATE download_tasks SET downloaded_bytes = " + std::string(kSumCompleted) +
                                    ", updated_at = unixepoch() WHERE task_id = ?1"));
  TRY(total->bind_text(1, task_id));
  return total->run();
}

StoreResult<void> write_plan(Connection& db, std::string_view task_id, std::span<const DownloadChunk> plan,
                             bool forget_completed) {
  TRY_ASSIGN(auto transaction, Transaction::begin_immediate(db));
  TRY(write_plan_rows(db, task_id, plan, forget_completed));
  return transaction.commit();
}

// One piece's statements inside the caller's transaction; gives the new downloaded_bytes.
StoreResult<std::int64_t> mark_chunk(Connection& db, std::string_view task_id, std::int64_t chunk_index) {
  // A missing piece row fails here, before the task row is touched, and the caller's transaction
  // is left uncommitted.
  TRY(change_one_row(db, "UPDATE download_chunks SET completed = 1 WHERE task_id = ?1 AND chunk_index = ?2",
                     "the piece's row no longer exists", [&](Statement& s) -> StoreResult<void> {
                       TRY(s.bind_text(1, task_id));
                       return s.bind_int64(2, chunk_index);
                     }));
  TRY_ASSIGN(auto total, db.cached("UPDATE download_tasks SET downloaded_bytes = " + std::string(kSumCompleted) +
                                    ", state = 'downloading', updated_at = unixepoch() WHERE task_id = ?1"));
  TRY(total->bind_text(1, task_id));
  TRY(total->run());
  // The UPDATE gives no value back, so the new total is read with a separate query.
  TRY_ASSIGN(auto select, db.cached("SELECT downloaded_bytes FROM download_tasks WHERE task_id = ?1"));
  TRY(select->bind_text(1, task_id));
  TRY_ASSIGN(const Step step, select->step());
  if (step == Step::done) return internal_error("the task's row no longer exists");
  const std::int64_t downloaded = select->column_int64(0);
  // Resetting leaves the cached select ready for its next use; the value was already copied out.
  select->reset();
  return downloaded;
}

StoreResult<std::vector<std::int64_t>> record_chunks(Connection& db, std::string_view task_id,
                                                     std::span<const std::int64_t> chunk_indexes) {
  // Every piece is marked in one transaction. A failure on any index returns before the commit, so
  // none stays recorded: with {1, 7} and no piece 7, piece 1 stays incomplete too.
  TRY_ASSIGN(auto transaction, Transaction::begin_immediate(db));
  std::vector<std::int64_t> downloaded;
  downloaded.reserve(chunk_indexes.size());
  for (const std::int64_t chunk_index : chunk_indexes) {
    TRY_ASSIGN(const std::int64_t after, mark_chunk(db, task_id, chunk_index));
    // Each entry is the running total after that piece, e.g. {50, 100} for two 50-byte pieces.
    downloaded.push_back(after);
  }
  TRY(transaction.commit());
  return downloaded;
}

StoreResult<JobRowStart> start_job(Connection& db, const DownloadTask& task, std::span<const DownloadChunk> plan,
                                   bool forget_completed) {
  // An immediate transaction takes SQLite's write lock at once, so no other connection can write
  // between the read of the row and the writes below.
  TRY_ASSIGN(auto transaction, Transaction::begin_immediate(db));
  TRY_ASSIGN(const auto row, load_task(db, task.task_id, task.user_id));
  // These three cases return before any write, so a deleted row is not recreated and a stopped
  // task stays stopped.
  if (!row) return JobRowStart::kMissing;
  if (row->state == "cancelled") return JobRowStart::kCancelled;
  if (row->state == "paused") return JobRowStart::kPaused;
  // Matching all four identifiers makes a row with the same id but another user, game, release or
  // resource change nothing, and so fail. scope and owner_id are not in the SET.
  TRY(change_one_row(db,
                     "UPDATE download_tasks SET state = 'downloading', total_bytes = ?2, downloaded_bytes = ?3, "
                     "expected_sha256 = ?4, partial_path = ?5, destination_path = ?6, updated_at = unixepoch() "
                     "WHERE task_id = ?1 AND user_id = ?7 AND game_id = ?8 AND release_id = ?9 AND resource_id = ?10",
                     "the task id belongs to another task", [&](Statement& s) -> StoreResult<void> {
                       TRY(s.bind_text(1, task.task_id));
                       TRY(s.bind_int64(2, task.total_bytes));
                       TRY(s.bind_int64(3, task.downloaded_bytes));
                       // Pre-incrementing from 3 binds the list in order to ?4 through ?10: digest
                       // ?4, paths ?5 and ?6, then user ?7, game ?8, release ?9, resource ?10.
                       int index = 3;
                       for (const auto* text : {&task.expected_sha256, &task.partial_path, &task.destination_path,
                                                &task.user_id, &task.game_id, &task.release_id, &task.resource_id}) {
                         TRY(s.bind_text(++index, *text));
                       }
                       return {};
                     }));
  // The plan is written in the same transaction as the row, so a failure in either leaves both
  // unwritten.
  TRY(write_plan_rows(db, task.task_id, plan, forget_completed));
  TRY(transaction.commit());
  return JobRowStart::kStarted;
}

}  // namespace

StoreResult<std::optional<DownloadTask>> load_download_task(store::LocalStore& store, std::string_view task_id,
                                                            std::string_view user_id) {
  return store.with_connection([&](Connection& db) { return load_task(db, task_id, user_id); });
}

StoreResult<std::vector<DownloadTask>> list_download_tasks(store::LocalStore& store, std::string_view user_id) {
  return store.with_connection([&](Connection& db) -> StoreResult<std::vector<DownloadTask>> {
    TRY_ASSIGN(auto select, db.cached(std::string(kTaskColumns) + "WHERE user_id = ?1 ORDER BY updated_at DESC, task_id"));
    TRY(select->bind_text(1, user_id));
    std::vector<DownloadTask> tasks;
    for (;;) {
      TRY_ASSIGN(const Step step, select->step());
      // The first Step::done returns the rows collected so far, an empty vector when the user has
      // none.
      if (step == Step::done) return tasks;
      tasks.push_back(map_download_task_row(*select));
    }
  });
}

StoreResult<void> upsert_download_task(store::LocalStore& store, const DownloadTask& task, std::string_view scope,
                                       std::string_view owner_id) {
  // Both checks run before any connection is taken.
  if (scope != kScopeRelease && scope != kScopeContent) return internal_error("invalid download task scope");
  if (owner_id.empty()) return internal_error("empty download task owner");
  return store.with_connection([&](Connection& db) {
    // When the id exists but the identifiers differ, the update's WHERE is false and nothing
    // changes, so change_one_row() fails. scope, owner_id and the creation time are left out of
    // the SET, so the first insert's values stay.
    return change_one_row(
        db,
        "INSERT INTO download_tasks (task_id, user_id, game_id, release_id, scope, owner_id, resource_id, state, "
        "total_bytes, downloaded_bytes, expected_sha256, partial_path, destination_path) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) ON CONFLICT(task_id) DO UPDATE SET "
        "state = excluded.state, total_bytes = excluded.total_bytes, downloaded_bytes = excluded.downloaded_bytes, "
        "expected_sha256 = excluded.expected_sha256, partial_path = excluded.partial_path, "
        "destination_path = excluded.destination_path, updated_at = unixepoch() "
        "WHERE user_id = excluded.user_id AND game_id = excluded.game_id AND release_id = excluded.release_id "
        "AND resource_id = excluded.resource_id",
        "the task id belongs to another task", [&](Statement& s) -> StoreResult<void> {
          // Binds ?1 to ?8 in list order, so scope is ?5 and owner_id ?6; the remaining parameters
          // are bound by number below.
          int index = 0;
          for (const std::string_view text : {std::string_view(task.task_id), std::string_view(task.user_id),
                                              std::string_view(task.game_id), std::string_view(task.release_id), scope,
                                              owner_id, std::string_view(task.resource_id), std::string_view(task.state)}) {
            TRY(s.bind_text(++index, text));
          }
          TRY(s.bind_int64(9, task.total_bytes));
          TRY(s.bind_int64(10, task.downloaded_bytes));
          TRY(s.bind_text(11, task.expected_sha256));
          TRY(s.bind_text(12, task.partial_path));
          return s.bind_text(13, task.destination_path);
        });
  });
}

StoreResult<void> update_download_task_state(store::LocalStore& store, std::string_view task_id,
                                             std::string_view state) {
  return store.with_connection([&](Connection& db) {
    return change_one_row(db, "UPDATE download_tasks SET state = ?2, updated_at = unixepoch() WHERE task_id = ?1",
                          "the task's row no longer exists", [&](Statement& s) -> StoreResult<void> {
                            TRY(s.bind_text(1, task_id));
                            return s.bind_text(2, state);
                          });
  });
}

StoreResult<void> reset_download_chunks(store::LocalStore& store, std::string_view task_id) {
  return store.with_connection([&](Connection& db) { return reset_chunks(db, task_id); });
}

StoreResult<std::vector<DownloadChunk>> load_download_chunks(store::LocalStore& store, std::string_view task_id,
                                                             bool only_incomplete) {
  return store.with_connection([&](Connection& db) -> StoreResult<std::vector<DownloadChunk>> {
    // The filter changes the SQL text, so the two variants are prepared and cached as separate
    // statements.
    TRY_ASSIGN(auto select, db.cached(std::string("SELECT chunk_index, start_byte, end_byte, expected_sha256 FROM "
                                                   "download_chunks WHERE task_id = ?1 ") +
                                       (only_incomplete ? "AND completed = 0 " : "") + "ORDER BY chunk_index"));
    TRY(select->bind_text(1, task_id));
    std::vector<DownloadChunk> chunks;
    for (;;) {
      TRY_ASSIGN(const Step step, select->step());
      if (step == Step::done) return chunks;
      // Designated initializers have to follow DownloadChunk's declaration order, which is why the
      // hash comes first although it is column 3.
      chunks.push_back(DownloadChunk{.expected_sha256 = select->column_text(3),
                                     .chunk_index = select->column_int64(0),
                                     .start_byte = select->column_int64(1),
                                     .end_byte = select->column_int64(2)});
    }
  });
}

StoreResult<void> plan_download_chunks(store::LocalStore& store, std::string_view task_id,
                                       std::span<const DownloadChunk> plan, bool forget_completed) {
  return store.with_connection([&](Connection& db) { return write_plan(db, task_id, plan, forget_completed); });
}

StoreResult<std::int64_t> record_completed_chunk(store::LocalStore& store, std::string_view task_id,
                                                 std::int64_t chunk_index) {
  // The span views the argument itself; on success the result holds exactly one total, so front()
  // has an element.
  TRY_ASSIGN(const auto downloaded, record_completed_chunks(store, task_id, std::span(&chunk_index, 1)));
  return downloaded.front();
}

StoreResult<std::vector<std::int64_t>> record_completed_chunks(store::LocalStore& store, std::string_view task_id,
                                                               std::span<const std::int64_t> chunk_indexes) {
  return store.with_connection([&](Connection& db) { return record_chunks(db, task_id, chunk_indexes); });
}

StoreResult<void> delete_download_task(store::LocalStore& store, std::string_view task_id) {
  return store.with_connection([&](Connection& db) -> StoreResult<void> {
    // No row count is checked, so deleting a task that does not exist also succeeds.
    TRY_ASSIGN(auto statement, db.cached("DELETE FROM download_tasks WHERE task_id = ?1"));
    TRY(statement->bind_text(1, task_id));
    return statement->run();
  });
}

StoreResult<JobRowStart> start_download_job(store::LocalStore& store, const DownloadTask& task,
                                            std::span<const DownloadChunk> plan, bool forget_completed) {
  return store.with_connection([&](Connection& db) { return start_job(db, task, plan, forget_completed); });
}

}  // namespace launcher::download_engine
