// The whole file's SHA-256, read from the partial file in order while its pieces are still arriving, so that
// the final check needs only the last pieces once the transfer ends instead of a second pass over the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.hpp"
#include "launcher/download_engine/download_task.hpp"

namespace launcher::download_engine {

class DigestFollower {
 public:
  // Follows the file `fd` (which must stay open until finish()) laid out as `plan`; the pieces listed in
  // `incomplete` are still to come, all others are on disk already.
  DigestFollower(int fd, std::span<const DownloadChunk> plan, std::span<const DownloadChunk> incomplete);
  ~DigestFollower();
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  // The piece is written, flushed and recorded; its bytes no longer change.
  void piece_done(std::int64_t chunk_index);
  // No more pieces will come. Gives the digest of the file when every piece was done and read, nullopt
  // otherwise (stopped early, or a read failed: the caller then reads the file itself).
  std::optional<std::string> finish();

 private:
  void run(std::stop_token stop);

  int fd_;
  std::vector<DownloadChunk> plan_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<bool> done_;
  bool finished_ = false;
  std::optional<std::string> digest_;
  std::jthread thread_;  // last, so it ends before the members it uses go
};

}  // namespace launcher::download_engine
