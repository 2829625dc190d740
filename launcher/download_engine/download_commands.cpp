/*
 * Implements the pages' commands that start, resume, pause, cancel and delete download tasks
 * against the task store, the engine that runs jobs, and the platform authority. Each public
 * command validates its identifiers first and loads the user's row. It then either answers with
 * the unchanged view, or refuses, or writes a queued row through queue_task, which upserts,
 * publishes the view and only then spawns the job. Release starts and restarts share
 * start_release_download_task, and content restarts go through restart_content_task and the
 * content manifest. Pause and cancel first signal a running job through the engine, and write the
 * row themselves only when no job takes the signal.
 */
#include "launcher/download_engine/download_commands.hpp"

#include "base/error.hpp"
#include "base/files.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "launcher/services/content_manifest.hpp"

namespace launcher::download_engine {
namespace {

using services::CommandError;
using services::error_local_operation_failed;
using services::error_local_state_unavailable;

// Every store failure, read or write, is answered with the local-state-unavailable error.
std::unexpected<CommandError> unavailable() { return std::unexpected(error_local_state_unavailable()); }
// Wraps one of the fixed messages as a local-operation-failed error.
std::unexpected<CommandError> refused(std::string_view message) {
  return std::unexpected(error_local_operation_failed(std::string(message)));
}

// Pairs the runtime's HTTP client with the validated base URL, the caller's token and device id,
// and the context's proof source.
services::AuthorityAccess access_for(const DownloadCommandContext& context, std::string base_url, const AuthorityArgs& args) {
  return services::AuthorityAccess{context.runtime.http.get(), std::move(base_url), args.access_token, args.device_id,
                                   context.proofs};
}

// The user id is checked first, so a bad user id is reported even when the task id is also bad.
std::expected<void, CommandError> validate_task_args(const TaskArgs& args) {
  TRY(services::validate_identifier(args.user_id, services::kUserIdLabel));
  return services::validate_identifier(args.task_id, services::kTaskIdLabel);
}

// Three outcomes: a store failure becomes unavailable, no row for this task under this user
// becomes task-not-found, otherwise the row. Because the lookup takes the user id, another user
// naming the same task id gets not-found.
std::expected<DownloadTask, CommandError> load_existing(const DownloadCommandContext& context, const TaskArgs& args) {
  auto loaded = load_download_task(*context.store, args.task_id, args.user_id);
  if (!loaded) return unavailable();
  if (!*loaded) return std::unexpected(services::error_download_task_not_found());
  return std::move(**loaded);
}

// A failed emit becomes a refusal, so queue_task returns before spawning while the row it already
// wrote stays.
std::expected<void, CommandError> publish(const DownloadCommandContext& context, const DownloadTaskView& view) {
  if (!emit_download_task_state(context.events, view)) return refused(kCannotPublishState);
  return {};
}

// Hands the job its own context and plan through context.spawn, which tests replace with a
// recorder.
void spawn_job(const DownloadCommandContext& context, const DownloadTask& task, std::vector<std::string> piece_hashes,
               std::uint64_t piece_size, const services::AuthorityAccess& authority) {
  // The job is told whether it is a content task from the row itself, not from the command that
  // queued it.
  DownloadJobContext job{context.events, context.runtime, context.store, context.log_dir, authority, task.is_content()};
  job.authority.http = nullptr;  // the job takes the runtime's client from its own copy of the runtime
  context.spawn(std::move(job), DownloadJobPlan{task, std::move(piece_hashes), piece_size});
}

// Writes the queued row, tells the pages and starts the job.
std::expected<DownloadTaskView, CommandError> queue_task(const DownloadCommandContext& context, const DownloadTask& task,
                                                         std::vector<std::string> piece_hashes, std::uint64_t piece_size,
                                                         const services::AuthorityAccess& authority) {
  // The row is written before anything else: a store failure stops here with no event and no job,
  // while a later publish failure leaves the queued row without a job.
  if (!upsert_download_task(*context.store, task, task.scope, task.release_id)) return unavailable();
  const auto view = build_download_task_view(task);
  TRY(publish(context, view));
  spawn_job(context, task, std::move(piece_hashes), piece_size, authority);
  return view;
}

// Every command's success answer is the serialized view, except delete, which answers null.
CommandResult view_result(const DownloadTaskView& view) { return serialize_download_task(view); }

// A restart that starts over drops the old partial file (only where the task's paths pass the check) and the
// piece progress.
// A link (or a file) where a folder of the task should be: its files are not ours to touch.
bool is_link_on_the_way(std::error_code error) {
  // Any other removal error is answered with the generic cannot-delete message instead of the path
  // message.
  return error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory;
}

// A failed removal stops before the piece rows are touched. When the path check fails, the file is
// left alone, but the piece rows are still reset.
std::expected<void, CommandError> discard_progress(const DownloadCommandContext& context, const DownloadTask& task) {
  if (check_download_task_paths(context.runtime, task)) {
    if (auto removed = remove_task_file(context.runtime, task, task.partial_path); !removed) {
      return refused(is_link_on_the_way(removed.error()) ? kTaskPathsInvalid : kCannotDeletePartialCache);
    }
  }
  // Clearing the piece rows makes the next job plan the file anew rather than resume.
  if (!reset_download_chunks(*context.store, task.task_id)) return unavailable();
  return {};
}

// A file the job would refuse to plan (far too many pieces), or of a size no task row can hold (a negative
// one), is refused before any write. An empty file is left to the job's own check.
bool cannot_be_planned(std::int64_t size, std::uint64_t piece_size) {
  // Worked cases: size -1 is refused; size 0 passes untouched; 2^50 bytes at a 4096-byte piece
  // size is about 2^38 pieces, and the tests show it refused.
  return size < 0 || (size > 0 && !is_bounded_piece_plan(size, piece_size));
}


}  // namespace

std::expected<DownloadTaskView, CommandError> start_release_download_task(const DownloadCommandContext& context,
                                                                          DownloadTask task,
                                                                          const services::ResourceArtifact& artifact,
                                                                          const services::AuthorityAccess& authority,
                                                                          bool discard) {
  // The bound check gets 0 when the artifact names no piece size, while the plan itself falls back
  // to kDefaultPieceSize.
  if (cannot_be_planned(artifact.size, artifact.piece_size.value_or(0))) {
    return std::unexpected(services::error_download_authority_failed(std::string(services::kResourceService.invalid)));
  }
  // The discard runs before any field changes, so a refusal from it leaves the stored row as it
  // was.
  if (discard) TRY(discard_progress(context, task));
  task.state = "queued";
  task.total_bytes = artifact.size;
  // The row shows zero bytes even when piece rows are kept.
  task.downloaded_bytes = 0;
  task.expected_sha256 = artifact.sha256;
  // Destination and partial paths are recomputed from the current runtime folders, so a changed
  // download folder moves a restarted task.
  set_release_task_paths(task, context.runtime, artifact);
  // The tests pass an artifact piece size of 1024 through unchanged.
  const std::uint64_t piece_size = artifact.piece_size.value_or(kDefaultPieceSize);
  // artifact.pieces are the per-piece hashes: 3 for the tests' 3000-byte installer at 1024 bytes a
  // piece.
  return queue_task(context, task, artifact.pieces, piece_size, authority);
}

namespace {

// A content task without piece rows starts over from the content description, as a new one would: the asset
// must still be in the task's content version.
std::expected<DownloadTaskView, CommandError> restart_content_task(const DownloadCommandContext& context, DownloadTask task,
                                                                   const services::AuthorityAccess& authority) {
  // An asset no longer listed in the content version fails here, before the discard, so the row
  // and partial file stay.
  TRY_ASSIGN(const auto artifact,
             services::fetch_content_manifest(authority, task.game_id, task.release_id, task.resource_id));
  if (cannot_be_planned(artifact.size, 0)) {
    return std::unexpected(services::error_download_authority_failed(std::string(services::kContentAssetInvalid)));
  }
  // Called only for a task without piece rows, so the discard is unconditional here.
  TRY(discard_progress(context, task));
  task.state = "queued";
  task.total_bytes = artifact.size;
  task.downloaded_bytes = 0;
  task.expected_sha256 = artifact.sha256;
  build_content_task_paths(task, context.runtime.resource_cache_dir, artifact.relative_path);
  // Content tasks carry no per-piece hashes and always use the default piece size.
  return queue_task(context, task, {}, kDefaultPieceSize, authority);
}

}  // namespace

// Starts or restarts a release download. A row in a state that cannot restart is answered as it
// stands, without asking the authority; the tests show this for queued, downloading and completed.
CommandResult start_download(const DownloadCommandContext& context, const StartDownloadArgs& args) {
  // Only the release start and resume check the device id themselves.
  TRY(services::validate_identifier(args.authority.device_id, services::kDeviceIdLabel));
  TRY_ASSIGN(std::string base_url,
             services::validate_authority_inputs(args.authority.authority_base_url, args.authority.access_token,
                                                 {{args.user_id, services::kUserIdLabel},
                                                  {args.game_id, services::kGameIdLabel},
                                                  {args.release_id, services::kReleaseIdLabel},
                                                  {args.resource_id, services::kResourceIdLabel}}));
  // The id is derived from user, game, kind (false for release), release and resource, so a
  // repeated start with the same inputs finds the earlier row.
  const auto task_id = download_task_id(args.user_id, args.game_id, false, args.release_id, args.resource_id);
  auto existing = load_download_task(*context.store, task_id, args.user_id);
  if (!existing) return unavailable();
  if (*existing && !is_restartable_download_state((*existing)->state)) return view_result(build_download_task_view(**existing));

  const auto authority = access_for(context, std::move(base_url), args.authority);
  // The release lookup happens before any write: a changed or bad release leaves no row behind.
  TRY_ASSIGN(const auto artifact, services::find_release_artifact(authority, args.game_id, args.release_id, args.resource_id));
  DownloadTask task;
  bool discard = false;
  if (*existing) {
    auto pieces = load_download_chunks(*context.store, task_id, false);
    if (!pieces) return unavailable();
    // A restartable row keeps its partial file only when piece rows record its progress; without
    // them the old partial file is discarded.
    discard = pieces->empty();
    task = std::move(**existing);
  } else {
    // A first start builds the row from the artifact.
    task = new_download_task(args.user_id, args.game_id, false, args.release_id, args.resource_id, artifact);
  }
  TRY_ASSIGN(const auto view, start_release_download_task(context, std::move(task), artifact, authority, discard));
  return view_result(view);
}

// Starts a content download. Any existing row, whatever its state, is answered with its view: this
// command never restarts a content task, which only resume does.
CommandResult start_content_download(const DownloadCommandContext& context, const StartContentDownloadArgs& args) {
  TRY_ASSIGN(std::string base_url,
             services::validate_authority_inputs(args.authority.authority_base_url, args.authority.access_token,
                                                 {{args.user_id, services::kUserIdLabel},
                                                  {args.game_id, services::kGameIdLabel},
                                                  {args.content_id, services::kContentIdLabel},
                                                  {args.asset_id, services::kAssetIdLabel}}));
  // The kind flag true keeps content ids apart from release ids with the same parts.
  const auto task_id = download_task_id(args.user_id, args.game_id, true, args.content_id, args.asset_id);
  auto existing = load_download_task(*context.store, task_id, args.user_id);
  if (!existing) return unavailable();
  if (*existing) return view_result(build_download_task_view(**existing));

  const auto authority = access_for(context, std::move(base_url), args.authority);
  TRY_ASSIGN(const auto artifact,
             services::fetch_content_manifest(authority, args.game_id, args.content_id, args.asset_id));
  // Content artifacts carry no piece size, so the bound check gets 0.
  if (cannot_be_planned(artifact.size, 0)) {
    return std::unexpected(services::error_download_authority_failed(std::string(services::kContentAssetInvalid)));
  }
  auto task = new_download_task(args.user_id, args.game_id, true, args.content_id, args.asset_id, artifact);
  build_content_task_paths(task, context.runtime.resource_cache_dir, artifact.relative_path);
  TRY_ASSIGN(const auto view, queue_task(context, task, {}, kDefaultPieceSize, authority));
  return view_result(view);
}

// Resumes (or retries) a paused, failed or cancelled task, refusing every other state before any
// request.
CommandResult resume_download(const DownloadCommandContext& context, const ResumeDownloadArgs& args) {
  TRY(services::validate_identifier(args.authority.device_id, services::kDeviceIdLabel));
  TRY_ASSIGN(std::string base_url,
             services::validate_authority_inputs(args.authority.authority_base_url, args.authority.access_token,
                                                 {{args.user_id, services::kUserIdLabel},
                                                  {args.task_id, services::kTaskIdLabel}}));
  TRY_ASSIGN(DownloadTask task, load_existing(context, {args.user_id, args.task_id}));
  if (task.state != "paused" && task.state != "failed" && task.state != "cancelled") return refused(kCannotResume);
  // The path check comes before any network request or write.
  if (!check_download_task_paths(context.runtime, task)) return refused(kTaskPathsInvalid);
  auto pieces = load_download_chunks(*context.store, task.task_id, false);
  if (!pieces) return unavailable();

  const auto authority = access_for(context, std::move(base_url), args.authority);
  // Without piece rows a content task is rebuilt from the content manifest.
  if (pieces->empty() && task.is_content()) {
    TRY_ASSIGN(const auto view, restart_content_task(context, std::move(task), authority));
    return view_result(view);
  }
  // Without piece rows a release task fetches the current artifact and starts over, discarding its
  // old partial file.
  if (pieces->empty()) {
    TRY_ASSIGN(const auto artifact,
               services::find_release_artifact(authority, task.game_id, task.release_id, task.resource_id));
    TRY_ASSIGN(const auto view, start_release_download_task(context, std::move(task), artifact, authority, true));
    return view_result(view);
  }
  // The first row's length is the piece size: a first piece of 0 to 1999 gives 2000.
  const std::int64_t piece_size = pieces->front().length();
  if (piece_size < 0) return refused(kNoResumablePieces);
  std::vector<std::string> hashes;
  // Hashes keep the rows' order, and a piece with no hash passes on an empty string.
  for (auto& piece : *pieces) hashes.push_back(std::move(piece.expected_sha256));
  // With piece rows nothing is asked of the authority: paths, sizes and the digest stay as stored.
  task.state = "queued";
  TRY_ASSIGN(const auto view, queue_task(context, task, std::move(hashes), static_cast<std::uint64_t>(piece_size), authority));
  return view_result(view);
}

// Pauses a queued or downloading task, or answers a paused one again, still publishing its view.
// Any other state is refused.
CommandResult pause_download(const DownloadCommandContext& context, const TaskArgs& args) {
  TRY(validate_task_args(args));
  TRY_ASSIGN(DownloadTask task, load_existing(context, args));
  if (task.state == "queued" || task.state == "downloading") {
    // When a job takes the signal, the row and the view keep their state, and the job moves the
    // row itself.
    if (!context.runtime.engine->signal_download_control(task.task_id, kControlPause)) {
      // With no job to signal, the pause is stored directly, so a later resume can start from it.
      if (!update_download_task_state(*context.store, task.task_id, "paused")) return unavailable();
      task.state = "paused";
    }
  } else if (task.state != "paused") {
    return refused(kCannotPause);
  }
  const auto view = build_download_task_view(task);
  TRY(publish(context, view));
  return view_result(view);
}

// Cancels any task but a completed one, optionally deleting its partial file.
CommandResult cancel_download(const DownloadCommandContext& context, const TaskArgs& args, bool delete_partial) {
  TRY(validate_task_args(args));
  TRY_ASSIGN(DownloadTask task, load_existing(context, args));
  if (task.state == "completed") return refused(kCompletedCannotCancel);
  if (!check_download_task_paths(context.runtime, task)) return refused(kTaskPathsInvalid);
  const auto signal = delete_partial ? kControlCancelAndDelete : kControlCancel;
  // A running job takes the signal and updates the row itself; the answer already says cancelled,
  // and with delete shows zero bytes.
  if (context.runtime.engine->signal_download_control(task.task_id, signal)) {
    if (delete_partial) task.downloaded_bytes = 0;
  } else {
    // Without a job, the partial file is deleted only if it exists; the piece rows and byte count
    // are reset only then, so with no file the progress stays.
    if (delete_partial && base::path_exists(task.partial_path)) {
      if (auto removed = remove_task_file(context.runtime, task, task.partial_path); !removed) {
        return refused(is_link_on_the_way(removed.error()) ? kTaskPathsInvalid : kCannotDeletePartialFile);
      }
      if (!reset_download_chunks(*context.store, task.task_id)) return unavailable();
      task.downloaded_bytes = 0;
    }
    // The cancelled state is stored whether or not a file was deleted.
    if (!update_download_task_state(*context.store, task.task_id, "cancelled")) return unavailable();
  }
  task.state = "cancelled";
  const auto view = build_download_task_view(task);
  TRY(publish(context, view));
  return view_result(view);
}

// Deletes a finished, failed or cancelled task's row and files; active tasks must be cancelled
// first.
CommandResult delete_downloaded_package(const DownloadCommandContext& context, const TaskArgs& args) {
  TRY(validate_task_args(args));
  TRY_ASSIGN(const DownloadTask task, load_existing(context, args));
  if (task.state != "completed" && task.state != "failed" && task.state != "cancelled") return refused(kActiveCannotDelete);
  // Paths that no longer lie where this launcher would put them (the folder setting changed) are not ours to
  // delete: the row goes, the files stay.
  if (check_download_task_paths(context.runtime, task)) {
    // A failed removal of the downloaded file stops before the row goes. A link error gives the
    // path message.
    if (auto removed = remove_task_file(context.runtime, task, task.destination_path); !removed) {
      return refused(is_link_on_the_way(removed.error()) ? kTaskPathsInvalid : kCannotDeleteDownloadedFile);
    }
    (void)remove_task_file(context.runtime, task, task.partial_path);
  }
  (void)reset_download_chunks(*context.store, task.task_id);
  // The row is deleted even when the path check failed, leaving those files in place.
  if (!delete_download_task(*context.store, task.task_id)) return unavailable();
  if (!emit_download_task_deleted(context.events, task.task_id)) return refused(kCannotPublishState);
  // A delete has no view left to answer with.
  return nullptr;
}

}  // namespace launcher::download_engine
