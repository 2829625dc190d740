/*
 * Reads what a path names through statx without following a final link, and resolves a path
 * through realpath. Both refuse a name that holds NUL before calling the system, since the C
 * string would end at that byte.
 */
#include "platform/entry_status.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/regular_file.hpp"

namespace platform {
namespace {

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::unexpected<std::error_code> fail_errno(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

}  // namespace

std::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(FileRefusal::unusable_name);
  struct statx info;
  // AT_NO_AUTOMOUNT keeps an automount point from being mounted just because it was looked at.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &info) != 0)
    return fail_errno(errno);
  EntryStatus status;
  // Any other type (FIFO, device, socket) leaves the default EntryType::other.
  if (S_ISREG(info.stx_mode)) status.type = EntryType::regular;
  else if (S_ISDIR(info.stx_mode)) status.type = EntryType::directory;
  else if (S_ISLNK(info.stx_mode)) status.type = EntryType::symlink;
  status.size = info.stx_size;
  // The mount-root bit counts only where the file system reports it in the attributes mask;
  // otherwise mount_root stays false.
  status.mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return status;
}

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) {
  if (holds_nul(path)) return std::unexpected(FileRefusal::unusable_name);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail_errno(errno);
  return std::filesystem::path(resolved.get());
}

}  // namespace platform
