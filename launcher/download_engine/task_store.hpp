// The rows of download_tasks and download_chunks: every statement the download commands, the job and its
// workers run. Each operation holds the store's lock for its whole duration, its transaction included.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/sqlite.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::download_engine {

using StoreError = base::sqlite::Error;
template <class T>
using StoreResult = std::expected<T, StoreError>;

// The task `task_id` of `user_id`, or nullopt when there is none.
StoreResult<std::optional<DownloadTask>> load_download_task(store::LocalStore& store, std::string_view task_id,
                                                            std::string_view user_id);
// All tasks of `user_id`, the most recently updated first, ties by task id.
StoreResult<std::vector<DownloadTask>> list_download_tasks(store::LocalStore& store, std::string_view user_id);

// Inserts the task, or updates its state, sizes, digest and paths when the row exists with the same user,
// game, release and resource (its scope, owner and creation time never change). Fails when `scope` is
// neither "release" nor "content", when `owner_id` is empty, and when no row changed (the id belongs to other
// identifiers).
StoreResult<void> upsert_download_task(store::LocalStore& store, const DownloadTask& task, std::string_view scope,
                                       std::string_view owner_id);
// Sets the state; fails when no row changed.
StoreResult<void> update_download_task_state(store::LocalStore& store, std::string_view task_id,
                                             std::string_view state);
// Marks every piece incomplete and downloaded_bytes 0, together or not at all.
StoreResult<void> reset_download_chunks(store::LocalStore& store, std::string_view task_id);
// The task's pieces in index order, or only the incomplete ones.
StoreResult<std::vector<DownloadChunk>> load_download_chunks(store::LocalStore& store, std::string_view task_id,
                                                             bool only_incomplete);
// Writes the piece plan in one transaction: rows past the plan go, a piece keeps its completion only when
// its range and hash are unchanged (never with `forget_completed`, as reset_download_chunks() would do in
// the same transaction), and downloaded_bytes becomes the sum of the completed pieces.
StoreResult<void> plan_download_chunks(store::LocalStore& store, std::string_view task_id,
                                       std::span<const DownloadChunk> plan, bool forget_completed = false);
// Records a verified piece in one transaction: the piece completed (its row must exist), downloaded_bytes the
// sum of the completed pieces and the state "downloading". Gives the new downloaded_bytes.
StoreResult<std::int64_t> record_completed_chunk(store::LocalStore& store, std::string_view task_id,
                                                 std::int64_t chunk_index);
// record_completed_chunk() for several pieces in one transaction, in the order given: all of them or none.
// Gives downloaded_bytes as it stood after each piece.
StoreResult<std::vector<std::int64_t>> record_completed_chunks(store::LocalStore& store, std::string_view task_id,
                                                               std::span<const std::int64_t> chunk_indexes);
// Deletes the task's row; its pieces go with it.
StoreResult<void> delete_download_task(store::LocalStore& store, std::string_view task_id);

// What a job finds when it takes over its row.
enum class JobRowStart {
  kStarted,    // the row is "downloading" now
  kMissing,    // no row: the task was deleted
  kCancelled,  // the row says cancelled
  kPaused,     // the row says paused
};
// In one transaction: loads the row of `task` and, unless it is missing, cancelled or paused, writes `task`
// into it with the state "downloading" (the stored scope and owner stay) and the piece plan as
// plan_download_chunks() with `forget_completed` would. A row that vanished is never written again.
StoreResult<JobRowStart> start_download_job(store::LocalStore& store, const DownloadTask& task,
                                            std::span<const DownloadChunk> plan, bool forget_completed);

}  // namespace launcher::download_engine
