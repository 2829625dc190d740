// The one door for a file opened by a name the programs do not control: their settings, logs, notes,
// records and files lists, registry values, rollback data, the work area's marker, partial downloads, an
// uninstaller's files. Opening never blocks (a FIFO with nobody at its other end would hold the thread for
// good), anything but a regular file is refused before a byte is read or written, and a read stops at a
// bound that fits the kind of file, so that neither a FIFO, a socket nor a device (nor a link to one, such
// as /dev/zero) can block a thread or fill memory; a file whose size is past the bound is refused before a
// byte of it is read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "base/sha256.hpp"
#include "platform/file.hpp"

namespace platform {

// The door's own refusals, kept apart from the system's errors, so that a caller can tell them from a file
// system's error of the same number (a file system's EINVAL proves nothing about the file).
enum class FileRefusal {
  not_regular_file = 1,  // a FIFO, socket or device at the name (a folder is the system's EISDIR)
  unusable_name,         // a path or name that holds NUL, or a name that is empty, "." or ".." or holds "/"
};
const std::error_category& file_refusal_category();
std::error_code make_error_code(FileRefusal refusal);

// Whether a link at the name itself is followed, or refused with ELOOP (the name is ours, in a folder of
// ours: nothing should stand there but the file). Links in the folders above the name are followed.
enum class Links { follow, refuse };

// Opens the regular file at `path` with `flags`: O_RDONLY, O_WRONLY or O_RDWR, with O_CREAT, O_EXCL,
// O_APPEND or O_TRUNC as wanted; O_NONBLOCK, O_NOCTTY and O_CLOEXEC are always added (O_NONBLOCK stays set
// and changes nothing for a regular file), O_NOFOLLOW for Links::refuse. `mode` is that of a created file.
// Anything but a regular file is refused before it is read or written: EISDIR for a folder,
// FileRefusal::not_regular_file for any other kind (ENXIO for a FIFO opened for writing alone with no
// reader), ELOOP for a link that is refused, FileRefusal::unusable_name for a path holding NUL.
std::expected<FileDescriptor, std::error_code> open_regular(const std::filesystem::path& path, int flags, Links links,
                                                            mode_t mode = 0600);
// The same for the file `name` inside the open folder `folder`; `name` is one plain name (anything else is
// FileRefusal::unusable_name).
std::expected<FileDescriptor, std::error_code> open_regular_at(int folder, std::string_view name, int flags,
                                                               Links links, mode_t mode = 0600);

// The open file from its current position to its end, when that is at most `limit` bytes: EFBIG, giving
// nothing, when there is more. A regular file whose size is past the bound is refused before a byte is
// read; one within it is read into one buffer sized for it. One that grows while it is read, or whose size
// tells nothing (a file of /proc tells 0, one of /sys a page's length), is read no further than one byte
// past the bound, so memory stays near the bound whatever the file does. An interrupted read is repeated.
std::expected<std::string, std::error_code> read_within(int fd, std::size_t limit);

// The whole regular file at `path` (or `name` in the open folder `folder`), opened as open_regular opens it
// for reading, and read as read_within reads it, by the size the open found.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path, std::size_t limit,
                                                              Links links = Links::follow);
std::expected<std::string, std::error_code> read_regular_file_at(int folder, std::string_view name, std::size_t limit,
                                                                 Links links = Links::refuse);

// A regular file open for reading through the door above: for what is read in pieces, hashed, or served.
class RegularFile {
 public:
  static std::expected<RegularFile, std::error_code> open(const std::filesystem::path& path,
                                                          Links links = Links::follow);
  static std::expected<RegularFile, std::error_code> open_at(int folder, std::string_view name,
                                                             Links links = Links::refuse);
  RegularFile(RegularFile&&) noexcept = default;
  RegularFile& operator=(RegularFile&&) = delete;

  // The length when the file was opened.
  std::uint64_t size() const { return size_; }
  // The open descriptor, owned by this object.
  int descriptor() const { return fd_.get(); }
  // Feeds the file from its current position to its end into `state`; the number of bytes read. A `stop`
  // that answers true before a read ends it with ECANCELED.
  std::expected<std::uint64_t, std::error_code> feed_sha256(base::Sha256& state,
                                                            const std::function<bool()>& stop = {});
  // True when every byte of the file, as long as it was when opened, is in the page cache, so reading it
  // needs no disk; false when some is not, or when that cannot be told (a kernel before Linux 6.5; a recent
  // one tells it only to the file's owner and to those who may write it). Reads nothing, starts no read.
  bool in_page_cache() const;
  // The file from its current position to its end, as read_within reads it, by its size when opened.
  std::expected<std::string, std::error_code> read(std::size_t limit);

 private:
  RegularFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  FileDescriptor fd_;
  std::uint64_t size_;
};

}  // namespace platform

template <>
struct std::is_error_code_enum<platform::FileRefusal> : std::true_type {};
