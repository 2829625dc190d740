// The four piece workers of a job: each takes the next incomplete piece, fetches exactly its byte range
// through the job's shared signed address, verifies it, writes it at its offset and hands it to the job's
// committer, which flushes and records it.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "launcher/download_engine/digest_follower.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/piece_committer.hpp"

namespace launcher::download_engine {

inline constexpr int kWorkersPerJob = 4;
inline constexpr int kAttemptsPerPass = 3;
inline constexpr int kPassesPerPiece = 4;
// A piece's bytes go to their offset in the file as they arrive, this many at a time, gathered in a buffer
// that stays with the worker's network session (the network client hands them on in chunks of up to
// 512 KiB); the piece is recorded only once verified.
inline constexpr std::int64_t kWriteBehindBytes = 256 * 1024;

// The job's state, lent to its workers while they run.
struct JobShared {
  JobShared(DownloadEngine& engine_, store::LocalStore& store_, DownloadControl control_,
            const services::AuthorityAccess& authority_, services::SignedUrlTarget target_, const EventSink& events_,
            std::string task_id_, std::string game_id_, std::int64_t total_bytes_)
      : engine(engine_), store(store_), control(std::move(control_)), authority(authority_), target(std::move(target_)),
        events(events_), task_id(std::move(task_id_)), game_id(std::move(game_id_)), total_bytes(total_bytes_) {}

  DownloadEngine& engine;
  store::LocalStore& store;
  DownloadControl control;

  std::mutex queue_mutex;
  std::deque<DownloadChunk> queue;

  // Written with positional writes, each piece at its own offset, one write at a time: concurrent large
  // writes to one file make the kernel spin on the file's lock instead of letting the writers sleep.
  int partial_fd = -1;
  std::mutex file_mutex;
  // Told of every piece whose bytes are all written; may be null.
  DigestFollower* follower = nullptr;
  // Flushes and records the written pieces; set before the workers run.
  PieceCommitter* committer = nullptr;

  // The signed address all workers use; the generation grows with every renewal.
  std::mutex url_mutex;
  std::string url;
  std::uint64_t generation = 0;
  // Taken, inside url_mutex, while an address is requested.
  std::mutex provider_mutex;
  const services::AuthorityAccess& authority;
  services::SignedUrlTarget target;

  std::mutex error_mutex;
  std::optional<DownloadError> error;

  // For download-progress.
  const EventSink& events;
  std::string task_id;
  std::string game_id;
  std::int64_t total_bytes = 0;
};

// Runs kWorkersPerJob workers on `shared` (fewer when fewer pieces are queued; the first on the calling
// thread, the others on the engine's threads) and returns when all have ended. A failed piece leaves its
// error in `shared.error` and the control value 4. The pieces they wrote may still wait in the committer.
void run_download_workers(JobShared& shared);

// The committer's hooks for the job: the data flush, a download-progress event per recorded piece, and a
// failure that fails the job like a worker's.
CommitterHooks committer_hooks(JobShared& shared);

}  // namespace launcher::download_engine
