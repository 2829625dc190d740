// The whole file's SHA-256, read from the partial file in order while its pieces are still arriving: each
// piece as soon as its bytes are written, before they are flushed and recorded, so that the final check
// ends at most one piece after the transfer instead of needing a second pass over the file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/download_engine/download_task.hpp"
#include "launcher/download_engine/reusable_threads.hpp"

namespace launcher::download_engine {

class DigestFollower {
 public:
  // Follows the file `fd` (which must stay open until finish()) laid out as `plan`, reading it on one of
  // `threads` (not for a plan of one piece); the pieces listed in `incomplete` are still to come, all
  // others are in the file already.
  DigestFollower(ReusableThreads& threads, int fd, std::span<const DownloadChunk> plan,
                 std::span<const DownloadChunk> incomplete);
  ~DigestFollower();
  DigestFollower(const DigestFollower&) = delete;
  DigestFollower& operator=(const DigestFollower&) = delete;

  // The piece's verified bytes are all written to the file; they no longer change. `verified_sha256` is
  // their digest when the piece had a hash: for a plan of one piece it is the file's, which is then not
  // read again.
  void piece_done(std::int64_t chunk_index, std::string_view verified_sha256 = {});
  // No more pieces will come. Gives the digest of the file when every piece was done and read, nullopt
  // otherwise (stopped early, or a read failed: the caller then reads the file itself).
  std::optional<std::string> finish();

 private:
  void run();
  bool ends_with_plan() const;

  int fd_;
  std::vector<DownloadChunk> plan_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  bool finished_ = false;
  bool ended_ = true;  // until a thread runs
  std::string single_piece_digest_;
  std::optional<std::string> digest_;
};

}  // namespace launcher::download_engine
