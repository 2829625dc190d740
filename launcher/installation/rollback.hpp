// Rolling an installed application back to the version that its last direct patch replaced: the page
// command rollback_installed_update and the blocking task that swaps the folders. The version left
// becomes the new rollback data, so a rollback can itself be rolled back.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/registry.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRunningCannotRollback = "应用运行中，不能回退。";
inline constexpr std::string_view kCannotWaitForRollback = "无法等待回退程序。";
inline constexpr std::string_view kRollbackNotSaved = "回退状态未保存。";
inline constexpr std::string_view kCannotPublishRollbackState = "无法发布回退状态。";
inline constexpr std::string_view kNoRollbackFileList = "当前安装缺少可回退文件清单";
inline constexpr std::string_view kRollbackMetadataMismatch = "回滚元数据与当前安装不匹配";
inline constexpr std::string_view kRollbackFolderUnexpected = "回滚目录意外存在";
inline constexpr std::string_view kRollbackSwitchFailedUnrestored = "回滚切换失败且无法恢复当前版本：";
inline constexpr std::string_view kRollbackSwitchFailed = "回滚切换失败：";
inline constexpr std::string_view kRollbackCleanupFailedUnrestored = "无法清理回滚元数据且无法恢复当前版本：";
inline constexpr std::string_view kRollbackCleanupFailed = "无法清理回滚元数据：";
inline constexpr std::string_view kCurrentMetadataNotSavedUnrestored = "无法保存当前版本回滚元数据且无法恢复当前版本：";
inline constexpr std::string_view kCurrentMetadataNotSaved = "无法保存当前版本回滚元数据：";
inline constexpr std::string_view kCurrentFolderNotSavedUnrestored = "无法保存当前版本回滚目录且无法恢复当前版本：";
inline constexpr std::string_view kCurrentFolderNotSaved = "无法保存当前版本回滚目录：";
inline constexpr std::string_view kRollbackRecordNotSavedUnrestored = "本地状态写入失败且无法恢复当前版本：";

struct RollbackJob {
  std::string game_id;
  store::LocalStore* store = nullptr;
  FileOps ops;
  SwitchGate* switch_gate = nullptr;  // none: nothing waits for the switch
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  const platform::Registry* registry = nullptr;  // where the application's registration is read
};

// Puts back the version in the work area's rollback folder and records it; the version left goes into
// the rollback folder with rollback data of its own. Checks first: the record (none: no valid
// installation) with its files (kNoRollbackFileList), the application still installed as recorded
// (check_still_installed: one removed without the launcher is no valid installation, and nothing moves)
// in the record's folder (kRecordFolderDiffers),
// the work area (made when missing), no link or mount point in the install or the rollback folder (no
// rollback folder, or none of its rollback data: kNoRollbackFileList), rollback data that read
// (kRollbackMetadataInvalid), name this game and install folder and not the recorded version itself
// (kRollbackMetadataMismatch); the version in the rollback folder holds its files with their sizes and
// SHA-256 (verify_listed_files), and the uninstaller's files as its rollback data noted them (data of an
// earlier launcher: as the copies in place are); the install folder holds the record's files and the
// uninstaller's (collect_inno_support_files) and nothing else (kFileCountMismatch: a user's file is never
// moved out of it). An uninstaller in place that is missing or no plain file lets the rollback go ahead
// only when the kept copy's data note whole ones (else kFileCountMismatch). The version left is described
// as found: its files with the sizes and SHA-256 they have now, a missing one with the entry it lacks, which
// become its rollback data. The version in the rollback folder is flushed to disk, the install folder's
// files are counted again (one written meanwhile: kFileCountMismatch), then the swap runs under a switch
// note (switch_intent.hpp), and the record saved is the one of the note. A note that cannot be removed
// afterwards is reported (its error, joined to the failure's when the swap was undone); the recovery settles
// it.
// A failure during the swap puts the folders back as they were, or says that it could not ("...无法恢复当前
// 版本：" with both errors).
std::expected<void, InstallationError> rollback_application_task(const RollbackJob& job);

// Rolls `game_id` back and answers with the restored installation's view, after installation-state. The
// game must neither run (kRunningCannotRollback) nor be busy with another installation operation; its busy
// mark is held until the end. A switch of the game that a process left part way is finished or undone
// first (its failure: LOCAL_OPERATION_FAILED with its text).
std::expected<nlohmann::ordered_json, services::CommandError> rollback_installed_update(
    const InstallationContext& context, std::string_view game_id);

}  // namespace launcher::installation
