/*
 * Opens and changes folders and files below a known place one name at a time, each step taken
 * through an open descriptor rather than a whole path, so a link or a mount put in the way is
 * refused rather than followed. Every name is first checked by plain_name; open_folder_at refuses
 * links with O_NOFOLLOW and mounts with mount_root_below. open_folder_below and remove_below chain
 * open_folder_at name by name and hold only the last descriptor. Writers create a file beside the
 * target and rename it over the target, and removers call unlinkat on the final name, so a link
 * there is replaced or removed itself. Failures come back as an error_code in std::expected: errno
 * in the generic category, or FileRefusal::unusable_name for a bad name.
 */
#include "platform/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/sha256.hpp"
#include "platform/regular_file.hpp"

namespace platform {
namespace {

// The default argument reads errno at the call, so this must run before anything else can change
// errno; replace_file_at saves errno itself before cleaning up.
std::unexpected<std::error_code> system_error(int code = errno) {
  return std::unexpected(std::error_code(code, std::generic_category()));
}

std::unexpected<std::error_code> unusable_name() {
  return std::unexpected(make_error_code(FileRefusal::unusable_name));
}

// Accepts a single component only: empty, "." and "..", any '/' and any embedded NUL are rejected,
// so a name can neither climb out of its folder nor be cut short by c_str(). Example: "a/b" and
// ".." fail, ".hidden" passes.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// ELOOP for a link, as O_NOFOLLOW reports it on a file; opening a link with O_DIRECTORY | O_NOFOLLOW says
// ENOTDIR, which would hide that the entry is a link.
std::error_code why_not_a_folder(int folder, const std::string& name, int error) {
  struct stat info {};
  // Only ENOTDIR is rechecked. fstatat without following tells whether the entry itself is a link,
  // and a failing fstatat leaves the original error in place.
  if (error == ENOTDIR && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    error = ELOOP;
  }
  return std::error_code(error, std::generic_category());
}

// True when the open folder `child`, opened by its name inside the open folder `parent`, is the root of a
// mount. A bind mount of a folder on the same file system has its parent's device, so only the mount-root
// attribute tells; kernels before 5.8 do not report it, and there the device is all there is to compare.
std::expected<bool, std::error_code> mount_root_below(int parent, int child) {
  struct statx own {};
  // AT_EMPTY_PATH with "" stats the open descriptor itself, so the answer is about the folder
  // already opened, not whatever the name points to now.
  if (::statx(child, "", AT_EMPTY_PATH, STATX_TYPE, &own) != 0) return system_error();
  // The attribute is used only when the mask says the kernel filled it in.
  if ((own.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) return (own.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat above {};
  if (::fstat(parent, &above) != 0) return system_error();
  // Fallback compare: a device different from the parent's means another file system is mounted at
  // the child.
  return makedev(own.stx_dev_major, own.stx_dev_minor) != above.st_dev;
}

}  // namespace

std::expected<FileDescriptor, std::error_code> open_folder_below(const std::filesystem::path& base,
                                                             std::span<const std::string> below, bool create,
                                                             mode_t mode) {
  // A NUL inside base would cut the path short once it reaches the system as a C string.
  if (base.native().find('\0') != std::string::npos) return unusable_name();
  // All names are checked before anything is created, so a bad name later in the list leaves
  // nothing made.
  for (const auto& name : below) {
    if (!plain_name(name)) return unusable_name();
  }
  if (create) {
    std::error_code made;
    // Links on the way to base are followed here; only the names in `below` get the per-component
    // handling.
    std::filesystem::create_directories(base, made);
    if (made) return std::unexpected(made);
  }
  auto opened = open_file(base, O_RDONLY | O_DIRECTORY);
  if (!opened) return std::unexpected(opened.error());
  // Each step below replaces folder, which closes the previous descriptor, so one descriptor is
  // held at a time. An empty `below` returns base itself.
  FileDescriptor folder = std::move(*opened);
  for (const auto& name : below) {
    auto next = open_folder_at(folder.get(), name, create, mode);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
  }
  return folder;
}

std::expected<FileDescriptor, std::error_code> open_folder_at(int folder, std::string_view name, bool create,
                                                              mode_t mode) {
  if (!plain_name(name)) return unusable_name();
  const std::string own(name);
  // EEXIST is accepted because the open that follows judges whatever stands at the name, so a link
  // or file already there is not taken for success.
  if (create && mkdirat(folder, own.c_str(), mode) != 0 && errno != EEXIST) return system_error();
  auto next = open_file_at(folder, own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (!next) return std::unexpected(why_not_a_folder(folder, own, next.error().value()));
  auto mounted = mount_root_below(folder, next->get());
  if (!mounted) return std::unexpected(mounted.error());
  // A mount root is refused as EXDEV; next is closed on return.
  if (*mounted) return system_error(EXDEV);
  return next;
}

std::expected<FileDescriptor, std::error_code> open_for_append(int folder, std::string_view name, mode_t mode) {
  return open_regular_at(folder, name, O_WRONLY | O_APPEND | O_CREAT, Links::refuse, mode);
}

std::expected<void, std::error_code> replace_file_at(int folder, std::string_view name, std::span<const std::byte> bytes,
                                                  mode_t mode) {
  if (!plain_name(name)) return unusable_name();
  const std::string target(name);
  // Example: "icon.png" is written first as ".icon.png.new" in the same folder, so the rename
  // stays within one file system.
  const std::string temporary = "." + target + ".new";
  (void)unlinkat(folder, temporary.c_str(), 0);  // left by a run that ended before its rename
  // O_EXCL with O_NOFOLLOW makes the open fail rather than write through anything that reappeared
  // at the temporary name after the unlink.
  auto file = open_file_at(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
  if (!file) return std::unexpected(file.error());
  auto written = write_all(file->get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // A close failure counts only when the write succeeded, so the first error is the one reported.
  if (auto closed = file->close(); written && !closed) written = std::unexpected(closed.error());
  if (!written) {
    (void)unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(written.error());
  }
  // renameat swaps the entry at target in one step, whether a link or a file stood there, and
  // never writes into what a link pointed to.
  if (renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
    // Saved before unlinkat can overwrite errno.
    const int error = errno;
    (void)unlinkat(folder, temporary.c_str(), 0);
    return system_error(error);
  }
  return {};
}

std::expected<void, std::error_code> remove_file_at(int folder, std::string_view name) {
  if (!plain_name(name)) return unusable_name();
  // unlinkat removes a link at the name, not its target; ENOENT counts as done, so removing twice
  // succeeds.
  if (unlinkat(folder, std::string(name).c_str(), 0) != 0 && errno != ENOENT) return system_error();
  return {};
}

std::expected<bool, std::error_code> remove_empty_folder_at(int folder, std::string_view name) {
  if (!plain_name(name)) return unusable_name();
  // AT_REMOVEDIR on a link or a file fails with ENOTDIR, so a link is neither followed nor
  // removed.
  if (unlinkat(folder, std::string(name).c_str(), AT_REMOVEDIR) == 0) return true;
  // EBUSY: something is mounted there, empty or not.
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EBUSY) return false;
  return system_error();
}

namespace {

// `remove` applied to the last name of `relative` in its folder, reached from `root` as remove_file_below says.
template <typename Remove>
std::expected<bool, std::error_code> remove_below(int root, const std::filesystem::path& relative, Remove remove) {
  FileDescriptor held;
  // root is borrowed and never closed here; held owns each folder opened on the way, and assigning
  // it closes the one before.
  int folder = root;
  // Only the parts of parent_path are walked and the last name is left to remove. Example:
  // "a/b/file" opens a, then b, then calls remove(b, "file"). A "/" or ".." part fails in
  // open_folder_at with unusable_name, which is returned.
  for (const auto& part : relative.parent_path()) {
    auto next = open_folder_at(folder, part.native(), false);
    if (!next) {
      const auto error = next.error();
      // A missing folder, a non-folder, a link or a mount on the way means there is nothing below
      // it to remove, so the result is false rather than an error.
      if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
          error == std::errc::too_many_symbolic_link_levels || error == std::errc::cross_device_link) {
        return false;
      }
      return std::unexpected(error);
    }
    held = std::move(*next);
    folder = held.get();
  }
  // For a relative path ending in "/" the filename is empty, and the remover's plain_name check
  // rejects it.
  return remove(folder, relative.filename().native());
}

}  // namespace

std::expected<bool, std::error_code> remove_file_below(int root, const std::filesystem::path& relative) {
  return remove_below(root, relative, [](int folder, const std::string& name) -> std::expected<bool, std::error_code> {
    if (!plain_name(name)) return unusable_name();
    if (unlinkat(folder, name.c_str(), 0) == 0) return true;
    // EISDIR: a folder at a file's name; EBUSY: something mounted there.
    if (errno == ENOENT || errno == EISDIR || errno == EBUSY) return false;
    return system_error();
  });
}

std::expected<bool, std::error_code> remove_empty_folder_below(int root, const std::filesystem::path& relative) {
  return remove_below(root, relative, remove_empty_folder_at);
}

std::expected<FileIdentity, std::error_code> identity_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_error();
  return FileIdentity{info.st_dev, info.st_ino};
}

std::expected<bool, std::error_code> remove_file_at_if_same(int folder, std::string_view name,
                                                            const FileIdentity& proven) {
  if (!plain_name(name)) return unusable_name();
  const std::string own(name);
  struct stat info {};
  // AT_SYMLINK_NOFOLLOW makes a link at the name compare by its own identity, so a link to the
  // proven file does not match.
  if (fstatat(folder, own.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return system_error();
  }
  // Device and inode together identify the file; a folder is not unlinked here.
  if (S_ISDIR(info.st_mode) || FileIdentity{info.st_dev, info.st_ino} != proven) return false;
  // ENOENT after the check means the name went away between fstatat and unlinkat.
  if (unlinkat(folder, own.c_str(), 0) == 0) return true;
  // EBUSY: a file mounted over the name, whose identity is the mounted file's.
  if (errno == ENOENT || errno == EBUSY) return false;
  return system_error();
}

std::expected<void, std::error_code> rename_no_replace_at(int folder, std::string_view from, std::string_view to) {
  if (!plain_name(from) || !plain_name(to)) return unusable_name();
  // RENAME_NOREPLACE makes the kernel refuse with EEXIST in the same step as the rename, with no
  // separate existence check.
  if (renameat2(folder, std::string(from).c_str(), folder, std::string(to).c_str(), RENAME_NOREPLACE) != 0) {
    return system_error();
  }
  return {};
}

std::expected<std::string, std::error_code> sha256_file_hex_at(int folder, std::string_view name) {
  auto file = open_regular_at(folder, name, O_RDONLY, Links::refuse);
  if (!file) return std::unexpected(file.error());
  base::Sha256 state;
  // The digest is finished only after the whole file has been fed into state.
  if (auto read = sha256_file(file->get(), state); !read) return std::unexpected(read.error());
  return state.finish_hex();
}

}  // namespace platform
