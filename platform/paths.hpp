// Where the launcher keeps its files, by the XDG base-directory rules.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.hpp"

namespace platform {

// The user's home folder: $HOME, else the password database's entry. Fails when neither gives an
// absolute path.
std::expected<std::filesystem::path, base::Error> home_dir();

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Stands for the roaming application
// data folder.
std::expected<std::filesystem::path, base::Error> data_home();

// $XDG_STATE_HOME when it is an absolute path, else ~/.local/state. Stands for the local application data
// folder.
std::expected<std::filesystem::path, base::Error> state_home();

// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::expected<std::filesystem::path, base::Error> cache_home();

// The folder for temporary files: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temp_dir();

// $XDG_RUNTIME_DIR when it is an absolute path to a folder, else nothing.
std::optional<std::filesystem::path> runtime_dir();

// The system-wide data folders: the absolute entries of $XDG_DATA_DIRS, else /usr/local/share and
// /usr/share. Their "applications" folders hold the menu entries of all users.
std::vector<std::filesystem::path> system_data_dirs();

// The user's desktop folder as `xdg-user-dir DESKTOP` reports it, else ~/Desktop.
std::expected<std::filesystem::path, base::Error> desktop_dir();

// The folder that holds the running program's executable.
std::expected<std::filesystem::path, base::Error> executable_dir();

}  // namespace platform
