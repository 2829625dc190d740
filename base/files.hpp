// Small file routines shared by the download engine, the installation and the folder checks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

#include "base/sha256.hpp"

namespace base {

// Feeds the open file `fd`, from its current position to its end, into `state`, in reads of at most
// 8192 bytes; a read the system interrupted is repeated. Returns the number of bytes read, or the error of
// a failed read (`state` then holds part of the file). Never holds the whole file in memory.
std::expected<std::uint64_t, std::error_code> sha256_file(int fd, Sha256& state);

// True when the file system reports metadata for `path` (links followed), false on any error.
bool path_exists(const std::filesystem::path& path);

// Deletes the file (or the link itself) at `path`; a folder is refused. Returns the system error unchanged.
std::expected<void, std::error_code> delete_file(const std::filesystem::path& path);

// `name` inside `base`, with a separator inserted when `base` does not end with one. `name` is meant to be
// relative; an absolute one is still placed inside `base` instead of replacing it.
std::filesystem::path join_path(const std::filesystem::path& base, const std::filesystem::path& name);

}  // namespace base
