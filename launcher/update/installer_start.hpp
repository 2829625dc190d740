// launch_verified_launcher_installer: the hand-off to the new launcher's installer, which waits for this
// launcher to end, installs the new one and starts it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/launcher_manifest.hpp"

namespace launcher::update {

inline constexpr std::string_view kInstallerNotStarted = "无法启动 Launcher 安装器。";
// How long the launcher goes on after the installer's start: the page's call is answered meanwhile.
inline constexpr std::chrono::milliseconds kExitAfterInstallerStart{600};

// The installer's argument list: its path, "/UPDATE", "/P", "/R", "/DIR=" followed by `launcher_folder`
// (left out when that is empty), and "/PID=" followed by `launcher_pid`. Each is one argument, spaces and
// all.
std::vector<std::string> installer_arguments(const std::filesystem::path& installer,
                                             const std::filesystem::path& launcher_folder, pid_t launcher_pid);

// Proves the manifest's installer again (open_checked_installer) and starts it by its path, with
// installer_arguments(), when that path still names the very file it proved; in a session of its own (so
// closing the launcher's terminal does not end it), with this process's environment, working folder and
// standard streams and no other descriptor (the single-instance lock stays behind, so the new launcher can
// start). Never waits for it, nor for a download of the same installer: it checks the file that is there
// now. Fails with the check's message or kInstallerNotStarted (also when another file has taken the
// installer's name since the check).
std::expected<void, std::string> start_launcher_installer_task(const std::filesystem::path& updates_dir,
                                                               const LauncherManifest& manifest,
                                                               const std::filesystem::path& launcher_folder,
                                                               pid_t launcher_pid);

// Calls `exit_launcher` on a thread of its own once `delay` has passed. When no thread can be started it
// calls it at once: the installer is already waiting for this process to end.
void exit_after_installer_start(std::chrono::milliseconds delay, std::function<void()> exit_launcher);

}  // namespace launcher::update
