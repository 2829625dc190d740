/*
 * Checks a downloaded material before the pages may use it. The request's identifiers are
 * validated, the user's task list is searched for an exact match including scope, and the task
 * must be completed and pass check_download_task_paths. Its file is then reopened without
 * following links and hashed. The verified file's identity is either registered in the runtime's
 * media tokens under the task id, or handed as a PDF to a caller-supplied opener.
 */
#include "launcher/core/cached_materials.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/sha256.hpp"
#include "launcher/download_engine/task_store.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace launcher::core {
namespace {

using services::CommandError;

// The first message asks the user to download again; the second reports that the check itself
// could not run.
constexpr const char* kNotVerified = "资料缓存未完成校验，请重新下载。";
constexpr const char* kCannotVerify = "无法校验资料缓存。";

std::expected<void, CommandError> check_identifiers(const CachedResourceRequest& request) {
  // Identifiers are checked in this order, and the first invalid one decides the error. For
  // example, a user id of ".." fails with the user id's label.
  for (const auto& [value, label] : {std::pair{&request.user_id, services::kUserIdLabel},
                                     std::pair{&request.game_id, services::kGameIdLabel},
                                     std::pair{&request.release_id, services::kReleaseIdLabel},
                                     std::pair{&request.resource_id, services::kResourceIdLabel}}) {
    if (auto valid = services::validate_identifier(*value, label); !valid) return valid;
  }
  return {};
}

// Size and SHA-256 of the file, never through a link; answers which file was checked.
std::expected<download_engine::MediaFile, CommandError> check_file(const download_engine::DownloadTask& task) {
  auto file = platform::open_regular(task.destination_path, O_RDONLY, platform::Links::refuse);
  if (!file) {
    // A link, no file at all, or anything but a file where the task says its file is, means there is nothing
    // verified to read.
    const bool no_file = file.error() == std::errc::too_many_symbolic_link_levels ||
                         file.error() == std::errc::no_such_file_or_directory ||
                         file.error() == std::errc::not_a_directory || file.error() == std::errc::is_a_directory ||
                         file.error() == platform::FileRefusal::not_regular_file;
    return std::unexpected(services::error_local_operation_failed(no_file ? kNotVerified : kCannotVerify));
  }
  const auto info = platform::file_status(file->get());
  // A size that differs from the task's total is treated as unverified; only a failed status call
  // means the check could not run.
  if (!info || info->st_size != task.total_bytes) {
    return std::unexpected(services::error_local_operation_failed(info ? kNotVerified : kCannotVerify));
  }
  base::Sha256 hash;
  if (!platform::sha256_file(file->get(), hash)) {
    return std::unexpected(services::error_local_operation_failed(kCannotVerify));
  }
  if (hash.finish_hex() != task.expected_sha256) {
    return std::unexpected(services::error_local_operation_failed(kNotVerified));
  }
  // The device and inode numbers pin the exact file that was hashed, so a file put at the same
  // path later is a different file.
  return download_engine::MediaFile{task.destination_path, info->st_dev, info->st_ino};
}

bool is_pdf(const std::string& path) {
  const auto name = std::filesystem::path(path).filename().string();
  const auto dot = name.rfind('.');
  // No dot, or only a leading dot as in ".pdf", means there is no extension.
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  // Only ASCII letters are lowered, so "Guide.PDF" counts as a PDF.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == "pdf";
}

}  // namespace

std::expected<VerifiedResource, CommandError> verify_cached_resource(
    store::LocalStore& store, const download_engine::DownloadRuntime& runtime, const CachedResourceRequest& request) {
  auto tasks = download_engine::list_download_tasks(store, request.user_id);
  if (!tasks) return std::unexpected(services::error_local_state_unavailable());
  // The stored scope decides, so a game that happens to be called "content" cannot pass for a content task.
  const auto match = std::ranges::find_if(*tasks, [&](const download_engine::DownloadTask& task) {
    return task.game_id == request.game_id && task.release_id == request.release_id &&
           task.resource_id == request.resource_id && task.scope == request.scope;
  });
  if (match == tasks->end()) return std::unexpected(services::error_local_operation_failed("资料尚未下载。"));
  // A task that is not completed, or whose recorded paths fail the runtime's check, is refused
  // before its file is opened.
  if (match->state != "completed" || !download_engine::check_download_task_paths(runtime, *match)) {
    return std::unexpected(services::error_local_operation_failed(kNotVerified));
  }
  auto checked = check_file(*match);
  if (!checked) return std::unexpected(checked.error());
  return VerifiedResource{*match, std::move(*checked)};
}

std::expected<nlohmann::ordered_json, CommandError> issue_cached_resource_token(
    store::LocalStore& store, const download_engine::DownloadRuntime& runtime, const CachedResourceRequest& request) {
  if (auto valid = check_identifiers(request); !valid) return std::unexpected(valid.error());
  auto verified = verify_cached_resource(store, runtime, request);
  if (!verified) return std::unexpected(verified.error());
  // Without a media token table there is nowhere to register the file, which is reported as
  // unavailable state.
  if (!runtime.media_tokens) return std::unexpected(services::error_local_state_unavailable());
  runtime.media_tokens->insert(verified->task.task_id, verified->file);
  // The task id doubles as the token, so repeated calls answer the same token.
  return verified->task.task_id;
}

std::expected<nlohmann::ordered_json, CommandError> open_manual_file(store::LocalStore& store,
                                                             const download_engine::DownloadRuntime& runtime,
                                                             const CachedResourceRequest& request,
                                                             const FileOpener& open) {
  if (auto valid = check_identifiers(request); !valid) return std::unexpected(valid.error());
  auto verified = verify_cached_resource(store, runtime, request);
  if (!verified) return std::unexpected(verified.error());
  const auto* task = &verified->task;
  // The extension comes from the recorded destination path, not from the request.
  if (!is_pdf(task->destination_path)) {
    return std::unexpected(
        services::error_local_operation_failed("当前手册不是受支持的 PDF，HTML 手册需要配置允许的 HTTPS 来源。"));
  }
  if (!open(task->destination_path)) return std::unexpected(services::error_local_operation_failed("无法打开 PDF 手册。"));
  // Success answers JSON null.
  return nullptr;
}

}  // namespace launcher::core
