// Folders below a known place, opened one component at a time and never through a link nor into another
// mount: for the files the launcher writes or removes where someone could have put a link or a mount in the
// way.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace platform {

// Opens `base` (made with its missing parents when `create`; it is a folder the user chose or the
// launcher's own, so links up to it are followed), then each of `below` in turn inside the one before, as
// open_folder_at opens it: when `create`, a missing one is made with `mode`. Fails with ELOOP when one of
// `below` is a link, EXDEV when it is the root of another mount, ENOTDIR when it is not a folder, ENOENT when
// it is missing and not to be made, FileRefusal::unusable_name for a name that is empty, "." or "..", holds
// "/" or NUL.
std::expected<FileDescriptor, std::error_code> open_folder_below(const std::filesystem::path& base,
                                                             std::span<const std::string> below, bool create,
                                                             mode_t mode = 0755);

// Opens the folder `name` inside the open folder `folder`, never through a link (ELOOP) nor into another
// mount (EXDEV: a folder where a file system or a bind mount is mounted, of the same device or not); when
// `create`, a missing one is made with `mode` first. FileRefusal::unusable_name for a name that is empty,
// "." or "..", holds "/" or NUL.
std::expected<FileDescriptor, std::error_code> open_folder_at(int folder, std::string_view name, bool create,
                                                              mode_t mode = 0755);

// Opens `name` in the folder `folder` for appending, creating it with `mode`, as open_regular_at opens it: a
// link there is refused (ELOOP), anything but a regular file too, and the open never blocks.
std::expected<FileDescriptor, std::error_code> open_for_append(int folder, std::string_view name, mode_t mode);

// Puts `bytes` in the folder as `name`: written to a new file beside it, then renamed over it, so a link
// or file that stood there is replaced, never written through.
std::expected<void, std::error_code> replace_file_at(int folder, std::string_view name, std::span<const std::byte> bytes,
                                                  mode_t mode);

// Removes the file `name` from the folder (a link there is removed, never followed). A missing file is no
// error.
std::expected<void, std::error_code> remove_file_at(int folder, std::string_view name);

// Removes the folder `name` from the folder if it is empty: true once removed; false, changing nothing,
// when it is missing, holds something, is no folder (a link there is neither followed nor removed) or is
// where something is mounted.
std::expected<bool, std::error_code> remove_empty_folder_at(int folder, std::string_view name);

// Removes the file `relative` (plain names joined by "/") below the open folder `root`, reaching its folder
// one name at a time as open_folder_at opens it, so never through a link nor into another mount: what lies
// behind a link or a mount on the way (a folder the user moved elsewhere and linked back, a share) stays.
// What stands at the last name goes as it is: a link there is removed and what it points to stays. True
// once removed; false, changing nothing, when nothing is there (nor a folder on the way), when a folder on
// the way is a link, a mount or no folder, or when a folder or a mount point stands at the name. Any other
// failure (a folder that may not be entered or changed) gives its error; FileRefusal::unusable_name for a
// name that is empty, "." or "..", or holds NUL.
std::expected<bool, std::error_code> remove_file_below(int root, const std::filesystem::path& relative);

// The same for the folder `relative`, removed as remove_empty_folder_at removes it: only when empty.
std::expected<bool, std::error_code> remove_empty_folder_below(int root, const std::filesystem::path& relative);

// Renames `from` to `to`, both in the folder, unless something exists at `to` (then EEXIST).
std::expected<void, std::error_code> rename_no_replace_at(int folder, std::string_view from, std::string_view to);

// Which file a name or a descriptor stands for: equal identities are the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file `fd`.
std::expected<FileIdentity, std::error_code> identity_of(int fd);

// Removes the file `name` from the folder only while that name still names the file `proven` (a link there
// is compared as itself, never followed): true once removed; false, changing nothing, when it names another
// file, a folder, nothing, or something mounted there.
std::expected<bool, std::error_code> remove_file_at_if_same(int folder, std::string_view name,
                                                            const FileIdentity& proven);

// The lower-case hex SHA-256 of the regular file `name` in the folder, opened as open_regular_at opens it (a
// link there refused: ELOOP).
std::expected<std::string, std::error_code> sha256_file_hex_at(int folder, std::string_view name);

}  // namespace platform
