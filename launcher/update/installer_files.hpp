// The launcher installers kept in the updates folder: their names, the lock that keeps two downloads of
// this process off the same files, and the check that proves a file against its manifest.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "launcher/update/launcher_manifest.hpp"
#include "platform/file.hpp"

namespace launcher::update {

inline constexpr std::string_view kInstallerMissing = "Launcher 安装器不存在。";
inline constexpr std::string_view kInstallerUnreadable = "无法读取 Launcher 安装器。";
inline constexpr std::string_view kInstallerSizeMismatch = "Launcher 安装器大小不一致。";
inline constexpr std::string_view kInstallerNotHashable = "无法校验 Launcher 安装器。";
inline constexpr std::string_view kInstallerHashMismatch = "Launcher 安装器哈希不一致。";

// "<version>-<sha256>.exe", the hash in the case the manifest gives it. Names a file inside the folder only
// for a manifest that passed its check (the check limits both texts to letters, digits, "-", "_" and ".").
std::string installer_file_name(const SignedLauncherManifest& fields);
// The same name with "exe.partial" in place of "exe": the download in progress.
std::string partial_installer_file_name(const SignedLauncherManifest& fields);

// Waits for, and then holds, this process's lock of one installer file name: the downloads of one installer
// take turns. Only for the name of a manifest that passed its check, as every name taken is kept for the
// life of the process.
std::unique_lock<std::mutex> lock_installer_file(const std::string& file_name);

// A verified installer, still open: `file` is the very file whose size and hash were proven.
struct CheckedInstaller {
  std::filesystem::path path;
  platform::FileDescriptor file;
};

// Checks the manifest, then opens its installer in `updates_dir` (never through a link) and proves it:
// a regular file of the manifest's size whose SHA-256 matches the manifest's, ignoring the case of its
// letters. Fails with the manifest check's message, kInstallerMissing when it cannot be opened (a link
// there included), kInstallerUnreadable at once when it is no regular file (a FIFO is never waited on) or
// its size cannot be read, kInstallerSizeMismatch,
// kInstallerNotHashable when reading fails, or kInstallerHashMismatch.
std::expected<CheckedInstaller, std::string> open_checked_installer(const std::filesystem::path& updates_dir,
                                                                    const LauncherManifest& manifest);

// The same check, giving the installer's path as UTF-8 text.
std::expected<std::string, std::string> check_launcher_installer_file(const std::filesystem::path& updates_dir,
                                                                      const LauncherManifest& manifest);

}  // namespace launcher::update
