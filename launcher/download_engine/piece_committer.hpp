// The records of a job's written pieces. A piece whose bytes are in the partial file waits here until one
// flush of the file and one transaction take every piece written since the last flush; this runs on a
// thread of its own, so the workers go on fetching meanwhile. A piece is recorded only after a flush that
// covers it: a crash loses at most the pieces not yet recorded, which the next job fetches again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/download_engine/download_error.hpp"
#include "launcher/download_engine/reusable_threads.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::download_engine {

struct CommitterHooks {
  // Makes the bytes written to the open file `fd` durable.
  std::function<std::expected<void, std::error_code>(int fd)> flush;
  // Once per recorded piece, in the order recorded, with the task's downloaded_bytes after that piece.
  std::function<void(std::int64_t downloaded_bytes)> recorded;
  // The first failure of a flush (an I/O error) or of a record (a database error). Nothing of the batch it
  // hit is recorded, nor anything after it: after a failed flush the file's earlier writes are not sure.
  std::function<void(DownloadError)> failed;
  // Asked while another process holds the database's lock: true tries the batch's records again.
  std::function<bool()> keep_trying;
};

class PieceCommitter {
 public:
  // Records pieces of the task `task_id`, whose partial file is `fd`, on one of `threads`; without threads
  // (a job of one piece, where nobody would go on fetching) only finish() records, on its caller's thread.
  // `fd`, `store` and the hooks' targets must outlive the committer.
  PieceCommitter(ReusableThreads* threads, store::LocalStore& store, std::string task_id, int fd, CommitterHooks hooks);
  // finish()
  ~PieceCommitter();
  PieceCommitter(const PieceCommitter&) = delete;
  PieceCommitter& operator=(const PieceCommitter&) = delete;

  // The piece's verified bytes are all in the file.
  void written(std::int64_t chunk_index);
  // Flushes and records what was written and is not recorded yet, and returns once the thread has ended.
  // No piece may be written after it.
  void finish();

 private:
  void run();
  bool commit(std::vector<std::int64_t> batch);

  store::LocalStore& store_;
  std::string task_id_;
  int fd_;
  CommitterHooks hooks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> pending_;
  bool finishing_ = false;
  bool ended_ = true;    // until a thread runs
  bool failed_ = false;  // only the thread that records reads and writes it
};

}  // namespace launcher::download_engine
