/*
 * Implements the engine's shared parts: a counting limiter that records its peak, job admission in
 * which a waiting job is kept as a callable rather than a thread, the per-task control map, a
 * count of started jobs for idle waiting, and the piece planner. A job runs at once through
 * run_with_job_permit when a permit is free. Otherwise it sits in waiting_jobs_ until a finishing
 * holder calls pass_job_permit, which hands that permit straight to the oldest waiting job on a
 * pool thread instead of releasing it. Commands write a task's control value; a task id can be
 * registered only once at a time.
 */
#include "launcher/download_engine/download_engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/sha256.hpp"

namespace launcher::download_engine {

std::string DownloadError::text() const {
  switch (kind) {
    case Kind::kInvalidSpec: return "invalid download spec: " + message;
    case Kind::kAlreadyRunning: return "download task is already running";
    case Kind::kSignedUrlExpired: return "signed URL expired";
    case Kind::kHttp: return "HTTP download failed: " + message;
    case Kind::kInvalidRange: return "invalid HTTP Range response: " + message;
    case Kind::kShaMismatch: return fmt::format("SHA-256 mismatch: expected {}, got {}", expected, actual);
    case Kind::kIo:
    // These two kinds carry their whole text in `message`; the return after the switch covers a
    // value outside the listed kinds.
    case Kind::kDatabase: return message;
  }
  return message;
}

void Limiter::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
  // taken_ counts permits held right now, so peak_ is the highest it reached, e.g. 4 when four
  // piece requests are in flight together.
  peak_ = std::max(peak_, ++taken_);
}

bool Limiter::try_acquire() {
  std::lock_guard lock(mutex_);
  if (free_ == 0) return false;
  --free_;
  peak_ = std::max(peak_, ++taken_);
  return true;
}

void Limiter::release() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
    --taken_;
  }
  // Notified after unlocking; one freed permit can satisfy only one waiter, so one is woken.
  freed_.notify_one();
}

std::size_t Limiter::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

DownloadEngine::DownloadEngine(PieceClientOptions client_options) : client_(client_options) {}

std::optional<DownloadControl> DownloadEngine::register_control(const std::string& task_id) {
  std::lock_guard lock(controls_mutex_);
  // A second job for a task whose job is still registered gets nullopt, which the caller reports
  // as already running.
  if (controls_.contains(task_id)) return std::nullopt;
  auto control = std::make_shared<std::atomic<std::uint8_t>>(kControlRun);
  controls_.emplace(task_id, control);
  return control;
}

void DownloadEngine::remove_download_control(const std::string& task_id) {
  std::lock_guard lock(controls_mutex_);
  controls_.erase(task_id);
}

bool DownloadEngine::signal_download_control(const std::string& task_id, std::uint8_t value) {
  std::lock_guard lock(controls_mutex_);
  const auto found = controls_.find(task_id);
  if (found == controls_.end()) return false;
  // A plain store: a later signal replaces an earlier one, and the job sees whichever value is
  // current when it looks.
  found->second->store(value);
  return true;
}

void DownloadEngine::run_with_job_permit(std::function<void()> job) {
  {
    // The failed try and the enqueue share this lock with pass_job_permit, so a holder cannot see
    // an empty queue and release its permit between them, which would leave this job waiting
    // beside a free permit.
    std::lock_guard lock(admission_mutex_);
    if (!jobs_.try_acquire()) {
      waiting_jobs_.push_back(std::move(job));
      return;
    }
  }
  job();
}

void DownloadEngine::acquire_job_permit() {
  std::mutex mutex;
  std::condition_variable admitted;
  bool held = false;
  // The callable only flags admission; the caller keeps the permit afterwards and must end with
  // pass_job_permit. It may run later on a pool thread, which is why the captured locals must
  // outlive it.
  run_with_job_permit([&] {
    std::lock_guard lock(mutex);
    held = true;
    admitted.notify_one();  // under the lock: this frame may go as soon as it sees `held`
  });
  std::unique_lock lock(mutex);
  admitted.wait(lock, [&] { return held; });
}

void DownloadEngine::pass_job_permit() {
  std::function<void()> next;
  {
    std::lock_guard lock(admission_mutex_);
    if (waiting_jobs_.empty()) {
      // Released to the limiter only when nobody waits; otherwise the permit moves to the next job
      // without being released, so taken_ stays the same.
      jobs_.release();
      return;
    }
    next = std::move(waiting_jobs_.front());
    waiting_jobs_.pop_front();
  }
  try {
    pool_.run(next);
  } catch (...) {
    // No thread could be started: the job that passes the permit runs the next one itself rather than
    // leaving it waiting for a permit nobody would hand on.
    next();
  }
}

void DownloadEngine::job_started() {
  std::lock_guard lock(threads_mutex_);
  ++threads_;
}

void DownloadEngine::job_ended() {
  {
    std::lock_guard lock(threads_mutex_);
    --threads_;
  }
  threads_changed_.notify_all();
}

bool DownloadEngine::wait_until_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(threads_mutex_);
  return threads_changed_.wait_for(lock, timeout, [this] { return threads_ == 0; });
}

std::shared_ptr<DownloadEngine> new_download_engine(PieceClientOptions client_options) {
  return std::make_shared<DownloadEngine>(client_options);
}

std::expected<std::vector<DownloadChunk>, DownloadError> plan_download_pieces(const DownloadJobPlan& spec) {
  const auto& task = spec.task;
  if (task.total_bytes <= 0) return std::unexpected(invalid_spec("total bytes must be positive"));
  if (!base::is_sha256_hex(task.expected_sha256)) return std::unexpected(invalid_spec("invalid overall SHA-256"));
  // Checked before anything is sized by the count: a tiny piece size on a huge file would exhaust memory.
  if (!is_bounded_piece_plan(task.total_bytes, spec.piece_size)) {
    return std::unexpected(invalid_spec("too many or too small pieces for the file size"));
  }
  const std::int64_t piece_size = effective_piece_size(task.total_bytes, spec.piece_size);
  // Ceiling division, e.g. 10000 bytes in 4096-byte pieces gives 2 + 1 = 3 pieces.
  const std::int64_t count = task.total_bytes / piece_size + (task.total_bytes % piece_size != 0 ? 1 : 0);
  std::vector<std::string> hashes = spec.piece_hashes;
  if (hashes.empty()) {
    // Without listed hashes, a single piece takes the whole file's digest and each piece of
    // several gets an empty hash.
    hashes.assign(static_cast<std::size_t>(count), count == 1 ? task.expected_sha256 : "");
  }
  const bool hashes_fit = hashes.size() == static_cast<std::size_t>(count) &&
                          std::all_of(hashes.begin(), hashes.end(), [](const std::string& h) { return h.empty() || base::is_sha256_hex(h); });
  if (!hashes_fit) return std::unexpected(invalid_spec("piece hashes do not match size and piece size"));
  std::vector<DownloadChunk> plan;
  plan.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    plan.push_back(DownloadChunk{.expected_sha256 = std::move(hashes[static_cast<std::size_t>(i)]),
                                 .chunk_index = i,
                                 .start_byte = i * piece_size,
                                 .end_byte = std::min((i + 1) * piece_size, task.total_bytes) - 1});
  }
  return plan;
}

}  // namespace launcher::download_engine
