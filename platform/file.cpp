/*
 * Wraps POSIX file calls in std::expected results that carry the system error, around
 * FileDescriptor, which owns one descriptor and closes it when reset, reassigned or destroyed.
 * Opens add O_CLOEXEC, and reads and writes loop over EINTR and partial transfers. replace_file
 * writes a temporary beside the target, flushes and closes it, renames it over the target and then
 * flushes the folder. walk_tree descends through open folder descriptors and never enters a folder
 * on another device than the root; remove_tree empties folders the same way, and flush_tree makes
 * two passes over walk_tree, one that starts write-back and one that waits for each flush.
 */
#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/folder.hpp"
#include "platform/regular_file.hpp"

namespace platform {

// Self-move is skipped, because reset would close the very descriptor it is about to take back.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

void FileDescriptor::reset(int fd) noexcept {
  // Linux releases the descriptor even when close fails, so it is never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Unlike reset, this reports a failed close. EINTR is not treated as an error, since the
// descriptor is already released by then; the object holds no descriptor afterwards either way.
std::expected<void, std::error_code> FileDescriptor::close() {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_system_error());
  return {};
}

// Reads errno at the moment of the call, so it must come right after the failing call, before
// anything else can change errno.
std::error_code last_system_error() { return std::error_code(errno, std::system_category()); }

// Every descriptor opened here carries O_CLOEXEC, so it does not stay open across an exec.
std::expected<FileDescriptor, std::error_code> open_file(const std::filesystem::path& path, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_system_error());
  return FileDescriptor(fd);
}

// `name` is taken relative to the open folder `folder`, or to the working folder when `folder` is
// AT_FDCWD.
std::expected<FileDescriptor, std::error_code> open_file_at(int folder, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(folder, name, flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(last_system_error());
  return FileDescriptor(fd);
}

// Each read asks only for what remains below `limit`, so no more than `limit` bytes are ever read.
// With a limit of 100000, the first read takes up to 65536 and the second at most 34464. A limit
// of 0 reads nothing, and end of file ends the loop early.
std::expected<std::string, std::error_code> read_at_most(int fd, std::size_t limit) {
  std::string content;
  std::array<char, 65536> buffer;
  while (content.size() < limit) {
    const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), limit - content.size()));
    if (n > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(last_system_error());
    }
  }
  return content;
}

// The size_t maximum as the limit means that only end of file or an error ends the loop.
std::expected<std::string, std::error_code> read_to_end(int fd) {
  return read_at_most(fd, std::numeric_limits<std::size_t>::max());
}

// A write that moves zero bytes of a nonempty request would repeat forever, so it is reported as
// io_error.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_system_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Works like write_all, but at `offset`, leaving the file position alone; the offset advances by
// each partial write.
std::expected<void, std::error_code> write_all_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_system_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

// Returns how many bytes were read, which is less than the buffer's size only when end of file
// came first.
std::expected<std::size_t, std::error_code> read_all_at(int fd, std::span<char> buffer, off_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd, buffer.data() + done, buffer.size() - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_system_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The file is created with `mode` when missing, and links are followed. The whole text goes in one
// write on an O_APPEND descriptor. A short write is not continued, because a second write could
// land after another writer's append; it is reported as io_error.
std::expected<void, std::error_code> append_to_file(const std::filesystem::path& path, std::string_view bytes,
                                                    mode_t mode) {
  auto file = open_regular(path, O_WRONLY | O_APPEND | O_CREAT, Links::follow, mode);
  if (!file) return std::unexpected(file.error());
  for (;;) {
    const ssize_t n = ::write(file->get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_system_error());
    if (static_cast<std::size_t>(n) != bytes.size()) return std::unexpected(std::make_error_code(std::errc::io_error));
    // The append counts as done only when close succeeds too.
    return file->close();
  }
}

// O_TRUNC empties an existing file at `path`; links at the path are refused through open_regular.
std::expected<FileDescriptor, std::error_code> open_regular_for_writing(const std::filesystem::path& path, mode_t mode) {
  return open_regular(path, O_WRONLY | O_CREAT | O_TRUNC, Links::refuse, mode);
}

// RENAME_NOREPLACE makes this fail with EEXIST when `to` exists, instead of replacing it.
std::expected<void, std::error_code> rename_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return std::unexpected(last_system_error());
  }
  return {};
}

