// Removing an installed application through its own uninstaller: the page command uninstall_installed_game
// and the blocking task that runs the uninstaller, proves the application gone and forgets it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRunningCannotUninstall = "应用运行中，不能卸载。";
inline constexpr std::string_view kCannotWaitForUninstaller = "无法等待卸载程序。";
inline constexpr std::string_view kRecordFolderDiffers = "安装目录与 Inno 登记不一致";
inline constexpr std::string_view kUninstallerExitCode = "Inno 卸载器退出码：";
inline constexpr std::string_view kStillInstalled = "卸载结束后仍检测到应用";
inline constexpr std::string_view kWorkAreaCleanupFailed = "应用已卸载，但补丁回滚缓存清理失败：";

// Uninstalls `game_id` and answers null after installation-state {gameId, installation: null}. The game must
// neither run nor be busy with another installation operation (its busy mark is held until the end). A
// switch of the game that a process left part way is finished or undone first; should that fail, the
// uninstall still goes on (it is the user's way out of any state), unless the launcher is closing
// (kLauncherClosing). A failure to remove the work area after the record is gone (the work_area_left kind)
// still tells the pages that the installation is gone before the call is rejected with its text. Blocks
// while the uninstaller runs.
std::expected<nlohmann::ordered_json, services::CommandError> uninstall_installed_game(
    const InstallationContext& context, std::string_view game_id);

// The uninstall itself: the game's record (none: no valid installation), its registration (one that cannot
// be read is its error, and nothing is removed nor forgotten: it may name the uninstaller), the same install
// folder in both (components compared, kRecordFolderDiffers), the registered uninstaller
// (parse_uninstall_command) started with exactly "/VERYSILENT" and "/NORESTART" and waited for; exit code 0
// (else kUninstallerExitCode and the code), then neither the registration nor the entry program may remain
// (kStillInstalled); then finish_removed_installation. It is always a way out: an installation whose entry
// program is gone already (an uninstall cut short, or its folder or program removed by hand), whose
// registration is gone, or whose uninstaller cannot start at all (the uninstaller_unusable kind: missing,
// emptied, no regular file, not executable, refused by the system, or its data beside it, the same name with
// ".dat", no regular file, which it would block on or fail to read) is finished without one
// (finish_removed_installation). An uninstaller or its data that cannot be read or looked at, or a folder on
// its way that cannot be, is its OS error naming the path, the record kept. With a `notes_folder`, the
// uninstaller runs under an operation note (operation_notes.hpp).
std::expected<void, InstallationError> uninstall_application_task(std::string_view game_id, store::LocalStore& store,
                                                                  const platform::Registry& registry,
                                                                  const std::filesystem::path& notes_folder = {});

// True when the application of `record` is gone: no registration of its AppId and no entry program. A
// registration that cannot be read is its error (read_inno_uninstall_entry), never taken for one gone.
std::expected<bool, InstallationError> installation_gone(const services::InstallationRecord& record,
                                                         const platform::Registry& registry);

// The registration of the application of `record` while it is still installed: registered under its AppId
// (read_inno_uninstall_entry, whose error is passed on) with its entry program in the record's folder. An
// application removed without the launcher, by its own uninstaller or by hand, is no valid installation.
std::expected<InnoRegistration, InstallationError> check_still_installed(const services::InstallationRecord& record,
                                                                         const platform::Registry& registry);

// Forgets an installation whose application is gone: removes what the launcher itself put into the install
// folder and the application's uninstaller does not know of (a direct patch's files): the recorded
// version's files that still have their recorded size and SHA-256, then the folders that held them once
// empty, deepest first, and the install folder last, never through a link nor into another mount (a changed
// file, anything not recorded and what lies behind a link or a mount stay); then its work area
// (remove_patch_workspace, with `ops`); then deletes the record, so that a process ended in between leaves
// a record whose uninstall can be finished. A file or folder of the install folder that cannot be read or
// removed gives its error and keeps the record and the work area. A work area that cannot be removed still lets the
// record go, and then fails with the work_area_left kind, kWorkAreaCleanupFailed and the error's text; a
// database error is returned as it is.
std::expected<void, InstallationError> finish_removed_installation(const services::InstallationRecord& record,
                                                                   store::LocalStore& store, const FileOps& ops = {});

}  // namespace launcher::installation
