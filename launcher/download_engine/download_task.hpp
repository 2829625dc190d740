// A download task in memory: its identity, its files' places on disk, and the view the pages receive.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "launcher/download_engine/download_runtime.hpp"
#include "launcher/services/release_manifest.hpp"
#include "platform/folder.hpp"

namespace launcher::download_engine {

inline constexpr std::string_view kScopeRelease = "release";
inline constexpr std::string_view kScopeContent = "content";
inline constexpr std::int64_t kDefaultPieceSize = 16 * 1024 * 1024;
// Bounds of a piece plan, which is held in memory and written to the database whole: at most kMaxPieces
// pieces, and pieces of at least kMinPieceSize for a file larger than that.
inline constexpr std::int64_t kMaxPieces = 1 << 20;
inline constexpr std::int64_t kMinPieceSize = 64 * 1024;

// One download_tasks row.
struct DownloadTask {
  std::string task_id;
  std::string user_id;
  std::string game_id;
  std::string release_id;   // the content id of a content task
  std::string resource_id;  // the asset id of a content task
  std::string state;        // queued, downloading, paused, completed, failed or cancelled
  std::int64_t total_bytes = 0;
  std::int64_t downloaded_bytes = 0;
  std::string expected_sha256;
  std::string partial_path;
  std::string destination_path;
  // The stored scope column ("release" or "content"). It decides the task's kind wherever one is needed: a
  // path can only suggest it, and a game whose id is "content" would make a release task look like a content
  // task.
  std::string scope = std::string(kScopeRelease);

  bool is_content() const { return scope == kScopeContent; }
  bool operator==(const DownloadTask&) const = default;
};

// One download_chunks row; an empty hash means the piece is accepted on its length.
struct DownloadChunk {
  std::string expected_sha256;
  std::int64_t chunk_index = 0;
  std::int64_t start_byte = 0;
  std::int64_t end_byte = 0;  // inclusive

  std::int64_t length() const { return end_byte - start_byte + 1; }
  bool operator==(const DownloadChunk&) const = default;
};

// The task as the pages see it.
struct DownloadTaskView {
  std::string task_id;
  std::string game_id;
  std::string release_id;
  std::string resource_id;
  std::string state;
  std::int64_t total_bytes = 0;
  std::int64_t downloaded_bytes = 0;
  std::string scope;
  std::string owner_id;
};

// User id, game id, scope word, owner id and resource id joined by NUL bytes.
std::string download_task_id_source(std::string_view user_id, std::string_view game_id, bool content,
                                    std::string_view owner_id, std::string_view resource_id);
// The lower-case hexadecimal SHA-256 of download_task_id_source().
std::string download_task_id(std::string_view user_id, std::string_view game_id, bool content,
                             std::string_view owner_id, std::string_view resource_id);

// "content" when the destination's grandparent folder is named exactly "content", else "release". Only a
// suggestion: the stored scope of a task is what counts.
std::string_view derive_download_scope(const std::filesystem::path& destination);

// The piece size a plan uses: `piece_size`, or kDefaultPieceSize when it is 0; never more than the file.
std::int64_t effective_piece_size(std::int64_t total_bytes, std::uint64_t piece_size);
// True when a file of `total_bytes` (more than 0) in pieces of `piece_size` (0: the default) stays within
// kMaxPieces and kMinPieceSize.
bool is_bounded_piece_plan(std::int64_t total_bytes, std::uint64_t piece_size);

// False for queued, downloading and completed; true for every other state.
bool is_restartable_download_state(std::string_view state);

// A first record: state queued, the artifact's size and digest, nothing downloaded, no paths yet.
DownloadTask new_download_task(std::string_view user_id, std::string_view game_id, bool content,
                               std::string_view owner_id, std::string_view resource_id,
                               const services::ResourceArtifact& artifact);

// "." and the extension of the last component of `relative_path` when it is non-empty and only ASCII
// letters and digits; "" otherwise. Both "/" and "\" separate components.
std::string download_file_suffix(std::string_view relative_path);

// The folder of a release task: the download folder for the types "installer" and "patch", the
// resource-cache folder for all others, then user id, game id and release id.
std::filesystem::path release_task_folder(const DownloadRuntime& runtime, const DownloadTask& task,
                                          const std::optional<std::string>& type);
// The resource-cache folder, then user id, game id, "content" and the content id.
std::filesystem::path content_task_folder(const std::filesystem::path& resource_cache_dir, const DownloadTask& task);

// Sets `destination_path` to `folder` / (resource id "-" digest suffix) and `partial_path` beside it with
// ".partial" appended, both as UTF-8 text.
void set_download_task_paths(DownloadTask& task, const std::filesystem::path& folder, std::string_view relative_path);
// set_download_task_paths() in the folder of a release task of the artifact's type.
void set_release_task_paths(DownloadTask& task, const DownloadRuntime& runtime,
                            const services::ResourceArtifact& artifact);
// set_download_task_paths() in the content task folder.
void build_content_task_paths(DownloadTask& task, const std::filesystem::path& resource_cache_dir,
                              std::string_view relative_name);

// True only when both paths lie directly in a folder this module would give the task (by its stored scope),
// the destination is named after the task's resource id and digest with an optional plain extension, and the
// partial file is the destination's name followed by ".partial". Callers check it before they delete or trust
// a task's files.
bool check_download_task_paths(const DownloadRuntime& runtime, const DownloadTask& task);

// The folder of the task's files, opened from its base folder (the download or the resource-cache folder,
// opened as set) one component at a time without following a link; with `create`, missing ones are made.
// Fails with ELOOP for a link on the way (ENOTDIR for a file), ENOENT for a missing folder, EINVAL when the
// paths fail check_download_task_paths.
std::expected<platform::FileDescriptor, std::error_code> open_task_folder(const DownloadRuntime& runtime,
                                                                      const DownloadTask& task, bool create);

// Removes the task's file at `path` (its partial or destination path) by name from its folder, never
// through a link; a missing file or folder is no error. Fails like open_task_folder or with the removal's
// system error.
std::expected<void, std::error_code> remove_task_file(const DownloadRuntime& runtime, const DownloadTask& task,
                                                      const std::string& path);

DownloadTaskView build_download_task_view(const DownloadTask& task);
// {taskId, gameId, releaseId, resourceId, state, totalBytes, downloadedBytes, scope, ownerId}, in that order.
nlohmann::ordered_json serialize_download_task(const DownloadTaskView& view);

}  // namespace launcher::download_engine