std::expected<void, std::error_code> rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

// Flushing a folder's descriptor makes its entries durable, such as a name just created or renamed
// in it.
std::expected<void, std::error_code> flush_folder(const std::filesystem::path& folder) {
  auto fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(fd.error());
  return flush_file(fd->get());
}

std::expected<void, std::error_code> remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<struct stat, std::error_code> file_status(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_system_error());
  return info;
}

std::expected<void, std::error_code> flush_file(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> flush_file_data(int fd) {
  if (::fdatasync(fd) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> resize_file(int fd, off_t size) {
  if (::ftruncate(fd, size) != 0) return std::unexpected(last_system_error());
  return {};
}

std::expected<void, std::error_code> set_file_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return std::unexpected(last_system_error());
  return {};
}

namespace {

// The steps run in this order: write the temporary, flush it, close it, rename it over `path`,
// then flush the folder. A crash before the rename leaves the old content at `path`, and the
// folder flush makes the rename itself durable.
std::expected<void, ReplaceError> replace(const std::filesystem::path& path, std::string_view bytes,
                                          std::string_view temporary_suffix, mode_t mode, bool exact_mode,
                                          const FolderFlush& flush) {
  const auto failed = [](ReplaceStep step, std::error_code code) { return std::unexpected(ReplaceError{step, code}); };
  std::filesystem::path temporary = path;
  temporary += temporary_suffix;
  auto file = open_regular_for_writing(temporary, mode);
  if (!file) return failed(ReplaceStep::kWrite, file.error());
  std::expected<void, std::error_code> written;
  // The mode given to open is masked by umask and is ignored when the temporary already exists, so
  // exact_mode sets it in full with fchmod.
  if (exact_mode && ::fchmod(file->get(), mode) != 0) written = std::unexpected(last_system_error());
  if (written) written = write_all(file->get(), bytes);
  if (written && ::fsync(file->get()) != 0) written = std::unexpected(last_system_error());
  // The file is closed on every path, but a close error counts only when every step before it
  // succeeded.
  if (auto closed = file->close(); written && !closed) written = std::unexpected(closed.error());
  // Any failure up to here removes the temporary and leaves `path` untouched.
  if (!written) {
    (void)::unlink(temporary.c_str());
    return failed(ReplaceStep::kWrite, written.error());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(ReplaceStep::kRename, last_system_error());
  // A bare name has an empty parent_path, so "data.json" gets its folder flushed as ".".
  if (auto flushed = flush(path.parent_path().empty() ? "." : path.parent_path()); !flushed) {
    return failed(ReplaceStep::kFlushFolder, flushed.error());
  }
  return {};
}

}  // namespace

// Here the temporary keeps the mode that open gave it, with umask applied, and `flush` receives
// the target's folder after the rename.
std::expected<void, ReplaceError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                               std::string_view temporary_suffix, mode_t mode,
                                               const FolderFlush& flush) {
  return replace(path, bytes, temporary_suffix, mode, false, flush);
}

std::expected<void, ReplaceError> replace_file_with_mode(const std::filesystem::path& path, std::string_view bytes,
                                                         std::string_view temporary_suffix, mode_t mode) {
  // This form always sets `mode` exactly and always flushes through flush_folder.
  return replace(path, bytes, temporary_suffix, mode, true, flush_folder);
}

// mkdir's mode is masked by umask, so fchmod sets it in full afterwards. O_NOFOLLOW makes the open
// fail if a link took the name between the two calls.
std::expected<void, std::error_code> make_folder(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(last_system_error());
  auto folder = open_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!folder) return std::unexpected(folder.error());
  if (::fchmod(folder->get(), mode) != 0) return std::unexpected(last_system_error());
  return {};
}

namespace {

// Moves the rest of `from` into `to`: copy_file_range inside the kernel, read and write where a file system
// cannot (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP before any byte moved).
std::expected<void, std::error_code> copy_contents(int from, int to) {
  bool kernel_copy = true;
  while (kernel_copy) {
    // With null offsets, both descriptors' own positions are used and advanced, so the
    // read-and-write fallback resumes where the kernel copy stopped. A result of 0 means the
    // source is at its end; 1 << 30 is the most asked for in one call.
    const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (moved == 0) return {};
    if (moved > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return std::unexpected(last_system_error());
    }
    // Once the kernel copy is refused, it is not tried again; the rest goes through a 1 MiB
    // buffer.
    kernel_copy = false;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    if (auto written = write_all(to, std::string_view(buffer.data(), static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
}

}  // namespace

// The target must not exist yet (O_EXCL) and stays at 0600 while it is written. The source's
// permission bits, including setuid, setgid and sticky (07777), are applied only once every byte
// is copied, and fchmod is not masked by umask.
std::expected<void, std::error_code> copy_file_keeping_mode(const std::filesystem::path& from,
                                                            const std::filesystem::path& to) {
  auto source = open_regular(from, O_RDONLY, Links::follow);
  if (!source) return std::unexpected(source.error());
  auto info = file_status(source->get());
  if (!info) return std::unexpected(info.error());
  auto target = open_file(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!target) return std::unexpected(target.error());
  auto copied = copy_contents(source->get(), target->get());
  if (copied) copied = set_file_mode(target->get(), info->st_mode & 07777);
  if (copied) copied = target->close();
  // On any failure, the partly written target is closed and its name removed.
  if (!copied) {
    target->reset();
    ::unlink(to.c_str());
  }
  return copied;
}

// mkdtemp replaces the six X with random characters and creates the folder with mode 0700. For
// example, parent /tmp with prefix job- gives the template /tmp/job-XXXXXX.
std::expected<std::filesystem::path, std::error_code> make_private_folder(const std::filesystem::path& parent,
                                                                          std::string_view prefix) {
  std::string name = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(last_system_error());
  return std::filesystem::path(name);
}

// True when the file system holding `path` is mounted with noexec.
std::expected<bool, std::error_code> forbids_running_programs(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::unexpected(last_system_error());
  return (info.f_flag & ST_NOEXEC) != 0;
}

// `stop` is checked before every read, so a cancel waits for at most one 1 MiB block. The result
// is the number of bytes hashed from the descriptor's current position. On error, `state` keeps
// whatever was already added.
std::expected<std::uint64_t, std::error_code> sha256_file(int fd, base::Sha256& state,
                                                          const std::function<bool()>& stop) {
  constexpr std::size_t kBlock = 1 << 20;  // large reads: a whole-file hash is bound by the hashing alone
  // The buffer is left uninitialised; only the bytes that read filled are hashed.
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBlock);
  std::uint64_t total = 0;
  for (;;) {
    if (stop && stop()) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
    const ssize_t n = ::read(fd, buffer.get(), kBlock);
    if (n == 0) return total;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_system_error());
    }
    state.update(std::span(buffer.get(), static_cast<std::size_t>(n)));
    total += static_cast<std::uint64_t>(n);
  }
}

std::expected<std::string, std::error_code> sha256_file_hex(const std::filesystem::path& path) {
  auto file = open_regular(path, O_RDONLY, Links::follow);
  if (!file) return std::unexpected(file.error());
  (void)::posix_fadvise(file->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  base::Sha256 hasher;
  if (auto read = sha256_file(file->get(), hasher); !read) return std::unexpected(read.error());
  return hasher.finish_hex();
}

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the open folder `fd` (taken over). Gives false when the visitor stopped.
std::expected<bool, TreeWalkError> walk_folder(FileDescriptor fd, std::size_t depth, dev_t device,
                                               const std::function<TreeStep(const TreeEntry&)>& visit) {
  // fdopendir takes the descriptor only on success, so until then `fd` still owns it and closes it
  // when this returns.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(TreeWalkError{TreeWalkError::Kind::kOpenFolder, last_system_error(), depth});
  (void)fd.release();  // the DIR owns it now
  for (;;) {
    // readdir returns null both at the end and on error, so errno is set to 0 beforehand to tell
    // them apart.
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) {
        return std::unexpected(TreeWalkError{TreeWalkError::Kind::kReadFolder, last_system_error(), depth});
      }
      return true;
    }
    const std::string_view name = found->d_name;
    if (name == "." || name == "..") continue;
    // folder_fd is the DIR's own descriptor, and `name` points into the dirent; both are valid
    // only until the visit returns and the next readdir runs.
    TreeEntry entry{::dirfd(dir.get()), name, depth, true, {}, device};
    // An entry that fstatat cannot look at is still visited, with examined false and info zeroed.
    entry.examined = ::fstatat(entry.folder_fd, found->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!entry.examined) entry.info = {};
    const TreeStep step = visit(entry);
    if (step == TreeStep::kStop) return false;
    // Only kEnter leads inside, and only into a folder on the root's device; any other entry moves
    // on to the next name.
    if (step != TreeStep::kEnter || !entry.is_folder() || entry.on_other_device()) continue;
    auto child = open_folder_at(entry.folder_fd, name, false);
    // A folder that open_folder_at refuses with EXDEV is passed over instead of ending the walk.
    if (!child && child.error() == std::errc::cross_device_link) continue;
    if (!child) return std::unexpected(TreeWalkError{TreeWalkError::Kind::kOpenFolder, child.error(), depth + 1});
    auto walked = walk_folder(std::move(*child), depth + 1, device, visit);
    // A failure or a stop anywhere below ends this level too, with the same result.
    if (!walked || !*walked) return walked;
  }
}

// Empties the open folder `fd` (taken over) of device `device`.
std::expected<void, std::error_code> empty_folder(FileDescriptor fd, dev_t device) {
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(last_system_error());
  (void)fd.release();
  // The names first: removing entries while the listing is read may skip others.
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* found = ::readdir(dir.get());
    if (found == nullptr) {
      if (errno != 0) return std::unexpected(last_system_error());
      break;
    }
    const std::string_view name = found->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int folder = ::dirfd(dir.get());
  for (const auto& name : names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry removed since the listing was read is passed over.
      if (errno == ENOENT) continue;
      return std::unexpected(last_system_error());
    }
    // Subfolders are emptied first, because a folder must be empty before it can be removed. A
    // folder on another device fails the whole removal with EXDEV instead of being entered.
    if (S_ISDIR(info.st_mode)) {
      if (info.st_dev != device) return std::unexpected(std::error_code(EXDEV, std::system_category()));
      auto child = open_folder_at(folder, name, false);
      if (!child) return std::unexpected(child.error());
      if (auto emptied = empty_folder(std::move(*child), device); !emptied) return emptied;
    }
    // AT_REMOVEDIR is used for folders; ENOENT means the entry is already gone, which counts as
    // success.
    if (::unlinkat(folder, name.c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
      return std::unexpected(last_system_error());
    }
  }
  return {};
}

}  // namespace

