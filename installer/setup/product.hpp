// Names that the launcher's setup program writes and the installer reads: the launcher's install folder,
// program and uninstall entry.
#pragma once

#include <string_view>

namespace installer {

// The last component of a proposed install folder.
inline constexpr std::string_view kProductFolderName = "Quillon Tarnwick";
// The same name without its space, also accepted as the end of a chosen folder.
inline constexpr std::string_view kProductFolderNameJoined = "QuillonTarnwick";
// The launcher's program inside its install folder.
inline constexpr std::string_view kLauncherProgramName = "orvalesk-launcher";
// The launcher's uninstall entry in the registry stand-in and the value that holds its folder.
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillon Tarnwick";
inline constexpr std::string_view kInstallLocationValue = "InstallLocation";
// The launcher's menu entry.
inline constexpr std::string_view kMenuEntryName = "cn.orvalesk.launcher.desktop";

}  // namespace installer
