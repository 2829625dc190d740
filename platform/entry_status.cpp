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

#include "platform/file.hpp"

namespace platform {
namespace {

bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::unexpected<std::error_code> fail_errno(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

}  // namespace

std::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path) {
  if (holds_nul(path)) return fail_errno(EINVAL);
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_SIZE, &info) != 0)
    return fail_errno(errno);
  EntryStatus status;
  if (S_ISREG(info.stx_mode)) status.type = EntryType::regular;
  else if (S_ISDIR(info.stx_mode)) status.type = EntryType::directory;
  else if (S_ISLNK(info.stx_mode)) status.type = EntryType::symlink;
  status.size = info.stx_size;
  status.mount_root = (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                      (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return status;
}

std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) {
  if (holds_nul(path)) return fail_errno(EINVAL);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail_errno(errno);
  return std::filesystem::path(resolved.get());
}

std::expected<RegularFile, std::error_code> RegularFile::open(const std::filesystem::path& path) {
  if (holds_nul(path)) return fail_errno(EINVAL);
  auto fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  struct stat info;
  if (::fstat(fd->get(), &info) != 0) return fail_errno(errno);
  if (!S_ISREG(info.st_mode)) return fail_errno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  return RegularFile(std::move(*fd), static_cast<std::uint64_t>(info.st_size));
}

std::expected<std::uint64_t, std::error_code> RegularFile::feed_sha256(base::Sha256& state,
                                                                       const std::function<bool()>& stop) {
  return sha256_file(fd_.get(), state, stop);
}

bool RegularFile::in_page_cache() const {
  if (size_ == 0) return true;
  // cachestat(2), Linux 6.5, which Debian 12's kernel headers do not declare yet. Unlike mincore() it needs
  // no mapping, whose removal in a process with threads interrupts every core that runs one of them.
  constexpr long kCachestat = 451;
  struct Range {
    std::uint64_t offset, length;  // a length of 0: to the end of the file
  } range{0, 0};
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } counts{};
  if (::syscall(kCachestat, fd_.get(), &range, &counts, 0) != 0) return false;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return counts.cached >= (size_ + page - 1) / page;
}

std::expected<std::string, std::error_code> RegularFile::read_to_end() { return platform::read_to_end(fd_.get()); }

}  // namespace platform