// O_NOFOLLOW makes a link at `path` fail the open, so nothing is removed through it. The root's
// device bounds the removal.
std::expected<void, std::error_code> remove_tree(const std::filesystem::path& path) {
  auto fd = open_file(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(fd.error());
  struct stat own {};
  if (::fstat(fd->get(), &own) != 0) return std::unexpected(last_system_error());
  if (auto emptied = empty_folder(std::move(*fd), own.st_dev); !emptied) return emptied;
  if (::rmdir(path.c_str()) != 0) return std::unexpected(last_system_error());
  return {};
}

// Entries on other devices than the root are reported to `visit` but never entered. The result is
// false when the visitor stopped the walk, and true when every entry was seen.
std::expected<bool, TreeWalkError> walk_tree(const std::filesystem::path& root,
                                             const std::function<TreeStep(const TreeEntry&)>& visit) {
  auto fd = open_file(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!fd) return std::unexpected(TreeWalkError{TreeWalkError::Kind::kOpenFolder, fd.error(), 0});
  struct stat own {};
  if (::fstat(fd->get(), &own) != 0) {
    return std::unexpected(TreeWalkError{TreeWalkError::Kind::kOpenFolder, last_system_error(), 0});
  }
  return walk_folder(std::move(*fd), 0, own.st_dev, visit);
}

namespace {

// Calls `visit` with each regular file and folder below `root` (folders before their contents), as
// walk_tree() meets them: the open folder that holds it, its name and its path. Links, FIFOs, devices and
// mounted folders are passed over. On an error, `stopped_at` (when given) is set to where it stopped: the
// entry it could not look at or that `visit` failed, or the folder it could not open or read.
using FlushVisit = std::function<std::expected<void, std::error_code>(int folder, const char* name, bool is_folder,
                                                                       const std::filesystem::path& path)>;
std::expected<void, std::error_code> for_each_file_and_folder(const std::filesystem::path& root,
                                                              const FlushVisit& visit,
                                                              std::filesystem::path* stopped_at = nullptr) {
  // Walking /r, the entries of depth 0 lie in trail[0] = /r. Entering /r/a pushes it, so depth-1
  // entries use trail[1] = /r/a. When the walk meets a depth-0 entry again, resize trims the trail
  // back to one element.
  std::vector<std::filesystem::path> trail{root};  // trail[d]: the folder that holds the entries of depth d
  std::expected<void, std::error_code> result;
  std::filesystem::path stopped;
  auto walked = walk_tree(root, [&](const TreeEntry& entry) {
    trail.resize(entry.depth + 1);
    const std::string name(entry.name);
    struct stat info = entry.info;
    // An entry that walk_tree could not look at gets one more fstatat; a second failure stops the
    // walk at that entry.
    if (!entry.examined && ::fstatat(entry.folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      result = std::unexpected(last_system_error());
      stopped = trail.back() / name;
      return TreeStep::kStop;
    }
    // A folder on another device counts as neither a folder nor a file here, so it is passed over.
    const bool folder = S_ISDIR(info.st_mode) && info.st_dev == entry.root_device;
    if (!folder && !S_ISREG(info.st_mode)) return TreeStep::kNext;
    std::filesystem::path path = trail.back() / name;
    result = visit(entry.folder_fd, name.c_str(), folder, path);
    if (!result) {
      stopped = std::move(path);
      return TreeStep::kStop;
    }
    if (!folder) return TreeStep::kNext;
    trail.push_back(std::move(path));
    return TreeStep::kEnter;
  });
  if (!walked) {
    // A folder is entered right after its visit, so the trail reaches down to any folder being walked.
    stopped = walked.error().depth < trail.size() ? trail[walked.error().depth] : root;
    result = std::unexpected(walked.error().code);
  }
  if (!result && stopped_at != nullptr) *stopped_at = std::move(stopped);
  return result;
}

// O_NONBLOCK and O_NOCTTY keep the open from hanging on a FIFO or taking a terminal, in case the
// entry changed since the walk looked at it.
std::expected<void, std::error_code> flush_entry(int folder, const char* name, bool is_folder) {
  auto fd = open_file_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | (is_folder ? O_DIRECTORY : 0));
  if (!fd) return std::unexpected(fd.error());
  return flush_file(fd->get());
}

}  // namespace

// `before` is asked about the root, and then about each path just before it is flushed. A refusal
// stops the walk with that path in `stopped_at`.
std::expected<void, std::error_code> flush_tree(const std::filesystem::path& root, const FlushStep& before,
                                                std::filesystem::path* stopped_at) {
  const auto stop_at = [stopped_at](const std::filesystem::path& path, std::error_code code) {
    if (stopped_at != nullptr) *stopped_at = path;
    return std::unexpected(code);
  };
  if (before) {
    if (auto allowed = before(root); !allowed) return stop_at(root, allowed.error());
  }
  // Writing every file back first, without waiting, lets the file system allocate and commit them together;
  // the flushes that follow then mostly find their data on disk and their journal entry committed, instead
  // of each waiting for a commit of its own. Its errors show again in the flushes.
  (void)for_each_file_and_folder(root, [](int folder, const char* name, bool is_folder, const std::filesystem::path&) {
    if (is_folder) return std::expected<void, std::error_code>{};
    if (auto fd = open_file_at(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)) {
      (void)::sync_file_range(fd->get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    return std::expected<void, std::error_code>{};
  });
  auto flushed = for_each_file_and_folder(
      root,
      [&](int folder, const char* name, bool is_folder, const std::filesystem::path& path) {
        if (before) {
          if (auto allowed = before(path); !allowed) return allowed;
        }
        return flush_entry(folder, name, is_folder);
      },
      stopped_at);
  if (!flushed) return flushed;
  // The root's own folder is flushed last, after every entry below it.
  auto own = open_file(root, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!own) return stop_at(root, own.error());
  if (auto synced = flush_file(own->get()); !synced) return stop_at(root, synced.error());
  return {};
}

std::expected<FreeSpace, std::error_code> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return std::unexpected(last_system_error());
  // f_bavail counts the blocks that unprivileged users may still use, so the reserve kept for root
  // is left out. Both counts are in f_frsize units; for example, 1000 available blocks of 4096
  // bytes give 4096000.
  return FreeSpace{static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize,
                   static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize};
}

}  // namespace platform
