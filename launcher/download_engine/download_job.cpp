// run_download_job(): the steps of one job, and the end step every job passes.
#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "launcher/common/launcher_log.hpp"
#include "launcher/common/log_redaction.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/piece_workers.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/regular_file.hpp"

namespace launcher::download_engine {
namespace {

using JobResult = std::expected<JobOutcome, DownloadError>;

// What an admitted job holds until its end step: its job permit and its registered control.
struct Held {
  DownloadEngine& engine;
  std::string task_id;
  ~Held() {
    engine.remove_download_control(task_id);
    engine.pass_job_permit();
  }
};

// A job that passed its checks and is registered, waiting for its permit.
struct Registered {
  std::vector<DownloadChunk> plan;
  DownloadControl control;
};

bool distinct_in_one_folder(const std::filesystem::path& partial, const std::filesystem::path& destination) {
  return partial.is_absolute() && destination.is_absolute() && partial.parent_path() == destination.parent_path() &&
         partial != destination && partial.has_filename() && destination.has_filename();
}

std::expected<void, DownloadError> set_state(store::LocalStore& store, const std::string& task_id, std::string_view state) {
  if (auto updated = update_download_task_state(store, task_id, state); !updated) {
    return std::unexpected(database_error(updated.error()));
  }
  return {};
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Removes the file at `path`, whose name is in `folder`.
std::expected<void, DownloadError> remove_file(int folder, const std::string& path) {
  if (auto removed = platform::remove_file_at(folder, file_name(path)); !removed) {
    return std::unexpected(io_error_at(removed.error(), path));
  }
  return {};
}

// Whether the partial file's name still leads to the file the job wrote (`written`); what is there instead
// is refused by the door when it is no regular file.
std::expected<bool, DownloadError> still_written_file(int folder, const DownloadTask& task,
                                                      const platform::FileIdentity& written) {
  auto named = platform::open_regular_at(folder, file_name(task.partial_path), O_RDONLY, platform::Links::refuse);
  if (!named) return std::unexpected(io_error_at(named.error(), task.partial_path));
  auto identity = platform::identity_of(named->get());
  if (!identity) return std::unexpected(io_error_at(identity.error(), task.partial_path));
  return *identity == written;
}

// All pieces are recorded: the whole file must match before it gets its final name, which is never taken
// from a file already there. Both names are taken in `folder`, the task's folder opened without links. The
// digest followed while the job wrote is of the file it wrote (`written`), and stands for the partial
// file's name only while the name still leads there.
JobResult verify_and_place(store::LocalStore& store, const DownloadTask& task, std::optional<std::string> followed,
                           int folder, const platform::FileIdentity& written) {
  const std::string partial = file_name(task.partial_path), destination = file_name(task.destination_path);
  if (followed) {
    auto same = still_written_file(folder, task, written);
    if (!same) return std::unexpected(same.error());
    if (!*same) followed.reset();
  }
  auto digest = followed ? std::expected<std::string, std::error_code>(std::move(*followed))
                         : platform::sha256_file_hex_at(folder, partial);
  if (!digest) return std::unexpected(io_error_at(digest.error(), task.partial_path));
  if (*digest != task.expected_sha256) {
    TRY(set_state(store, task.task_id, "failed"));
    TRY(remove_file(folder, task.partial_path));
    if (auto reset = reset_download_chunks(store, task.task_id); !reset) return std::unexpected(database_error(reset.error()));
    return std::unexpected(sha_mismatch(task.expected_sha256, *digest));
  }
  if (auto renamed = platform::rename_no_replace_at(folder, partial, destination); renamed) {
    // Flushed with its folder, so a completed task's file survives a crash.
    (void)platform::flush_file(folder);
  } else if (renamed.error() != std::errc::file_exists) {
    return std::unexpected(io_error_at(renamed.error(), task.partial_path));
  } else {
    auto existing = platform::sha256_file_hex_at(folder, destination);
    if (!existing) return std::unexpected(io_error_at(existing.error(), task.destination_path));
    if (*existing != task.expected_sha256) {
      TRY(set_state(store, task.task_id, "failed"));
      return std::unexpected(invalid_spec("destination already exists with different content"));
    }
    TRY(remove_file(folder, task.partial_path));
  }
  TRY(set_state(store, task.task_id, "completed"));
  return JobOutcome::kCompleted;
}

// The outcome once all workers have ended. `digest` is the followed digest of the whole file, when it is
// ready.
// A pause or cancel wins over a worker error that followed it (it may have cut that worker's request short):
// the pages were told "cancelled" when they asked.
JobResult decide(JobShared& shared, const DownloadTask& task, std::optional<std::string> digest, int folder,
                 const platform::FileIdentity& written) {
  const auto control = shared.control->load();
  if (shared.error && (control == kControlWorkerFailed || control == kControlRun)) {
    const DownloadError error = *shared.error;
    const bool expired = error.kind == DownloadError::Kind::kSignedUrlExpired;
    TRY(set_state(shared.store, task.task_id, expired ? "paused" : "failed"));
    return std::unexpected(error);
  }
  if (control == kControlCancel || control == kControlCancelAndDelete) {
    TRY(set_state(shared.store, task.task_id, "cancelled"));
    if (control == kControlCancelAndDelete) {
      TRY(remove_file(folder, task.partial_path));
      if (auto reset = reset_download_chunks(shared.store, task.task_id); !reset) {
        return std::unexpected(database_error(reset.error()));
      }
    }
    return JobOutcome::kCancelled;
  }
  if (control == kControlPause) {
    TRY(set_state(shared.store, task.task_id, "paused"));
    return JobOutcome::kPaused;
  }
  auto remaining = load_download_chunks(shared.store, task.task_id, true);
  if (!remaining) return std::unexpected(database_error(remaining.error()));
  if (!remaining->empty()) {
    TRY(set_state(shared.store, task.task_id, "paused"));
    return JobOutcome::kPaused;
  }
  return verify_and_place(shared.store, task, std::move(digest), folder, written);
}

// The outcome of a job stopped by `signal` before it started: the row records the pause or cancel (a cancel
// with deletion also drops an earlier job's partial file and pieces), unless it vanished or already says so.
JobResult stop_before_start(const DownloadRuntime& runtime, store::LocalStore& store, const DownloadTask& task,
                            std::uint8_t signal) {
  auto row = load_download_task(store, task.task_id, task.user_id);
  if (!row) return std::unexpected(database_error(row.error()));
  if (!*row) return JobOutcome::kGone;
  const bool pause = signal == kControlPause;
  if (pause && (*row)->state == "cancelled") return JobOutcome::kCancelled;
  if (signal == kControlCancelAndDelete) {
    if (auto removed = remove_task_file(runtime, task, task.partial_path); !removed) {
      return std::unexpected(io_error_at(removed.error(), task.partial_path));
    }
    if (auto reset = reset_download_chunks(store, task.task_id); !reset) return std::unexpected(database_error(reset.error()));
  }
  TRY(set_state(store, task.task_id, pause ? "paused" : "cancelled"));
  return pause ? JobOutcome::kPaused : JobOutcome::kCancelled;
}

// The job's work while it holds its permit: the row marked downloading with its plan, the partial file, the
// first signed address, the workers, and the outcome.
JobResult run_registered(const DownloadJobContext& context, const DownloadJobPlan& spec,
                         std::span<const DownloadChunk> plan, DownloadControl control) {
  auto& engine = *context.runtime.engine;
  auto& store = *context.store;
  const DownloadTask& task = spec.task;
  // A pause or cancel that came while the job waited for its permit ends it here, before the row says
  // downloading and before any request.
  if (const auto signal = control->load(); signal != kControlRun) return stop_before_start(context.runtime, store, task, signal);

  // Without the partial file every piece is fetched again: the plan forgets what was completed. Looked for
  // without making any folder, since the row may yet say the job must not start.
  const std::string partial = file_name(task.partial_path);
  auto existing_folder = open_task_folder(context.runtime, task, false);
  struct stat existing {};
  const bool no_partial_file =
      !existing_folder || ::fstatat(existing_folder->get(), partial.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0;

  // The row says downloading and holds the plan after one commit.
  DownloadTask downloading = task;
  downloading.state = "downloading";
  auto started = start_download_job(store, downloading, plan, no_partial_file);
  if (!started) return std::unexpected(database_error(started.error()));
  if (*started == JobRowStart::kMissing) return JobOutcome::kGone;
  if (*started == JobRowStart::kCancelled) return JobOutcome::kCancelled;
  if (*started == JobRowStart::kPaused) return JobOutcome::kPaused;
  emit_stored_download_task_state(context.events, store, task.task_id, task.user_id);

  // The folder is made and opened one component at a time, so a link planted on the way (another user's,
  // where the download folder is shared) is refused rather than written through.
  auto folder = existing_folder ? std::move(existing_folder) : open_task_folder(context.runtime, task, true);
  if (!folder) {
    return std::unexpected(io_error_at(folder.error(), std::filesystem::path(task.partial_path).parent_path()));
  }

  // Never through a link, and never anything but a regular file (a FIFO, socket or folder put in its place
  // fails the job at once, naming it): the partial file's place is inside the task's folder.
  auto file = platform::open_regular_at(folder->get(), partial, O_RDWR | O_CREAT, platform::Links::refuse, 0644);
  if (!file) return std::unexpected(io_error_at(file.error(), task.partial_path));
  auto written = platform::identity_of(file->get());
  if (!written) return std::unexpected(io_error_at(written.error(), task.partial_path));
  if (auto sized = platform::resize_file(file->get(), task.total_bytes); !sized) {
    return std::unexpected(io_error_at(sized.error(), task.partial_path));
  }

  auto incomplete = load_download_chunks(store, task.task_id, true);
  if (!incomplete) return std::unexpected(database_error(incomplete.error()));

  services::AuthorityAccess authority = context.authority;
  authority.http = context.runtime.http.get();
  JobShared shared(engine, store, std::move(control), authority,
                   {task.game_id, task.release_id, task.resource_id, context.content}, context.events, task.task_id,
                   task.game_id, task.total_bytes);
  shared.queue.assign(incomplete->begin(), incomplete->end());
  shared.partial_fd = file->get();
  {
    std::lock_guard provider(shared.provider_mutex);
    auto url = services::request_signed_url(authority, shared.target);
    if (!url) return std::unexpected(http_failure(url.error()));
    shared.url = std::move(*url);
  }
  DigestFollower follower(engine.threads(), file->get(), plan, *incomplete);
  shared.follower = &follower;
  // A job of one piece has nothing to fetch while its piece is flushed, so its job thread records it.
  PieceCommitter committer(incomplete->size() > 1 ? &engine.threads() : nullptr, store, task.task_id, file->get(), committer_hooks(shared));
  shared.committer = &committer;
  run_download_workers(shared);
  // Pieces in flight when the workers stopped are recorded before the outcome is decided.
  committer.finish();
  auto digest = follower.finish();
  return decide(shared, task, std::move(digest), folder->get(), *written);
}

// The end step's clean-up of a failed job: the log line (addresses masked) and the row marked failed unless
// it already says paused, cancelled or completed.
void record_failure(const DownloadJobContext& context, const DownloadTask& task, const DownloadError& error) {
  common::append_launcher_log(context.log_dir, "download failed: " + common::mask_address_queries(error.text()));
  const auto row = load_download_task(*context.store, task.task_id, task.user_id);
  if (!row || !*row) return;
  const auto& state = (*row)->state;
  if (state == "paused" || state == "cancelled" || state == "completed") return;
  (void)update_download_task_state(*context.store, task.task_id, "failed");
}

// What a job settles before it waits for a permit: its piece plan, its paths, and its control registered
// (refused while another job of the task holds one).
std::expected<Registered, DownloadError> register_job(const DownloadJobContext& context, const DownloadJobPlan& spec) {
  const DownloadTask& task = spec.task;
  auto plan = plan_download_pieces(spec);
  if (!plan) return std::unexpected(plan.error());
  if (!distinct_in_one_folder(task.partial_path, task.destination_path)) {
    return std::unexpected(invalid_spec("partial and destination must be distinct absolute paths in one directory"));
  }
  auto control = context.runtime.engine->register_control(task.task_id);
  if (!control) return std::unexpected(DownloadError{DownloadError::Kind::kAlreadyRunning, {}, {}, {}});
  return Registered{std::move(*plan), std::move(*control)};
}

// The rest of a registered job once it holds a job permit, which it passes on as it ends, with its control.
JobResult run_admitted(const DownloadJobContext& context, const DownloadJobPlan& spec, Registered registered) {
  const Held held{*context.runtime.engine, spec.task.task_id};
  return run_registered(context, spec, registered.plan, std::move(registered.control));
}

// The end step's log line, row and final event, once the permit and the control are given back.
JobOutcome end_job(const DownloadJobContext& context, const DownloadTask& task, const JobResult& result) {
  if (!result) record_failure(context, task, result.error());
  emit_stored_download_task_state(context.events, *context.store, task.task_id, task.user_id);
  return result.value_or(JobOutcome::kFailed);
}

JobResult abnormal_end() { return std::unexpected(io_error("download job ended abnormally")); }

// The end of a job started by spawn_download_thread(): its end step, then its copies go before it counts
// itself out, so that whoever waits for it finds them released.
void end_spawned_job(DownloadJobContext& context, DownloadJobPlan& spec, const JobResult& result) {
  const auto engine = context.runtime.engine;
  base::run_guarded("download job", [&] { end_job(context, spec.task, result); });
  {
    const auto done_context = std::move(context);
    const auto done_spec = std::move(spec);
  }
  engine->job_ended();
}

}  // namespace

JobOutcome run_download_job(const DownloadJobContext& context, const DownloadJobPlan& spec) {
  JobResult result = abnormal_end();
  base::run_guarded("download job", [&] {
    auto registered = register_job(context, spec);
    if (!registered) {
      result = std::unexpected(registered.error());
      return;
    }
    context.runtime.engine->acquire_job_permit();
    result = run_admitted(context, spec, std::move(*registered));
  });
  return end_job(context, spec.task, result);
}

void spawn_download_thread(DownloadJobContext context, DownloadJobPlan spec) {
  auto engine = context.runtime.engine;
  engine->job_started();
  engine->threads().run([context = std::move(context), spec = std::move(spec), engine]() mutable {
    std::optional<Registered> registered;
    JobResult result = abnormal_end();
    base::run_guarded("download job", [&] {
      auto checked = register_job(context, spec);
      if (checked) {
        registered = std::move(*checked);
      } else {
        result = std::unexpected(checked.error());
      }
    });
    if (!registered) return end_spawned_job(context, spec, result);
    // A job that waits for its permit holds no thread: this one goes back to the engine at once.
    engine->run_with_job_permit(
        [context = std::move(context), spec = std::move(spec), registered = std::move(*registered)]() mutable {
          JobResult result = abnormal_end();
          base::run_guarded("download job", [&] { result = run_admitted(context, spec, std::move(registered)); });
          end_spawned_job(context, spec, result);
        });
  });
}

}  // namespace launcher::download_engine
