// What a path names, read without following a link at the path itself: the kinds of entry that the
// installation's folder checks tell apart, and whether the entry is a reparse point in this system's sense
// (a symbolic link, or the root of a mount, bind mounts on the same device included).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace platform {

enum class EntryType { regular, directory, symlink, other };

struct EntryStatus {
  EntryType type = EntryType::other;
  bool mount_root = false;  // the entry is where a file system (or a bind mount) is mounted
  std::uint64_t size = 0;

  bool reparse_point() const { return type == EntryType::symlink || mount_root; }
};

// The entry at `path` itself (a link is reported, not followed). Fails with the system error, or
// FileRefusal::unusable_name for a path that holds NUL.
std::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path);

// The canonical absolute form of `path`: every link and "." or ".." resolved; the path must exist. Fails
// with the system error, or FileRefusal::unusable_name for a path that holds NUL.
std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

}  // namespace platform
