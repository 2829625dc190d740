#include "launcher/download_engine/digest_follower.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/guarded.hpp"
#include "base/sha256.hpp"

namespace launcher::download_engine {
namespace {

constexpr std::size_t kReadBytes = 1024 * 1024;

// Feeds bytes [first, last] of `fd` into `hasher`; false when a read fails or the file ends early.
bool hash_range(int fd, std::int64_t first, std::int64_t last, base::Sha256& hasher, std::vector<std::byte>& buffer) {
  for (std::int64_t at = first; at <= last;) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), last - at + 1));
    const ssize_t n = ::pread(fd, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    hasher.update(std::span(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return true;
}

}  // namespace

DigestFollower::DigestFollower(ReusableThreads& threads, int fd, std::span<const DownloadChunk> plan,
                               std::span<const DownloadChunk> incomplete)
    : fd_(fd), plan_(plan.begin(), plan.end()), done_(plan.size(), true) {
  for (const auto& chunk : incomplete) {
    if (chunk.chunk_index >= 0 && static_cast<std::size_t>(chunk.chunk_index) < done_.size()) {
      done_[static_cast<std::size_t>(chunk.chunk_index)] = false;
    }
  }
  if (plan_.size() == 1) return;
  // Without a followed digest the job hashes the file once more, so a failure here costs only time.
  ended_ = false;
  threads.run([this] {
    base::run_guarded("digest follower", [&] { run(); });
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();  // under the lock: the owner may go as soon as it sees ended_
    }
  });
}

DigestFollower::~DigestFollower() { (void)finish(); }

void DigestFollower::piece_done(std::int64_t chunk_index, std::string_view verified_sha256) {
  {
    std::lock_guard lock(mutex_);
    if (chunk_index >= 0 && static_cast<std::size_t>(chunk_index) < done_.size()) {
      done_[static_cast<std::size_t>(chunk_index)] = true;
      if (plan_.size() == 1) single_piece_digest_ = verified_sha256;
    }
  }
  changed_.notify_all();
}

std::optional<std::string> DigestFollower::finish() {
  std::unique_lock lock(mutex_);
  finished_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return ended_; });
  if (plan_.size() == 1 && !single_piece_digest_.empty() && ends_with_plan()) digest_ = single_piece_digest_;
  return digest_;
}

bool DigestFollower::ends_with_plan() const {
  // Nothing may follow the last piece: the whole file is exactly the plan.
  std::byte beyond;
  return !plan_.empty() && ::pread(fd_, &beyond, 1, plan_.back().end_byte + 1) == 0;
}

void DigestFollower::run() {
  base::Sha256 hasher;
  std::vector<std::byte> buffer(kReadBytes);
  for (std::size_t next = 0; next < plan_.size(); ++next) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_[next] || finished_; });
      if (!done_[next]) return;
    }
    if (!hash_range(fd_, plan_[next].start_byte, plan_[next].end_byte, hasher, buffer)) return;
  }
  if (!ends_with_plan()) return;
  auto digest = hasher.finish_hex();
  std::lock_guard lock(mutex_);
  digest_ = std::move(digest);
}

}  // namespace launcher::download_engine
