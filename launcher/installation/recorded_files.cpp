#include "launcher/installation/recorded_files.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/installation/path_components.hpp"
#include "platform/entry_status.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {
namespace {

std::filesystem::path below(const std::filesystem::path& folder, const std::vector<std::string>& parts) {
  std::filesystem::path path = folder;
  for (const auto& part : parts) path = base::join_path(path, part);
  return path;
}

// What is not there, or is not what the record lists (a link or a mount on the way, a folder, FIFO, socket or
// device at the name), stays and is no failure.
bool not_ours(std::error_code code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::too_many_symbolic_link_levels ||
         code == std::errc::not_a_directory || code == std::errc::no_such_device_or_address ||
         code == std::errc::cross_device_link || code == std::errc::is_a_directory ||
         code == platform::FileRefusal::not_regular_file;
}

// The identity of the file `name` in `folder` when it is a regular file (not reached through a link) of the
// size and SHA-256 that the record gives it; nothing otherwise.
std::expected<std::optional<platform::FileIdentity>, std::error_code> still_as_recorded(
    int folder, const std::string& name, const services::VerifiedFile& file) {
  auto opened = platform::RegularFile::open_at(folder, name, platform::Links::refuse);
  if (!opened) {
    if (not_ours(opened.error())) return std::nullopt;
    return std::unexpected(opened.error());
  }
  if (opened->size() != static_cast<std::uint64_t>(file.size)) return std::nullopt;
  auto identity = platform::identity_of(opened->descriptor());
  if (!identity) return std::unexpected(identity.error());
  base::Sha256 state;
  if (auto read = opened->feed_sha256(state); !read) return std::unexpected(read.error());
  if (state.finish_hex() != file.sha256) return std::nullopt;
  return *identity;
}

}  // namespace

std::expected<void, InstallationError> remove_files_still_as_recorded(const std::filesystem::path& folder,
                                                                      std::span<const services::VerifiedFile> files,
                                                                      const FileOps& ops) {
  auto status = platform::entry_status(folder);
  if (!status) {
    return not_ours(status.error()) ? std::expected<void, InstallationError>() : fail_os_at(status.error(), folder);
  }
  if (status->type != platform::EntryType::directory || status->reparse_point()) return {};

  std::set<std::vector<std::string>> folders;  // every folder of a listed file, as its components
  std::set<std::vector<std::string>> changed;  // the folders something was removed from
  for (const auto& file : files) {
    std::vector<std::string> parts;
    for (const auto part : path_components(file.relative_path)) parts.emplace_back(part);
    if (parts.empty()) continue;
    const std::string name = parts.back();
    parts.pop_back();
    for (std::size_t depth = 1; depth <= parts.size(); ++depth) folders.emplace(parts.begin(), parts.begin() + depth);
    auto holder = platform::open_folder_below(folder, parts, false);
    if (!holder) {
      if (not_ours(holder.error())) continue;
      return fail_os_at(holder.error(), below(folder, parts));
    }
    const auto path = base::join_path(folder, file.relative_path);
    auto proven = still_as_recorded(holder->get(), name, file);
    if (!proven) return fail_os_at(proven.error(), path);
    if (!*proven) continue;
    // Hashing a large file takes seconds: a file put in its place meanwhile is not the one proven.
    auto removed = ops.remove_proven_file(holder->get(), name, **proven, path);
    if (!removed) return fail_os_at(removed.error(), path);
    if (*removed) changed.insert(parts);
  }
  std::vector<std::vector<std::string>> deepest_first(folders.begin(), folders.end());
  std::ranges::stable_sort(deepest_first, [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (auto& inner : deepest_first) {
    const std::string name = inner.back();
    inner.pop_back();
    auto parent = platform::open_folder_below(folder, inner, false);
    if (!parent) {
      if (not_ours(parent.error())) continue;
      return fail_os_at(parent.error(), below(folder, inner));
    }
    auto removed = platform::remove_empty_folder_at(parent->get(), name);
    if (!removed) return fail_os_at(removed.error(), base::join_path(below(folder, inner), name));
    if (*removed) changed.insert(inner);
  }
  // The removals count only once they are on disk.
  for (const auto& inner : changed) {
    auto opened = platform::open_folder_below(folder, inner, false);
    if (!opened) continue;
    if (auto flushed = platform::flush_file(opened->get()); !flushed) {
      return fail_os_at(flushed.error(), below(folder, inner));
    }
  }
  return {};
}

}  // namespace launcher::installation
