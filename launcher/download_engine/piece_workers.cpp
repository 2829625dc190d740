#include "launcher/download_engine/piece_workers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

#include "base/guarded.hpp"
#include "base/sha256.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/services/http_client.hpp"
#include "platform/file.hpp"

namespace launcher::download_engine {
namespace {

std::expected<void, DownloadError> write_at(int fd, std::span<const char> bytes, std::int64_t offset) {
  if (auto written = platform::write_all_at(fd, std::string_view(bytes.data(), bytes.size()), offset); !written) {
    return std::unexpected(io_error(written.error()));
  }
  return {};
}

// The bytes of one piece as an attempt receives them: hashed as they arrive when the piece has a hash, and
// written to the piece's place in the file kWriteBehindBytes at a time (a chunk of at least that many that
// arrives with nothing gathered goes as it came), so that the file's writes overlap the transfer and a
// worker holds at most kWriteBehindBytes of its piece. A failed attempt may leave bytes at the piece's place;
// only a verified piece is recorded.
class PieceBody {
 public:
  PieceBody(const DownloadChunk& chunk, int fd, std::mutex& file_mutex, std::vector<char>& buffer)
      : chunk_(chunk), fd_(fd), file_mutex_(file_mutex), buffer_(buffer) {}

  void begin() {
    buffer_.clear();
    buffer_.reserve(static_cast<std::size_t>(kWriteBehindBytes));
    received_ = 0;
    placed_ = 0;
    digest_.clear();
    hasher_.reset();
    if (!chunk_.expected_sha256.empty()) hasher_.emplace();
    error_.reset();
  }

  bool append(std::span<const char> bytes) {
    // Bytes past the piece's end are counted, never kept: the length check refuses the answer anyway.
    auto inside = bytes.first(static_cast<std::size_t>(
        std::clamp<std::int64_t>(chunk_.length() - received_, 0, static_cast<std::int64_t>(bytes.size()))));
    received_ += static_cast<std::int64_t>(bytes.size());
    if (hasher_) hasher_->update(std::as_bytes(inside));
    constexpr auto kGathered = static_cast<std::size_t>(kWriteBehindBytes);
    if (buffer_.empty() && inside.size() >= kGathered) return write(inside);
    while (!inside.empty()) {
      const std::size_t taken = std::min(inside.size(), kGathered - buffer_.size());
      buffer_.insert(buffer_.end(), inside.begin(), inside.begin() + static_cast<std::ptrdiff_t>(taken));
      inside = inside.subspan(taken);
      if (buffer_.size() == kGathered && !write_buffer()) return false;
    }
    return true;
  }

  // The digest of the bytes received, once they are all in; "" when the piece has no hash.
  const std::string& digest() {
    if (hasher_) {
      digest_ = hasher_->finish_hex();
      hasher_.reset();
    }
    return digest_;
  }
  const std::optional<DownloadError>& error() const { return error_; }

  // Puts the rest of a verified piece into the file.
  std::expected<void, DownloadError> place() {
    if (!write_buffer()) return std::unexpected(*error_);
    return {};
  }

 private:
  // Writes `bytes` where they belong; false (the error kept) when the write failed.
  bool write(std::span<const char> bytes) {
    if (bytes.empty()) return true;
    std::lock_guard lock(file_mutex_);
    if (auto written = write_at(fd_, bytes, chunk_.start_byte + placed_); !written) {
      error_ = written.error();
      return false;
    }
    placed_ += static_cast<std::int64_t>(bytes.size());
    return true;
  }
  bool write_buffer() {
    if (!write(buffer_)) return false;
    buffer_.clear();
    return true;
  }

