// The download engine: one job per started task that turns a queued task into a verified file, the two
// limiters all jobs share, and the control values through which the commands pause and cancel jobs. A job
// has a thread only while it runs: one that waits for its permit holds none. Jobs, their workers and helpers
// run on threads the engine keeps for the next job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "launcher/download_engine/download_error.hpp"
#include "launcher/download_engine/download_events.hpp"
#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/download_engine/piece_client.hpp"
#include "launcher/download_engine/reusable_threads.hpp"
#include "launcher/services/platform_requests.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::download_engine {

inline constexpr std::size_t kJobPermits = 2;
inline constexpr std::size_t kRequestPermits = 4;
// Enough for two running jobs: each is a job thread, four workers, a committer and a digest follower.
inline constexpr std::size_t kIdleThreads = 14;

// Control values of a job.
enum ControlValue : std::uint8_t {
  kControlRun = 0,
  kControlPause = 1,
  kControlCancel = 2,
  kControlCancelAndDelete = 3,
  kControlWorkerFailed = 4,
};
// Shared by the control map, the job and its workers; a later write replaces an earlier one.
using DownloadControl = std::shared_ptr<std::atomic<std::uint8_t>>;

// A number of permits under a lock; acquire() waits while none is free.
class Limiter {
 public:
  explicit Limiter(std::size_t permits) : free_(permits) {}
  void acquire();
  // Takes a permit when one is free; false at once when none is.
  bool try_acquire();
  void release();
  // A permit taken on construction (waiting while none is free) and given back when it ends, however its
  // holder's work ends.
  class Permit {
   public:
    explicit Permit(Limiter& limiter) : limiter_(limiter) { limiter_.acquire(); }
    ~Permit() { limiter_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    Limiter& limiter_;
  };
  // The most permits ever taken at once.
  std::size_t peak() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t free_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;
};

class DownloadEngine {
 public:
  explicit DownloadEngine(PieceClientOptions client_options = {});

  Limiter& jobs() { return jobs_; }
  Limiter& requests() { return requests_; }
  const PieceClient& client() const { return client_; }
  // The threads of jobs, piece workers, committers and digest followers.
  ReusableThreads& threads() { return pool_; }

  // Registers a fresh control (value 0) under `task_id`; nullopt when a job holds the id already.
  std::optional<DownloadControl> register_control(const std::string& task_id);
  void remove_download_control(const std::string& task_id);
  // Writes `value` into the control of the task's registered job; false when no job is registered.
  bool signal_download_control(const std::string& task_id, std::uint8_t value);

  // Runs `job` once it holds one of the job permits: at once on the calling thread when one is free. Else
  // the job waits holding no thread, only what `job` holds, and runs on one of the engine's threads when a
  // job that ends hands its permit on; waiting jobs are admitted in the order they came. Whoever holds the
  // permit ends with pass_job_permit().
  void run_with_job_permit(std::function<void()> job);
  // Waits on the calling thread until it holds a job permit, in turn with the jobs given to
  // run_with_job_permit().
  void acquire_job_permit();
  // The permit's holder is done with it: it goes to the job that has waited longest, which starts on one of
  // the engine's threads, or back.
  void pass_job_permit();

  // Jobs count themselves in when they are started and out once they have ended, so that callers (tests,
  // an orderly exit) can wait for all of them; the threads themselves are never joined.
  void job_started();
  void job_ended();
  // True once no job is started and not yet ended; false when `timeout` passed first.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  Limiter jobs_{kJobPermits};
  std::mutex admission_mutex_;
  std::deque<std::function<void()>> waiting_jobs_;
  Limiter requests_{kRequestPermits};
  PieceClient client_;
  ReusableThreads pool_{kIdleThreads};
  std::mutex controls_mutex_;
  std::map<std::string, DownloadControl, std::less<>> controls_;
  std::mutex threads_mutex_;
  std::condition_variable threads_changed_;
  std::size_t threads_ = 0;
};

std::shared_ptr<DownloadEngine> new_download_engine(PieceClientOptions client_options = {});

// What a job is asked to fetch.
struct DownloadJobPlan {
  DownloadTask task;
  std::vector<std::string> piece_hashes;  // from the manifest, possibly empty
  std::uint64_t piece_size = 0;           // 0: the default piece size
};

// Everything else a job needs, copied into its thread. `runtime.engine` runs it.
struct DownloadJobContext {
  EventSink events;
  DownloadRuntime runtime;
  std::shared_ptr<store::LocalStore> store;
  std::filesystem::path log_dir;  // where "download failed: " lines go
  // Base address, token, device id and proof source for renewing signed addresses; its client is the
  // runtime's platform client.
  services::AuthorityAccess authority;
  bool content = false;
};

enum class JobOutcome { kCompleted, kPaused, kCancelled, kFailed, kGone };

// The job's piece plan: pieces of `piece_size` (default when 0), the last possibly shorter, with the listed
// hashes, or without any the whole file's digest for a single piece and empty hashes for several. Fails when
// the sizes, the overall digest or the hash list do not fit, or the plan is not bounded (is_bounded_piece_plan).
std::expected<std::vector<DownloadChunk>, DownloadError> plan_download_pieces(const DownloadJobPlan& spec);

// The whole job on the calling thread, from validation to the final download-task-state event, waiting
// there for its job permit: the outcome shows in the row, the events and the log, and is returned for tests.
JobOutcome run_download_job(const DownloadJobContext& context, const DownloadJobPlan& spec);

// Starts the same job with its own copies and returns at once: it is validated and registered on one of the
// engine's threads, and runs once run_with_job_permit() admits it. Until then the job holds no thread.
void spawn_download_thread(DownloadJobContext context, DownloadJobPlan spec);

}  // namespace launcher::download_engine
