// Files and folders through the system: a descriptor owner, whole-file reads and writes, atomic
// replacement, hashing of an open file, a tree walk that stays inside its tree, and free space. Every
// descriptor opened here is close-on-exec, so none leaks into a child process.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/sha256.hpp"

namespace platform {

// Owns one open descriptor and closes it when dropped. Move-only; -1 means none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() noexcept;
  // Closes the descriptor held (if any) and holds `fd` instead.
  void reset(int fd = -1) noexcept;
  // Closes now and reports the close's own error, where a delayed write error (a full disk on some file
  // systems) shows. Holds nothing afterwards, whatever the result.
  std::expected<void, std::error_code> close();

 private:
  int fd_ = -1;
};

// The error of the last failed system call (errno).
std::error_code last_system_error();

// Opens `path` with `flags` (O_CLOEXEC is always added) and `mode` for a created file.
std::expected<FileDescriptor, std::error_code> open_file(const std::filesystem::path& path, int flags,
                                                         mode_t mode = 0644);

// Opens `name` inside the open folder `folder` the same way.
std::expected<FileDescriptor, std::error_code> open_file_at(int folder, const char* name, int flags, mode_t mode = 0644);

// The open file from its current position to its end; an interrupted read is repeated.
std::expected<std::string, std::error_code> read_to_end(int fd);

// As read_to_end, but stops once `limit` bytes are read, so that a file or pipe that never ends cannot
// fill memory; a caller that asks for one byte more than it accepts learns whether there was more.
std::expected<std::string, std::error_code> read_at_most(int fd, std::size_t limit);

// Writes all of `bytes` at the file's position; an interrupted or short write is continued.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);
// The same at `offset` in the file, leaving the file position alone.
std::expected<void, std::error_code> write_all_at(int fd, std::string_view bytes, off_t offset);

// Reads into `buffer` from `offset` in the file, leaving the file position alone, until the buffer is full
// or the file ends; an interrupted or short read is continued. The number of bytes read.
std::expected<std::size_t, std::error_code> read_all_at(int fd, std::span<char> buffer, off_t offset);

// Appends `bytes` to the regular file at `path` (opened as open_regular opens it, links followed) in one
// write (O_APPEND), creating it with `mode` when missing, so that writers of whole lines never interleave
// within one.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                                    mode_t mode = 0600);

// Opens `path` for writing as a regular file, created with `mode` or cut to nothing, for a temporary file in
// a folder someone else may write: as open_regular opens it, a link there refused (ELOOP).
std::expected<FileDescriptor, std::error_code> open_regular_for_writing(const std::filesystem::path& path, mode_t mode);

// Renames `from` to `to` unless something exists at `to` (then EEXIST, and nothing changes).
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// Renames `from` to `to`, replacing what is at `to` (in one step: a reader sees the old file or the new).
std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's entries (a rename or a creation inside it) to disk.
std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder);

// Removes the empty folder `path` (a plain folder removal: ENOTEMPTY when anything is in it, ENOTDIR for a
// link), so that nothing that appears in it is ever swept away with it.
std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& path);

// Told the path of each file or folder that flush_tree() flushes: the root's first, before anything is
// flushed, then each other one's just before its flush. An error stops the flush there.
using FlushStep = std::function<std::expected<void, std::error_code>(const std::filesystem::path& path)>;

// Flushes to disk the contents of every regular file below the folder `root` and the entries of every folder
// from `root` down, so that a power cut after it returns cannot leave any of them short, empty or missing.
// Like walk_tree() it never follows a link nor enters another mount; other kinds of entry (a FIFO, a
// device) are never opened. Stops at the first error; `stopped_at`, when given, is then set to where: the
// entry it could not look at, flush or pass `before`, the folder it could not open or read, or `root` when
// its own flush failed.
std::expected<void, std::error_code> flush_tree(const std::filesystem::path& root, const FlushStep& before = {},
                                                std::filesystem::path* stopped_at = nullptr);

// The open file's metadata: the file itself, whatever path led to it.
std::expected<struct stat, std::error_code> file_status(int fd);
// Flushes the open file's contents and metadata to disk.
std::expected<void, std::error_code> flush_file(int fd);
// Flushes the open file's contents (and the size, where it changed) to disk, without other metadata.
std::expected<void, std::error_code> flush_file_data(int fd);
// Sets the open file's length to `size` bytes: cut off, or extended with zeros.
std::expected<void, std::error_code> resize_file(int fd, off_t size);
// Sets the open file's permission bits to exactly `mode` (the umask applies only at creation).
std::expected<void, std::error_code> set_file_mode(int fd, mode_t mode);
using FolderFlush = std::function<std::expected<void, std::error_code>(const std::filesystem::path& folder)>;

// Where replace_file() failed: before the file was replaced (nothing changed at `path`), at the rename,
// or when flushing the folder after the rename (the new content is in place but may not survive a crash).
enum class ReplaceStep { kWrite, kRename, kFlushFolder };
struct ReplaceError {
  ReplaceStep step;
  std::error_code code;
};

