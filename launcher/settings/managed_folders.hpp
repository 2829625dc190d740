// The one check that every folder the launcher writes into on the user's behalf passes before it is used
// or stored, and the free-space figure it shares with the drive commands.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace launcher::settings {

struct DiskSpace {
  std::uint64_t available_bytes;  // available to this user
  std::uint64_t total_bytes;
};

struct WritableDirectory {
  std::string path;  // the path as received, as text
  std::uint64_t available_bytes;
};

// Free and total bytes of the volume that holds `path`, asked of its nearest existing element (the path
// itself or an ancestor; "/" when none exists). Fails with "无法读取路径 {path} 的磁盘空间。".
std::expected<DiskSpace, std::string> disk_free_bytes(const std::filesystem::path& path);

using DiskSpaceQuery = std::function<std::expected<DiskSpace, std::string>(const std::filesystem::path&)>;

// Name of the probe file the check writes into a folder: ".launcher-write-<process id>".
std::string probe_file_name();

// Makes sure `path` is a folder the launcher may manage, creating it and its missing parents:
// - absolute, not "/", with no "." or ".." component: else "目录必须是非根绝对路径。";
// - some element of it, or "/", exists: else "目录无有效父级。";
// - neither the nearest existing element nor any ancestor is a symbolic link: else "目录不能经过符号链接或
//   重解析点。" ("无法检查目录。" when one cannot be examined); the same holds for the folder once created
//   ("目录不能是符号链接或重解析点。"). Mount points are no reason to refuse, whatever part of a file system
//   they show (btrfs subvolumes, bind-mounted homes);
// - it can be created ("无法创建目录。") and written ("目录不可写。"), proved with a probe file that is
//   created exclusively, never through a link, and removed again;
// - `disk_space` reports at least `minimum_free_bytes` available (equal is enough): else its own message
//   or "目录剩余空间不足。".
// Folders created stay when a later step fails.
std::expected<WritableDirectory, std::string> validate_writable_directory(
    const std::filesystem::path& path, std::uint64_t minimum_free_bytes,
    const DiskSpaceQuery& disk_space = disk_free_bytes);

}  // namespace launcher::settings
