// Menu entries that older releases of the launcher installed for all users. Both the launcher and its
// installer remove them; a user's own files are never touched.
#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// The legacy menu entries, in removal order: "Quillon Tarnwick.desktop" and "Tarnwick Launcher.desktop"
// in the "applications" folder of every system-wide data folder (system_data_dirs()), except a data
// folder inside the user's home or data folder, where the files are the user's own.
std::vector<std::filesystem::path> legacy_shortcut_paths();

// Deletes each legacy entry that exists, in order; every failure (no right to delete) is ignored.
void remove_legacy_shortcuts();

}  // namespace platform
