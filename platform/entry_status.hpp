// What a path names, read without following a link at the path itself: the kinds of entry that the
// installation's folder checks tell apart, and whether the entry is a reparse point in this system's sense
// (a symbolic link, or the root of a mount, bind mounts on the same device included).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "base/sha256.hpp"
#include "platform/file.hpp"

namespace platform {

enum class EntryType { regular, directory, symlink, other };

struct EntryStatus {
  EntryType type = EntryType::other;
  bool mount_root = false;  // the entry is where a file system (or a bind mount) is mounted
  std::uint64_t size = 0;

  bool reparse_point() const { return type == EntryType::symlink || mount_root; }
};

// The entry at `path` itself (a link is reported, not followed). Fails with the system error, EINVAL for
// a path that holds NUL.
std::expected<EntryStatus, std::error_code> entry_status(const std::filesystem::path& path);

// The canonical absolute form of `path`: every link and "." or ".." resolved; the path must exist. Fails
// with the system error, EINVAL for a path that holds NUL.
std::expected<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

// A regular file open for reading. Opening never blocks (a FIFO would hang a reader for ever) and refuses
// anything but a regular file before a byte is read: EISDIR for a folder, EINVAL for any other kind, so
// that neither a FIFO nor a device such as /dev/zero can be hashed. Links are followed.
class RegularFile {
 public:
  static std::expected<RegularFile, std::error_code> open(const std::filesystem::path& path);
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
  // The file from its current position to its end.
  std::expected<std::string, std::error_code> read_to_end();

 private:
  RegularFile(FileDescriptor fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  FileDescriptor fd_;
  std::uint64_t size_;
};

}  // namespace platform
