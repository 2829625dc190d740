// Downloaded learning materials that the pages may show: each use is vouched for by a whole-file check
// against its download task, then served by token or handed to the system's PDF viewer.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/download_engine/download_task.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::core {

struct CachedResourceRequest {
  std::string user_id;
  std::string game_id;
  std::string release_id;
  std::string resource_id;
  std::string scope;  // "release" or "content"
};

struct VerifiedResource {
  download_engine::DownloadTask task;
  download_engine::MediaFile file;  // the file that was read, by its identity
};

// The user's newest task for exactly this material, when it is completed, lies where the launcher puts
// its files, and its file (a regular file, not a link) has the recorded size and SHA-256 (read anew on
// every call).
std::expected<VerifiedResource, services::CommandError> verify_cached_resource(
    store::LocalStore& store, const download_engine::DownloadRuntime& runtime, const CachedResourceRequest& request);

// Body of `get_cached_resource_token`: registers the verified file and answers its token (the task id).
std::expected<nlohmann::ordered_json, services::CommandError> issue_cached_resource_token(
    store::LocalStore& store, const download_engine::DownloadRuntime& runtime, const CachedResourceRequest& request);

// Starts the system's viewer for a file; false when it cannot be started.
using FileOpener = std::function<bool(const std::string& path)>;

// Body of `open_cached_manual`: opens a verified PDF with the system's viewer.
std::expected<nlohmann::ordered_json, services::CommandError> open_manual_file(store::LocalStore& store,
                                                                       const download_engine::DownloadRuntime& runtime,
                                                                       const CachedResourceRequest& request,
                                                                       const FileOpener& open);

}  // namespace launcher::core
