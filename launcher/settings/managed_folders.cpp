#include "launcher/settings/managed_folders.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "base/files.hpp"
#include "launcher/common/path_text.hpp"
#include "platform/file.hpp"
#include "platform/mounts.hpp"
#include "platform/regular_file.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kThroughLink = "目录不能经过符号链接或重解析点。";

// `path` without a trailing separator, so that parent_path() moves up one real element each time.
fs::path without_trailing_separator(fs::path path) {
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

std::optional<fs::path> nearest_existing(const fs::path& path) {
  fs::path element = without_trailing_separator(path);
  for (;;) {
    struct stat info;
    if (::stat(element.c_str(), &info) == 0) return element;
    if (element == element.parent_path() || element.empty()) return std::nullopt;
    element = element.parent_path();
  }
}

enum class Kind { kPlain, kLink, kUnreadable };

// Symbolic links stand for reparse points here. How the system mounted a file system is no reason to
// refuse a folder: btrfs subvolumes, an NFS export of a sub-path and bind-mounted homes all show part of a
// file system at their mount point, and a separate /home, a second disk or a USB drive are where users
// keep large folders. Walks under a managed folder stay on its device instead.
Kind classify(const fs::path& element) {
  struct stat own;
  if (::lstat(element.c_str(), &own) != 0) return Kind::kUnreadable;
  return S_ISLNK(own.st_mode) ? Kind::kLink : Kind::kPlain;
}

bool is_managed_absolute(const fs::path& path) {
  if (common::holds_nul(path.native())) return false;
  if (!path.is_absolute() || !without_trailing_separator(path).has_relative_path()) return false;
  // Stored folder texts are resolved by the kernel each time they are used, where ".." follows links;
  // only a path without dot components names the folder that was checked.
  for (const auto& part : path) {
    if (part == "." || part == "..") return false;
  }
  return true;
}

bool write_probe(const fs::path& probe) {
  auto file = platform::open_regular(probe, O_WRONLY | O_CREAT | O_EXCL, platform::Links::refuse, 0600);
  if (!file) return false;
  const bool written = platform::write_all(file->get(), "ok").has_value();
  return file->close() && written;
}

}  // namespace

std::expected<DiskSpace, std::string> disk_free_bytes(const fs::path& path) {
  const fs::path asked = nearest_existing(path).value_or("/");
  auto space = platform::free_space(asked);
  if (!space) return std::unexpected(fmt::format("无法读取路径 {} 的磁盘空间。", common::path_text(path)));
  return DiskSpace{space->available_bytes, space->total_bytes};
}

std::string probe_file_name() {
  return fmt::format(".launcher-write-{}", ::getpid());
}

std::expected<WritableDirectory, std::string> validate_writable_directory(const fs::path& path,
                                                                          std::uint64_t minimum_free_bytes,
                                                                          const DiskSpaceQuery& disk_space) {
  if (!is_managed_absolute(path)) return std::unexpected("目录必须是非根绝对路径。");
  const auto existing = nearest_existing(path);
  if (!existing) return std::unexpected("目录无有效父级。");
  for (fs::path element = *existing;; element = element.parent_path()) {
    const Kind kind = classify(element);
    if (kind == Kind::kUnreadable) return std::unexpected("无法检查目录。");
    if (kind == Kind::kLink) return std::unexpected(std::string(kThroughLink));
    if (element == element.parent_path()) break;
  }

  std::error_code error;
  fs::create_directories(path, error);
  if (error) return std::unexpected("无法创建目录。");
  const fs::path folder = without_trailing_separator(path);
  switch (classify(folder)) {
    case Kind::kUnreadable:
      return std::unexpected("无法检查目录。");
    case Kind::kLink:
      return std::unexpected("目录不能是符号链接或重解析点。");
    case Kind::kPlain:
      break;
  }

  const fs::path probe = base::join_path(folder, probe_file_name());
  const bool writable = write_probe(probe);
  (void)base::delete_file(probe);
  if (!writable) return std::unexpected("目录不可写。");

  auto space = disk_space(path);
  if (!space) return std::unexpected(std::move(space).error());
  if (space->available_bytes < minimum_free_bytes) return std::unexpected("目录剩余空间不足。");
  return WritableDirectory{common::path_text(path), space->available_bytes};
}

}  // namespace launcher::settings
