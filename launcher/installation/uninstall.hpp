// Removing an installed application through its own uninstaller: the page command uninstall_installed_game
// and the blocking task that runs the uninstaller, proves the application gone and forgets it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string_view>

#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/command_error.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRunningCannotUninstall = "应用运行中，不能卸载。";
inline constexpr std::string_view kCannotWaitForUninstaller = "无法等待卸载程序。";
inline constexpr std::string_view kRecordFolderDiffers = "安装目录与 Inno 登记不一致";
inline constexpr std::string_view kUninstallerExitCode = "Inno 卸载器退出码：";
inline constexpr std::string_view kStillInstalled = "卸载结束后仍检测到应用";
inline constexpr std::string_view kWorkAreaCleanupFailed = "应用已卸载，但补丁回滚缓存清理失败：";

// Uninstalls `game_id` and answers null after installation-state {gameId, installation: null}. The game must
// neither run nor be busy with another installation operation (its busy mark is held until the end). A
// failure to remove the work area after the record is gone still tells the pages that the installation is
// gone before the call is rejected with kWorkAreaCleanupFailed. Blocks while the uninstaller runs.
std::expected<nlohmann::ordered_json, services::CommandError> uninstall_installed_game(
    const InstallationContext& context, std::string_view game_id);

// The uninstall itself: the game's record (none: no valid installation), its registration (none: the same),
// the same install folder in both (components compared, kRecordFolderDiffers), the registered uninstaller
// (parse_uninstall_command) started with exactly "/VERYSILENT" and "/NORESTART" and waited for; exit code 0
// (else kUninstallerExitCode and the code), then neither the registration nor the entry program may remain
// (kStillInstalled). Only then is the record deleted, and last the work area (its failure:
// kWorkAreaCleanupFailed and the error's text).
std::expected<void, InstallationError> uninstall_application_task(std::string_view game_id, store::LocalStore& store,
                                                                  const platform::Registry& registry);

}  // namespace launcher::installation
