/*
 * Turns a download's identity into a task id, a folder and file names, and later checks a stored
 * task's paths against the ones this code would build before its files are opened or removed. A
 * record starts in new_download_task, which fixes its id and scope; set_release_task_paths or
 * build_content_task_paths then fills its paths from the DownloadRuntime folders.
 * check_download_task_paths guards open_task_folder, which remove_task_file goes through, so a
 * stored path outside those folders is never touched. The task also maps to the page view and its
 * JSON.
 */
#include "launcher/download_engine/download_task.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/common/path_text.hpp"

namespace launcher::download_engine {
namespace {

constexpr std::string_view kPartialSuffix = ".partial";

// Compares character ranges, so no byte outside ASCII, such as part of a UTF-8 sequence, counts as
// a letter or digit.
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_plain_extension(std::string_view extension) {
  // An empty extension is rejected, so a name ending in "." gets no suffix.
  return !extension.empty() && std::all_of(extension.begin(), extension.end(), is_ascii_alnum);
}

// Ties the file name to the expected digest as well as the resource, so an artifact with a new
// digest lands in a new file.
std::string stem_of(const DownloadTask& task) { return task.resource_id + "-" + task.expected_sha256; }

// The destination's name is the stem alone or the stem, a dot and a plain extension.
bool is_destination_name(std::string_view name, std::string_view stem) {
  // With stem "r1-ab": "r1-ab.zip" leaves ".zip" and passes; "r1-ab2" leaves "2" and fails;
  // "r1-ab.tar.gz" leaves "tar.gz", whose dot is not alphanumeric, and fails.
  if (!name.starts_with(stem)) return false;
  name.remove_prefix(stem.size());
  return name.empty() || (name.front() == '.' && is_plain_extension(name.substr(1)));
}

std::filesystem::path under(const std::filesystem::path& base, std::initializer_list<std::string_view> parts) {
  std::filesystem::path folder = base;
  for (const auto part : parts) folder = base::join_path(folder, std::filesystem::path(std::string(part)));
  return folder;
}

}  // namespace

std::string download_task_id_source(std::string_view user_id, std::string_view game_id, bool content,
                                    std::string_view owner_id, std::string_view resource_id) {
  // Joining with NUL keeps neighbouring parts apart: ("ab", "c") and ("a", "bc") give different
  // sources as long as no part holds a NUL.
  std::string source;
  const std::array<std::string_view, 5> parts{user_id, game_id, content ? kScopeContent : kScopeRelease, owner_id,
                                              resource_id};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) source.push_back('\0');
    source.append(parts[i]);
  }
  return source;
}

std::string download_task_id(std::string_view user_id, std::string_view game_id, bool content,
                             std::string_view owner_id, std::string_view resource_id) {
  return base::sha256_hex(download_task_id_source(user_id, game_id, content, owner_id, resource_id));
}

std::string_view derive_download_scope(const std::filesystem::path& destination) {
  const auto parent = destination.parent_path();
  // The comparison with the path itself stops at a root, whose parent_path is the root again.
  if (parent.empty() || parent == destination) return kScopeRelease;
  const auto grandparent = parent.parent_path();
  if (grandparent.empty() || grandparent == parent) return kScopeRelease;
  // "/d/u/g/content/c1/f" has parent ".../content/c1" and grandparent ".../content", so it gives
  // "content".
  return grandparent.filename() == kScopeContent ? kScopeContent : kScopeRelease;
}

std::int64_t effective_piece_size(std::int64_t total_bytes, std::uint64_t piece_size) {
  // A total of 0 or less counts as 1 byte; a 10 MiB file with piece size 0 gets one 10 MiB piece
  // instead of 16 MiB.
  if (piece_size == 0) return std::min(kDefaultPieceSize, std::max<std::int64_t>(total_bytes, 1));
  return static_cast<std::int64_t>(std::min<std::uint64_t>(piece_size, static_cast<std::uint64_t>(std::max<std::int64_t>(total_bytes, 1))));
}

bool is_bounded_piece_plan(std::int64_t total_bytes, std::uint64_t piece_size) {
  if (total_bytes <= 0) return false;
  const std::int64_t size = effective_piece_size(total_bytes, piece_size);
  // Ceiling division: 204800 bytes in 65536-byte pieces is 3 full pieces plus 1 partial, so 4.
  const std::int64_t count = total_bytes / size + (total_bytes % size != 0 ? 1 : 0);
  // A 16384-byte file in 4096-byte pieces passes because the file is no larger than kMinPieceSize;
  // a 204800-byte file in 4096-byte pieces fails.
  return count <= kMaxPieces && (total_bytes <= kMinPieceSize || size >= kMinPieceSize);
}

bool is_restartable_download_state(std::string_view state) {
  // paused, failed, cancelled and any unrecognized state string all count as restartable.
  return state != "queued" && state != "downloading" && state != "completed";
}

DownloadTask new_download_task(std::string_view user_id, std::string_view game_id, bool content,
                               std::string_view owner_id, std::string_view resource_id,
                               const services::ResourceArtifact& artifact) {
  DownloadTask task;
  task.task_id = download_task_id(user_id, game_id, content, owner_id, resource_id);
  task.user_id = user_id;
  task.game_id = game_id;
  // release_id holds the owner id for both kinds; for a content task it is the content id. Paths
  // stay empty until one of the path setters runs.
  task.release_id = owner_id;
  task.resource_id = resource_id;
  task.state = "queued";
  task.total_bytes = artifact.size;
  task.expected_sha256 = artifact.sha256;
  task.scope = content ? kScopeContent : kScopeRelease;
  return task;
}

