// Installing an application from a completed download of its Inno Setup installer: the page command
// install_downloaded_package and the blocking task that runs the installer and records the result.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRunningCannotInstall = "应用运行中，不能安装更新。";
inline constexpr std::string_view kTaskNotInstallable = "只能安装当前资源已完成的下载任务。";
inline constexpr std::string_view kInstallTaskPathsInvalid = "下载任务缓存路径无效。";
inline constexpr std::string_view kReleaseOrInstallerTypeInvalid = "安装版本或安装器类型无效。";
inline constexpr std::string_view kPackageNotInRelease = "安装包不属于当前发布版本。";
inline constexpr std::string_view kPackageDiffersFromRelease = "安装包与当前发布版本不一致。";
inline constexpr std::string_view kPackageSizeInvalid = "安装包大小无效。";
inline constexpr std::string_view kCannotWaitForInstaller = "无法等待安装程序。";
inline constexpr std::string_view kInstallationNotSaved = "安装状态未保存。";

inline constexpr std::string_view kEntryNotRelative = "入口文件必须是安装目录内的相对路径";
inline constexpr std::string_view kInstallFolderInvalid = "安装目录无效";
inline constexpr std::string_view kInstallerExitCode = "Inno 安装器退出码：";
inline constexpr std::string_view kInstallFolderMismatch = "安装目录与设备设置不一致";
inline constexpr std::string_view kEntryMissing = "安装入口文件不存在";

// The names in the install folder under which an installer writes its first uninstaller and its data.
inline constexpr std::array<std::string_view, 2> kUninstallerNames = {"unins000.exe", "unins000.dat"};

struct InstallArgs {
  std::string authority_base_url;
  std::string access_token;
  std::string device_id;
  std::string user_id;
  std::string game_id;
  std::string task_id;
  std::optional<std::string> target_install_directory;  // the base folder; the game id is appended
};

// Installs the completed download `task_id` of the user into the target folder (or the settings' install
// folder) followed by the game id, and answers with the new installation's view after telling the pages
// through installation-state. Checks, in order: the identifiers and authority inputs; that the game neither
// runs nor is busy with another installation operation (its busy mark is then held until the end); a switch
// of the game that a process left part way finished or undone (its failure: LOCAL_OPERATION_FAILED with its
// text, as the install would remove a work area that may hold the only whole version); the task (the user's, of this game, completed, with paths in its folder); that the platform's current release
// is the task's, of Inno Setup type, and lists the task's file as its installer with the same size and
// digest; the release's files.json; the device settings; the folder (writable, with room for the installer).
// Blocks for as long as the installer runs.
std::expected<nlohmann::ordered_json, services::CommandError> install_downloaded_package(
    const InstallationContext& context, const InstallArgs& args);

// What the blocking task installs.
struct InstallJob {
  std::string game_id;
  std::string release_id;
  std::string application_version;
  std::string inno_app_id;
  std::string entry_executable;
  std::filesystem::path installer;  // the downloaded installer
  std::uint64_t installer_size = 0;
  std::string installer_sha256;
  std::filesystem::path install_folder;  // as the command computed it
  std::vector<services::VerifiedFile> verified_files;  // the release's files.json
  // The clock of verified_at, read once the installer has ended.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Where the installer's run is noted (operation_notes.hpp); none: it is not.
  std::filesystem::path notes_folder;
  // The flush of what the installer wrote; tests put a failing or watching form in place.
  FileOps ops;
};

// Runs the installer silently into the install folder and records the installation: the entry program must
// be a relative path inside the folder (every files.json path in normal form, so that the record can be
// written); the installer is proven by size and SHA-256 and the very file opened for that check is started,
// with "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-" and "/DIR=<install folder>"; after exit code 0 its
// registration must name the same folder (resolved) with no "." or ".." component, a matching version
// (versions_match), an existing entry program and a valid uninstaller. The files of a version recorded in
// the same folder that files.json does not list go while still as recorded. Then every file and folder of
// the install folder, and the folder's own entry in its parent, are flushed (the installer need not have
// flushed anything; a failed flush is its OS error), and only then the record with the files of files.json
// replaces the game's record. Before the installer runs, a work area of the game that an earlier
// installation left (its marker names the game) beside the install folder, or beside the recorded one, is
// removed as remove_patch_workspace removes it, so that the new installation offers no rollback (a version
// kept there without rollback data proven by the files of files.json and of the record); one that is not
// the game's is left alone. Also before it runs, a registration of the AppId that cannot be read is refused
// with its error, and anything but a regular file (a folder, FIFO, socket, device or link, which would fail or
// hold the installer) where a readable registration names the uninstaller in the install folder, or at one of
// kUninstallerNames there, registration or not, is refused as kUninstallerNotAFile + "：" + its path (a name
// that cannot be looked at: its error and path). The installer runs under an operation note when the job names a
// notes folder.
std::expected<void, InstallationError> install_application_task(const InstallJob& job, store::LocalStore& store,
                                                                const platform::Registry& registry);

// An installation that an ended installer left in the job's folder, as check_registered_installation found it.
struct CheckedInstallation {
  std::string install_location;           // as the registration names it
  std::filesystem::path resolved_folder;  // the install folder, resolved
};

// Why check_registered_installation did not pass: the first check that failed, and whether it proves that
// the job's release is not there, whole.
struct InstallationCheckFailure {
  InstallationError error;
  bool mismatch = false;
};

// Whether `error`, given back by check_registered_installation, proves that the installer did not leave the
// job's release (the failure's `mismatch`); one that proves nothing keeps what relies on the check.
bool proves_mismatch(const InstallationError& error);

// Whether an installer whose exit code is not known (one that outlived the launcher, or whose launcher ended
// before the record) left the job's release: no link or mount point in the job's install folder nor at it
// (kManagedReparsePoint + "：" + its path, as the install refuses one), the registration's checks above
// against that folder, then every file of the job's list there with its size and SHA-256
// (verify_listed_files; files the list does not name may be there too). The first check that fails is given
// back; nothing changes on disk, and nothing is read across a link or mount point. A mismatch is proven by a
// registration gone or not the job's (another folder or version, its entry program or uninstaller missing
// from a folder that could be searched), or a listed file missing, of another size or SHA-256; a folder,
// file or registration that cannot be read or reached (its registration still there), or a link or mount
// point, proves nothing. Reads the whole version.
std::expected<CheckedInstallation, InstallationCheckFailure> check_registered_installation(
    const InstallJob& job, const platform::Registry& registry);

// The last part of the install, once its result has passed the checks: the files of the version recorded in
// the same folder that the job's list does not name go while still as recorded
// (remove_files_still_as_recorded), so that no file of the version replaced outlives it; then the flush of
// the install folder as above, then the record (verified_at from the job's clock) replaces the game's record.
// Its failures are OS errors and database errors, after which a later try may still record the installation.
std::expected<void, InstallationError> record_checked_installation(const InstallJob& job,
                                                                   const CheckedInstallation& checked,
                                                                   store::LocalStore& store);

// True when `actual` is the version `expected`: equal once both lose surrounding Unicode white space and
// every leading "v" or "V" (ASCII letters compared without case), or when both have a numeric core (the
// longest prefix of digits and at most two ".", less trailing "."; none when the text starts with neither a
// digit nor ".") and those are equal. V1.2.3 and 1.2.3-beta match 1.2.3, 1.2 does not match 1.2.0.
bool versions_match(std::string_view expected, std::string_view actual);

}  // namespace launcher::installation
