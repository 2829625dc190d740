#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {
namespace {

class RefusalCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "platform.file"; }
  std::string message(int value) const override {
    switch (static_cast<FileRefusal>(value)) {
      case FileRefusal::not_regular_file:
        return "Not a regular file";
      case FileRefusal::unusable_name:
        return "Unusable file name";
    }
    return "Unknown file refusal";
  }
};

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

constexpr int kAlways = O_NONBLOCK | O_NOCTTY;

int link_flag(Links links) {
  return links == Links::refuse ? O_NOFOLLOW : 0;
}

// An open regular file and its metadata, read once by the check.
struct Checked {
  FileDescriptor fd;
  struct stat info;
};

// Keeps `fd` only when it is a regular file.
std::expected<Checked, std::error_code> only_regular(std::expected<FileDescriptor, std::error_code> fd) {
  if (!fd) {
    // A FIFO opened for writing alone, with no reader: the kernel's answer says nothing of what is there.
    if (fd.error() == std::errc::no_such_device_or_address) return std::unexpected(FileRefusal::not_regular_file);
    return std::unexpected(fd.error());
  }
  auto info = file_status(fd->get());
  if (!info) return std::unexpected(info.error());
  if (S_ISDIR(info->st_mode)) return std::unexpected(std::error_code(EISDIR, std::system_category()));
  if (!S_ISREG(info->st_mode)) return std::unexpected(FileRefusal::not_regular_file);
  return Checked{std::move(*fd), *info};
}

std::expected<Checked, std::error_code> checked_open(const std::filesystem::path& path, int flags, Links links,
                                                     mode_t mode) {
  if (path.empty() || path.native().find('\0') != std::string::npos) {
    return std::unexpected(FileRefusal::unusable_name);
  }
  return only_regular(open_file(path, flags | kAlways | link_flag(links), mode));
}

std::expected<Checked, std::error_code> checked_open_at(int folder, std::string_view name, int flags, Links links,
                                                        mode_t mode) {
  if (!plain_name(name)) return std::unexpected(FileRefusal::unusable_name);
  return only_regular(open_file_at(folder, std::string(name).c_str(), flags | kAlways | link_flag(links), mode));
}

std::expected<FileDescriptor, std::error_code> descriptor_of(std::expected<Checked, std::error_code> checked) {
  if (!checked) return std::unexpected(checked.error());
  return std::move(checked->fd);
}

std::error_code too_large() {
  return {EFBIG, std::system_category()};
}

// Whether the open file is one of the kernel's own, whose length tells nothing of what a read gives: a file
// of /proc tells 0, one of /sys a page's length however little it holds.
bool length_tells_nothing(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && (info.f_type == PROC_SUPER_MAGIC || info.f_type == SYSFS_MAGIC);
}

// The open file from its position to its end, within `limit` bytes, where `size` is the file's length as last
// seen (0 for a pipe). A file past the bound by its size is refused before a byte is read; one within it is
// read into a buffer sized once for it, and one byte more that tells whether it still ends there. Only a
// file that holds more than its size said (it grew since, or its size tells nothing) makes the buffer grow,
// and never past one byte beyond the bound.
std::expected<std::string, std::error_code> read_sized(int fd, std::uint64_t size, std::size_t limit) {
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  const auto left_of = [start](std::uint64_t length) -> std::uint64_t {
    return start >= 0 && length > static_cast<std::uint64_t>(start) ? length - static_cast<std::uint64_t>(start) : 0;
  };
  if (left_of(size) > limit) {
    if (!length_tells_nothing(fd)) return std::unexpected(too_large());
    size = 0;
  }
  std::string content;
  const std::size_t ceiling = limit < content.max_size() ? limit + 1 : content.max_size();
  std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(ceiling, left_of(size) + 1));
  std::size_t filled = 0;
  bool ended = false;
  std::error_code error;
  while (!ended) {
    if (filled == room) {
      if (filled == ceiling) return std::unexpected(too_large());
      const auto now = file_status(fd);
      const std::uint64_t told = now && S_ISREG(now->st_mode) ? left_of(static_cast<std::uint64_t>(now->st_size)) : 0;
      if (told > limit && !length_tells_nothing(fd)) return std::unexpected(too_large());
      constexpr std::uint64_t kLeast = 64 << 10;
      const std::uint64_t wanted = std::max({told + 1, std::uint64_t{room} * 2, kLeast});
      room = static_cast<std::size_t>(std::min<std::uint64_t>(ceiling, wanted));
    }
    // The room asked for, not the length the operation is given: libstdc++ 12 may give more (it passes on
    // the capacity it rounded up to), which would let a read run past the bound.
    content.resize_and_overwrite(room, [&](char* data, std::size_t) {
      while (filled < room) {
        const ssize_t n = ::read(fd, data + filled, room - filled);
        if (n > 0) {
          filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
          ended = true;
          break;
        } else if (errno != EINTR) {
          error = last_system_error();
          break;
        }
      }
      return filled;
    });
    if (error) return std::unexpected(error);
  }
  return content;
}

}  // namespace

const std::error_category& file_refusal_category() {
  static const RefusalCategory category;
  return category;
}

std::error_code make_error_code(FileRefusal refusal) {
  return {static_cast<int>(refusal), file_refusal_category()};
}

std::expected<FileDescriptor, std::error_code> open_regular(const std::filesystem::path& path, int flags, Links links,
                                                            mode_t mode) {
  return descriptor_of(checked_open(path, flags, links, mode));
}

std::expected<FileDescriptor, std::error_code> open_regular_at(int folder, std::string_view name, int flags,
                                                               Links links, mode_t mode) {
  return descriptor_of(checked_open_at(folder, name, flags, links, mode));
}

std::expected<std::string, std::error_code> read_within(int fd, std::size_t limit) {
  const auto info = file_status(fd);
  if (!info) return std::unexpected(info.error());
  return read_sized(fd, S_ISREG(info->st_mode) ? static_cast<std::uint64_t>(info->st_size) : 0, limit);
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              Links links) {
  auto file = checked_open(path, O_RDONLY, links, 0);
  if (!file) return std::unexpected(file.error());
  return read_sized(file->fd.get(), static_cast<std::uint64_t>(file->info.st_size), limit);
}

std::expected<std::string, std::error_code> read_regular_file_at(int folder, std::string_view name, std::size_t limit,
                                                                 Links links) {
  auto file = checked_open_at(folder, name, O_RDONLY, links, 0);
  if (!file) return std::unexpected(file.error());
  return read_sized(file->fd.get(), static_cast<std::uint64_t>(file->info.st_size), limit);
}

std::expected<RegularFile, std::error_code> RegularFile::open(const std::filesystem::path& path, Links links) {
  auto checked = checked_open(path, O_RDONLY, links, 0);
  if (!checked) return std::unexpected(checked.error());
  return RegularFile(std::move(checked->fd), static_cast<std::uint64_t>(checked->info.st_size));
}

std::expected<RegularFile, std::error_code> RegularFile::open_at(int folder, std::string_view name, Links links) {
  auto checked = checked_open_at(folder, name, O_RDONLY, links, 0);
  if (!checked) return std::unexpected(checked.error());
  return RegularFile(std::move(checked->fd), static_cast<std::uint64_t>(checked->info.st_size));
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

std::expected<std::string, std::error_code> RegularFile::read(std::size_t limit) {
  return read_sized(fd_.get(), size_, limit);
}

}  // namespace platform
