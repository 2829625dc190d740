// Shortcuts that older releases of the launcher left on the desktop and in the applications menu. Both
// the launcher and its installer remove them.
#pragma once

#include <filesystem>
#include <vector>

namespace platform {

// The three legacy shortcut files, in removal order: on the user's desktop "Quillon Tarnwick.desktop" and
// "Tarnwick Launcher.desktop", and in $XDG_DATA_HOME/applications "Quillon Tarnwick.desktop". A folder
// that cannot be determined drops its entries.
std::vector<std::filesystem::path> legacy_shortcut_paths();

// Deletes each legacy shortcut that exists, in order; every failure is ignored.
void remove_legacy_shortcuts();

}  // namespace platform