  const DownloadChunk& chunk_;
  int fd_;
  std::mutex& file_mutex_;
  std::vector<char>& buffer_;
  std::int64_t received_ = 0;
  std::int64_t placed_ = 0;  // bytes of the piece already in the file
  std::optional<base::Sha256> hasher_;
  std::string digest_;
  std::optional<DownloadError> error_;
};

DownloadError stopped_error() { return io_error(std::string("the transfer was stopped by a pause or cancel")); }

// True once the job is paused or cancelled; a worker failure lets the other pieces in flight finish.
bool is_stop_signal(std::uint8_t control) {
  return control == kControlPause || control == kControlCancel || control == kControlCancelAndDelete;
}

// One request for the piece with `url`, its answer tested in order.
std::expected<void, DownloadError> attempt_piece(JobShared& shared, PieceClient::Session& session, const std::string& url,
                                                 const DownloadChunk& chunk, PieceBody& body) {
  body.begin();
  const std::string range_prefix = fmt::format("bytes {}-{}/", chunk.start_byte, chunk.end_byte);
  const auto head_ok = [&](int status, std::string_view range) { return status == 206 && range.starts_with(range_prefix); };
  const auto answer = session.get(url, chunk.start_byte, chunk.end_byte, static_cast<std::uint64_t>(chunk.length()) + 1,
                                  head_ok, [&](std::span<const char> bytes) { return body.append(bytes); },
                                  [&] { return is_stop_signal(shared.control->load()); });
  if (answer.failure && answer.failure->stopped) return std::unexpected(stopped_error());
  if (answer.failure && answer.failure->stage == RangeFailure::Stage::kSend) {
    return std::unexpected(http_failure(answer.failure->message));
  }
  if (answer.status == 401 || answer.status == 403) return std::unexpected(signed_url_expired());
  if (answer.status != 206) return std::unexpected(invalid_range("expected 206, got " + services::status_text(answer.status)));
  if (!answer.content_range.starts_with(range_prefix)) {
    return std::unexpected(invalid_range(fmt::format("expected {}..., got {}", range_prefix, answer.content_range)));
  }
  if (answer.failure) {
    if (body.error()) return std::unexpected(*body.error());
    // A body that stops coming is a request that took too long; one that broke off is a failed read.
    if (answer.failure->timed_out) return std::unexpected(http_failure(answer.failure->message));
    return std::unexpected(io_error(answer.failure->message));
  }
  if (answer.body_bytes != static_cast<std::uint64_t>(chunk.length())) {
    return std::unexpected(invalid_range(fmt::format("expected {} bytes, got {}", chunk.length(), answer.body_bytes)));
  }
  if (!chunk.expected_sha256.empty()) {
    const std::string& actual = body.digest();
    if (actual != chunk.expected_sha256) return std::unexpected(sha_mismatch(chunk.expected_sha256, actual));
  }
  return {};
}

// Up to kPassesPerPiece passes of up to kAttemptsPerPass attempts; a refused address ends a pass and is
// renewed once for all workers before the next.
std::expected<void, DownloadError> fetch_piece(JobShared& shared, PieceClient::Session& session,
                                               const DownloadChunk& chunk, PieceBody& body) {
  for (int pass = 1; pass <= kPassesPerPiece; ++pass) {
    std::string url;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(shared.url_mutex);
      url = shared.url;
      generation = shared.generation;
    }
    std::optional<DownloadError> last;
    for (int attempt = 1; attempt <= kAttemptsPerPass; ++attempt) {
      auto fetched = attempt_piece(shared, session, url, chunk, body);
      if (fetched) return {};
      if (is_stop_signal(shared.control->load())) return std::unexpected(stopped_error());
      last = std::move(fetched).error();
      if (last->kind == DownloadError::Kind::kSignedUrlExpired) break;
    }
    if (last->kind != DownloadError::Kind::kSignedUrlExpired) return std::unexpected(*last);
    {
      std::lock_guard lock(shared.url_mutex);
      if (shared.generation == generation) {
        std::lock_guard provider(shared.provider_mutex);
        auto renewed = services::request_signed_url(shared.authority, shared.target);
        if (!renewed) return std::unexpected(http_failure(renewed.error()));
        shared.url = std::move(*renewed);
        ++shared.generation;
      }
    }
  }
  return std::unexpected(signed_url_expired());
}

// Records the piece's error for the job and stops the other workers. A pause or cancel that came first is
// kept: it wins over the failure of a piece it may itself have cut short.
void fail_job(JobShared& shared, DownloadError error) {
  if (is_stop_signal(shared.control->load())) return;
  {
    std::lock_guard lock(shared.error_mutex);
    shared.error = std::move(error);
  }
  std::uint8_t expected = kControlRun;
  shared.control->compare_exchange_strong(expected, kControlWorkerFailed);
}

void download_worker_loop(JobShared& shared) {
  const auto session = shared.engine.client().lease();
  std::vector<char>& buffer = session->gather_buffer();
  while (shared.control->load() == kControlRun) {
    DownloadChunk chunk;
    {
      std::lock_guard lock(shared.queue_mutex);
      if (shared.queue.empty()) return;
      chunk = std::move(shared.queue.front());
      shared.queue.pop_front();
    }
    PieceBody body(chunk, shared.partial_fd, shared.file_mutex, buffer);
    std::expected<void, DownloadError> fetched;
    {
      // Given back however the requests end, also when an exception ends the worker: a permit kept would
      // be missing from every later job.
      const Limiter::Permit permit(shared.engine.requests());
      // A pause or cancel that came while this worker waited for its permit stops it before its request; the
      // piece stays incomplete for the next job.
      if (shared.control->load() != kControlRun) return;
      fetched = fetch_piece(shared, *session, chunk, body);
    }
    if (!fetched) return fail_job(shared, std::move(fetched).error());
    if (auto placed = body.place(); !placed) return fail_job(shared, std::move(placed).error());
    if (shared.follower != nullptr) shared.follower->piece_done(chunk.chunk_index, body.digest());
    shared.committer->written(chunk.chunk_index);
  }
}

}  // namespace

void run_download_workers(JobShared& shared) {
  // A worker would find nothing to take beyond the queue's length, so no more are started; the first runs
  // on the job's own thread.
  std::size_t pieces = 0;
  {
    std::lock_guard lock(shared.queue_mutex);
    pieces = shared.queue.size();
  }
  const int workers = static_cast<int>(std::min<std::size_t>(kWorkersPerJob, pieces));
  const auto work = [&shared] {
    base::run_guarded("piece worker", [&] { download_worker_loop(shared); },
                      [&] { fail_job(shared, io_error("piece worker ended abnormally")); });
  };
  std::mutex mutex;
  std::condition_variable ended;
  int running = workers - 1;
  for (int i = 1; i < workers; ++i) {
    shared.engine.threads().run([&] {
      work();
      std::lock_guard lock(mutex);
      if (--running == 0) ended.notify_all();  // under the lock: the job may go on as soon as it sees 0
    });
  }
  if (workers > 0) work();
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return running <= 0; });
}

CommitterHooks committer_hooks(JobShared& shared) {
  return {.flush = platform::flush_file_data,
          .recorded = [&shared](std::int64_t downloaded) {
            emit_download_progress(shared.events, shared.task_id, shared.game_id, downloaded, shared.total_bytes);
          },
          .failed = [&shared](DownloadError error) { fail_job(shared, std::move(error)); },
          // While another process holds the database's lock, a written piece waits for its record rather
          // than failing; only a stop of the job ends the waiting.
          .keep_trying = [&shared] { return shared.control->load() == kControlRun; }};
}

}  // namespace launcher::download_engine