// Replaces the file at `path` with `bytes` so that a crash leaves either the old or the new content: the
// bytes go into the sibling `path` + `temporary_suffix` (created or truncated, never through a link), are
// flushed, the sibling is renamed over `path`, and the folder is flushed. A failed write removes the
// sibling again; after a failed rename the sibling stays with the new content. `flush` flushes the folder
// (tests pass one that fails).
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                               std::string_view temporary_suffix = ".tmp", mode_t mode = 0644,
                                               const FolderFlush& flush = flush_folder);

// replace_file(), with the new file given exactly `mode` whatever the process's umask (the files of a
// program folder that an installer writes).
std::expected<void, ReplaceError> replace_file_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                                         std::string_view temporary_suffix, mode_t mode);

// Copies the regular file `from` (links followed) into the new file `to`, which gets the same permission bits
// whatever the umask (a copied program stays runnable). EEXIST when something, a link included, is at `to`;
// `from` is opened as open_regular opens it (anything but a regular file is never read). A failed copy
// removes the file it made.
std::expected<void, std::error_code> copy_file_keeping_mode(const std::filesystem::path& from,
                                                            const std::filesystem::path& to);

// Creates the folder `path` (its parent must exist) with exactly `mode`, whatever the umask. EEXIST when
// something is there already.
std::expected<void, std::error_code> make_folder(const std::filesystem::path& path, mode_t mode);

// Creates a fresh folder with a unique name of `prefix` and six random characters inside `parent`, readable
// and writable by this user only (0700), so no other user can place or swap anything in it.
std::expected<std::filesystem::path, std::error_code> make_private_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix);

// True when the file system that holds `path` is mounted so that no program on it may run (noexec).
std::expected<bool, std::error_code> forbids_running_programs(const std::filesystem::path& path);

// Feeds the open file `fd`, from its current position to its end, into `state`, in reads of at most 1 MiB;
// an interrupted read is repeated. The number of bytes read, or the error of a failed read (`state`
// then holds part of the file). Never holds the whole file in memory. When `stop` is given and answers
// true before a read, no more is read: ECANCELED.
std::expected<std::uint64_t, std::error_code> sha256_file(int fd, base::Sha256& state,
                                                          const std::function<bool()>& stop = {});

// The lower-case hex SHA-256 of the whole regular file at `path` (opened as open_regular opens it, links
// followed), read in order from its start.
std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path);

// One entry met by walk_tree(), valid only during the visitor's call.
struct TreeEntry {
  int folder_fd;          // the open folder that holds the entry
  std::string_view name;  // never "." or ".."
  std::size_t depth;      // 0 for the entries of the root folder
  bool examined;          // false when the entry's metadata could not be read; `info` is then empty
  struct stat info;       // the entry itself: a link is reported as a link, never followed
  dev_t root_device;      // the device of the root folder

  bool is_link() const { return examined && S_ISLNK(info.st_mode); }
  bool is_folder() const { return examined && S_ISDIR(info.st_mode); }
  bool is_regular() const { return examined && S_ISREG(info.st_mode); }
  bool on_other_device() const { return examined && info.st_dev != root_device; }
};

// What the visitor wants next: the next entry, the entries of this folder first, or the end of the walk.
enum class TreeStep { kNext, kEnter, kStop };

// Why a walk could not go on: a folder could not be opened (the root, or one the visitor entered) or its
// listing could not be read.
struct TreeWalkError {
  enum class Kind { kOpenFolder, kReadFolder };
  Kind kind;
  std::error_code code;
  std::size_t depth;  // that of the entries of the folder that could not be opened or read: 0 for the root
};

// Walks the folder `root` (which must not itself be a link) depth first, handing every entry to `visit`.
// After kEnter on a folder its entries come next, before its later siblings. The walk never follows a link
// and never enters another mount: kEnter on anything but a folder of the root's device, or on a folder
// where something is mounted (a bind mount of the same device too), is taken as kNext. True when every
// entry was visited, false when the visitor stopped the walk.
std::expected<bool, TreeWalkError> walk_tree(const std::filesystem::path& root,
                                             const std::function<TreeStep(const TreeEntry&)>& visit);

// Removes the folder `path` (which must not itself be a link) with everything below it. A link inside is
// removed as a link, never followed; a folder where something is mounted (another device, or a bind mount
// of the same one) is never entered and fails the removal with EXDEV, leaving it and what has not been
// removed yet in place. Stops at the first error.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path);

// Space of the file system that holds `path` (links followed).
struct FreeSpace {
  std::uint64_t available_bytes = 0;  // what an ordinary user may still write
  std::uint64_t total_bytes = 0;
};
std::expected<FreeSpace, std::error_code> free_space(const std::filesystem::path& path);

}  // namespace platform