std::string download_file_suffix(std::string_view relative_path) {
  const auto separator = relative_path.find_last_of("/\\");
  const auto name = separator == std::string_view::npos ? relative_path : relative_path.substr(separator + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  const auto extension = name.substr(dot + 1);
  return is_plain_extension(extension) ? '.' + std::string(extension) : "";
}

std::filesystem::path release_task_folder(const DownloadRuntime& runtime, const DownloadTask& task,
                                          const std::optional<std::string>& type) {
  // An absent type compares unequal to both strings, so it selects the resource-cache folder.
  const bool package = type == "installer" || type == "patch";
  return under(package ? runtime.download_dir : runtime.resource_cache_dir,
               {task.user_id, task.game_id, task.release_id});
}

std::filesystem::path content_task_folder(const std::filesystem::path& resource_cache_dir, const DownloadTask& task) {
  return under(resource_cache_dir, {task.user_id, task.game_id, kScopeContent, task.release_id});
}

void set_download_task_paths(DownloadTask& task, const std::filesystem::path& folder, std::string_view relative_path) {
  // Resource "r1", digest "ab" and relative path "pkg/setup.exe" give "r1-ab.exe" and
  // "r1-ab.exe.partial".
  const std::string name = stem_of(task) + download_file_suffix(relative_path);
  task.destination_path = common::path_text(folder / name);
  task.partial_path = common::path_text(folder / (name + std::string(kPartialSuffix)));
}

void set_release_task_paths(DownloadTask& task, const DownloadRuntime& runtime,
                            const services::ResourceArtifact& artifact) {
  set_download_task_paths(task, release_task_folder(runtime, task, artifact.type), artifact.relative_path);
}

void build_content_task_paths(DownloadTask& task, const std::filesystem::path& resource_cache_dir,
                              std::string_view relative_name) {
  set_download_task_paths(task, content_task_folder(resource_cache_dir, task), relative_name);
}

bool check_download_task_paths(const DownloadRuntime& runtime, const DownloadTask& task) {
  const std::filesystem::path partial(task.partial_path);
  const std::filesystem::path destination(task.destination_path);
  std::vector<std::filesystem::path> candidates;
  if (task.is_content()) {
    candidates.push_back(content_task_folder(runtime.resource_cache_dir, task));
  } else {
    // The task keeps no artifact type, so both possible release folders are accepted: "installer"
    // stands for the download folder, no type for the resource cache.
    candidates.push_back(release_task_folder(runtime, task, "installer"));
    candidates.push_back(release_task_folder(runtime, task, std::nullopt));
  }
  const bool placed = std::any_of(candidates.begin(), candidates.end(), [&](const auto& folder) {
    // Both files must sit directly in the same candidate folder.
    return partial.parent_path() == folder && destination.parent_path() == folder;
  });
  if (!placed) return false;
  const std::string name = destination.filename().string();
  return is_destination_name(name, stem_of(task)) && partial.filename().string() == name + std::string(kPartialSuffix);
}

std::expected<platform::FileDescriptor, std::error_code> open_task_folder(const DownloadRuntime& runtime,
                                                                      const DownloadTask& task, bool create) {
  const auto invalid = std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (!check_download_task_paths(runtime, task)) return invalid;
  const std::filesystem::path folder = std::filesystem::path(task.destination_path).parent_path();
  // The download folder is tried first; the first base that lexically contains the folder wins,
  // and the loop returns there.
  for (const auto& base : {runtime.download_dir, runtime.resource_cache_dir}) {
    if (base.empty()) continue;
    const auto relative = folder.lexically_relative(base);
    // An empty relative path means no common root, and a leading ".." means the folder lies
    // outside this base.
    if (relative.empty() || *relative.begin() == "..") continue;
    std::vector<std::string> below;
    for (const auto& part : relative) below.push_back(part.string());
    return platform::open_folder_below(base, below, create);
  }
  return invalid;
}

std::expected<void, std::error_code> remove_task_file(const DownloadRuntime& runtime, const DownloadTask& task,
                                                      const std::string& path) {
  auto folder = open_task_folder(runtime, task, false);
  if (!folder) {
    // A missing folder means the file cannot exist either, so the removal counts as done.
    if (folder.error() == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(folder.error());
  }
  // Only the last component is used, relative to the opened folder, so the directory part of
  // `path` is never walked again.
  const auto name = std::filesystem::path(path).filename();
  return platform::remove_file_at(folder->get(), name.string());
}

DownloadTaskView build_download_task_view(const DownloadTask& task) {
  return DownloadTaskView{
      .task_id = task.task_id,
      .game_id = task.game_id,
      .release_id = task.release_id,
      .resource_id = task.resource_id,
      .state = task.state,
      .total_bytes = task.total_bytes,
      .downloaded_bytes = task.downloaded_bytes,
      .scope = task.is_content() ? std::string(kScopeContent) : std::string(kScopeRelease),
      .owner_id = task.release_id,
  };
}

nlohmann::ordered_json serialize_download_task(const DownloadTaskView& view) {
  // ordered_json keeps the keys in the order written here.
  return {{"taskId", view.task_id},
          {"gameId", view.game_id},
          {"releaseId", view.release_id},
          {"resourceId", view.resource_id},
          {"state", view.state},
          {"totalBytes", view.total_bytes},
          {"downloadedBytes", view.downloaded_bytes},
          {"scope", view.scope},
          {"ownerId", view.owner_id}};
}

}  // namespace launcher::download_engine
