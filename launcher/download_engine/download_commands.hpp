// The seven download commands of the pages: start a release or content download, resume (or retry), pause,
// cancel and delete a task. Each checks its inputs first, applies the state rules, writes the row, starts or
// signals a job and tells the pages through download-task-state (or download-task-deleted).
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/download_engine/download_engine.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/platform_requests.hpp"
#include "launcher/services/release_manifest.hpp"

namespace launcher::download_engine {

inline constexpr std::string_view kCannotResume = "当前下载任务不能恢复。";
inline constexpr std::string_view kCannotPause = "当前下载任务不能暂停。";
inline constexpr std::string_view kCompletedCannotCancel = "已完成任务不能取消。";
inline constexpr std::string_view kActiveCannotDelete = "正在下载或等待中的任务不能直接删除，请先取消任务。";
inline constexpr std::string_view kTaskPathsInvalid = "下载任务缓存路径无效。";
inline constexpr std::string_view kNoResumablePieces = "下载任务缺少可恢复的分片信息。";
inline constexpr std::string_view kCannotDeletePartialCache = "无法删除不完整的下载缓存。";
inline constexpr std::string_view kCannotDeletePartialFile = "无法删除未完成文件。";
inline constexpr std::string_view kCannotDeleteDownloadedFile = "无法删除已下载文件。";
inline constexpr std::string_view kCannotPublishState = "无法发布下载状态。";

// What the commands work with besides their arguments.
struct DownloadCommandContext {
  EventSink events;
  DownloadRuntime runtime;  // its engine runs and signals the jobs
  std::shared_ptr<store::LocalStore> store;
  std::filesystem::path log_dir;
  services::DeviceProofSource proofs;
  // Starts a job; tests put a recorder in its place.
  std::function<void(DownloadJobContext, DownloadJobPlan)> spawn = spawn_download_thread;
};

using CommandResult = std::expected<nlohmann::ordered_json, services::CommandError>;

struct AuthorityArgs {
  std::string authority_base_url;
  std::string access_token;
  std::string device_id;
};

struct StartDownloadArgs {
  AuthorityArgs authority;
  std::string user_id, game_id, release_id, resource_id;
};

struct StartContentDownloadArgs {
  AuthorityArgs authority;
  std::string user_id, game_id, content_id, asset_id;
};

struct ResumeDownloadArgs {
  AuthorityArgs authority;
  std::string user_id, task_id;
};

struct TaskArgs {
  std::string user_id, task_id;
};

// Each answers with the task's view, delete_downloaded_package with null.
CommandResult start_download(const DownloadCommandContext& context, const StartDownloadArgs& args);
CommandResult start_content_download(const DownloadCommandContext& context, const StartContentDownloadArgs& args);
// Also retry_download: the same operation under a second name. A task without piece rows starts over from
// the platform's current description: the release's for a release task, the content's for a content task.
CommandResult resume_download(const DownloadCommandContext& context, const ResumeDownloadArgs& args);
CommandResult pause_download(const DownloadCommandContext& context, const TaskArgs& args);
CommandResult cancel_download(const DownloadCommandContext& context, const TaskArgs& args, bool delete_partial);
CommandResult delete_downloaded_package(const DownloadCommandContext& context, const TaskArgs& args);

// Queues a release task for `artifact` and starts its job. A file of a negative size, or whose piece plan
// would not be bounded (is_bounded_piece_plan), is refused with the resource service's invalid-answer
// message before any write.
// With `discard`, first the old partial file (when
// the task's paths pass the check) and the piece progress go; then the row becomes queued with the artifact's
// size and digest and freshly computed paths, the pages are told, and the job is spawned. Gives the view.
std::expected<DownloadTaskView, services::CommandError> start_release_download_task(
    const DownloadCommandContext& context, DownloadTask task, const services::ResourceArtifact& artifact,
    const services::AuthorityAccess& authority, bool discard);

}  // namespace launcher::download_engine
