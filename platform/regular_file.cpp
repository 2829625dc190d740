#include "platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
  const std::size_t asked = limit == static_cast<std::size_t>(-1) ? limit : limit + 1;
  auto text = read_at_most(fd, asked);
  if (!text) return text;
  if (text->size() > limit) return std::unexpected(std::error_code(EFBIG, std::system_category()));
  return text;
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              Links links) {
  auto file = open_regular(path, O_RDONLY, links);
  if (!file) return std::unexpected(file.error());
  return read_within(file->get(), limit);
}

std::expected<std::string, std::error_code> read_regular_file_at(int folder, std::string_view name, std::size_t limit,
                                                                 Links links) {
  auto file = open_regular_at(folder, name, O_RDONLY, links);
  if (!file) return std::unexpected(file.error());
  return read_within(file->get(), limit);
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
  return read_within(fd_.get(), limit);
}

}  // namespace platform
