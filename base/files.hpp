// Small file routines shared by the download engine, the installation and the folder checks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>


namespace base {

// True when the file system reports metadata for `path` (links followed), false on any error.
bool path_exists(const std::filesystem::path& path);

// Deletes the file (or the link itself) at `path`; a folder is refused. Returns the system error unchanged.
std::expected<void, std::error_code> delete_file(const std::filesystem::path& path);

// `name` inside `base`, with a separator inserted when `base` does not end with one. `name` is meant to be
// relative; an absolute one is still placed inside `base` instead of replacing it.
std::filesystem::path join_path(const std::filesystem::path& base, const std::filesystem::path& name);

}  // namespace base
