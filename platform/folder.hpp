// Folders below a known place, opened one component at a time and never through a link: for the files the
// launcher writes where someone could have put a link in the way.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"

namespace platform {

// Opens `base` (made with its missing parents when `create`; it is a folder the user chose or the
// launcher's own, so links up to it are followed), then each of `below` in turn inside the one before,
// never following a link: when `create`, a missing one is made with `mode`. Fails with ELOOP when one of
// `below` is a link, ENOTDIR when it is not a folder, ENOENT when it is missing and not to be made, EINVAL
// for a name that is empty, "." or "..", holds "/" or NUL.
std::expected<FileDescriptor, std::error_code> open_folder_below(const std::filesystem::path& base,
                                                             std::span<const std::string> below, bool create,
                                                             mode_t mode = 0755);

// Opens the folder `name` inside the open folder `folder`, never through a link (ELOOP); when `create`, a
// missing one is made with `mode` first. EINVAL for a name that is empty, "." or "..", holds "/" or NUL.
std::expected<FileDescriptor, std::error_code> open_folder_at(int folder, std::string_view name, bool create,
                                                              mode_t mode = 0755);

// Opens `name` in the folder `folder` for appending, creating it with `mode`; a link there is not
// followed (ELOOP).
std::expected<FileDescriptor, std::error_code> open_for_append(int folder, std::string_view name, mode_t mode);

// Puts `bytes` in the folder as `name`: written to a new file beside it, then renamed over it, so a link
// or file that stood there is replaced, never written through.
std::expected<void, std::error_code> replace_file_at(int folder, std::string_view name, std::span<const std::byte> bytes,
                                                  mode_t mode);

// Removes the file `name` from the folder (a link there is removed, never followed). A missing file is no
// error.
std::expected<void, std::error_code> remove_file_at(int folder, std::string_view name);

// Removes the folder `name` from the folder if it is empty: true once removed; false, changing nothing,
// when it is missing, holds something, or is no folder (a link there is neither followed nor removed).
std::expected<bool, std::error_code> remove_empty_folder_at(int folder, std::string_view name);

// Renames `from` to `to`, both in the folder, unless something exists at `to` (then EEXIST).
std::expected<void, std::error_code> rename_no_replace_at(int folder, std::string_view from, std::string_view to);

// The lower-case hex SHA-256 of the file `name` in the folder; a link there is not followed (ELOOP).
std::expected<std::string, std::error_code> sha256_file_hex_at(int folder, std::string_view name);

}  // namespace platform
