#include "launcher/download_engine/piece_committer.hpp"

#include "base/guarded.hpp"
#include "launcher/download_engine/task_store.hpp"

namespace launcher::download_engine {

PieceCommitter::PieceCommitter(ReusableThreads* threads, store::LocalStore& store, std::string task_id, int fd,
                               CommitterHooks hooks)
    : store_(store), task_id_(std::move(task_id)), fd_(fd), hooks_(std::move(hooks)) {
  if (threads == nullptr) return;
  ended_ = false;
  threads->run([this] {
    base::run_guarded("piece committer", [&] { run(); },
                      [&] { hooks_.failed(io_error(std::string("the piece records ended abnormally"))); });
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();  // under the lock: the owner may go as soon as it sees ended_
  });
}

PieceCommitter::~PieceCommitter() { finish(); }

void PieceCommitter::written(std::int64_t chunk_index) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(chunk_index);
  }
  changed_.notify_all();
}

void PieceCommitter::finish() {
  std::unique_lock lock(mutex_);
  finishing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return ended_; });
  // Without a thread, or after it: whatever is still pending is recorded here.
  std::vector<std::int64_t> batch;
  batch.swap(pending_);
  lock.unlock();
  if (!batch.empty() && !failed_ && !commit(std::move(batch))) failed_ = true;
}

void PieceCommitter::run() {
  for (;;) {
    std::vector<std::int64_t> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !pending_.empty() || finishing_; });
      if (pending_.empty()) return;
      batch.swap(pending_);
    }
    if (!failed_ && !commit(std::move(batch))) failed_ = true;
  }
}

bool PieceCommitter::commit(std::vector<std::int64_t> batch) {
  // Every piece of the batch was written before it was handed over, so this one flush covers them all.
  if (auto flushed = hooks_.flush(fd_); !flushed) {
    hooks_.failed(io_error(flushed.error()));
    return false;
  }
  for (;;) {
    auto downloaded = record_completed_chunks(store_, task_id_, batch);
    if (downloaded) {
      for (const std::int64_t bytes : *downloaded) hooks_.recorded(bytes);
      return true;
    }
    // The store itself pauses between tries; the hook ends the waiting.
    if (downloaded.error().primary_code() != SQLITE_BUSY || !hooks_.keep_trying()) {
      hooks_.failed(database_error(downloaded.error()));
      return false;
    }
  }
}

}  // namespace launcher::download_engine
