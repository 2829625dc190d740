// Updating an installed application by a direct patch: the page command apply_installed_update, which
// checks the release, the patch, its downloads and the application's registration before it hands a
// DirectPatchJob to the blocking task.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/download_engine/download_task.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/services/release_manifest.hpp"

namespace launcher::installation {

inline constexpr std::string_view kRunningCannotUpdate = "应用运行中，不能更新。";
inline constexpr std::string_view kNotInstalled = "未找到已安装应用。";
inline constexpr std::string_view kNoUpdateToApply = "当前没有需要应用的更新。";
inline constexpr std::string_view kNoInstallerInRelease = "当前版本没有可用安装包。";
inline constexpr std::string_view kNoDirectPatch = "没有匹配当前版本的直达补丁。";
inline constexpr std::string_view kPatchTooLarge = "补丁已达到完整安装包大小的 60%。";
inline constexpr std::string_view kUpdateFileNotDownloaded = "更新所需文件尚未下载。";
inline constexpr std::string_view kUpdateFileNotVerified = "更新所需文件尚未完成校验。";
inline constexpr std::string_view kPatchSizeInvalid = "补丁大小无效。";
inline constexpr std::string_view kCannotWaitForUpdate = "无法等待更新程序。";
inline constexpr std::string_view kPatchNotApplied = "补丁未应用。";
inline constexpr std::string_view kUpdateNotSaved = "更新状态未保存。";
inline constexpr std::string_view kCannotPublishUpdateState = "无法发布更新状态。";
inline constexpr std::string_view kSupportFileInvalid = "Inno 卸载支持文件无效：";

struct UpdateArgs {
  std::string authority_base_url;
  std::string access_token;
  std::string device_id;
  std::string user_id;
  std::string game_id;
  std::string patch_resource_id;
};

// Applies the patch `patch_resource_id` of the game's current release and answers with the updated
// installation's view after installation-state. The game must neither run (kRunningCannotUpdate) nor be
// busy with another installation operation; its busy mark is held until the task has ended. A switch of
// the game that a process left part way is finished or undone first (its failure: LOCAL_OPERATION_FAILED
// with its text). Failures that leave the installed version intact ask for the full package
// (UPDATE_FULL_PACKAGE_REQUIRED) or for the missing downloads (UPDATE_DOWNLOAD_REQUIRED); among them an
// application no longer installed as recorded (check_still_installed), found before anything moves. One
// after which the installation may have changed is LOCAL_OPERATION_FAILED.
std::expected<nlohmann::ordered_json, services::CommandError> apply_installed_update(const InstallationContext& context,
                                                                                     const UpdateArgs& args);

// True when the patch qualifies on the release's sizes, computed exactly: not negative and patch × 10 below
// full × 6; a negative full size does not bound it (the command refuses that size afterwards).
bool patch_qualifies(std::int64_t patch_size, std::int64_t full_size);

// The first patch with this id from the installed version to the release's version, or none.
const services::ResourcePatch* find_direct_patch(std::span<const services::ResourcePatch> patches,
                                                 std::string_view patch_resource_id, std::string_view installed_version,
                                                 std::string_view application_version);

// The newest download task of the user for this game, release and file, when it is completed, matches the
// file's size and digest, keeps its paths in its folder and its file is there (a regular file, links
// followed): its file. No task: kUpdateFileNotDownloaded; a newest task that fails: kUpdateFileNotVerified
// (older ones are not looked at), followed by "：" and the file's path where something else than a regular
// file is at its name, or its name cannot be looked at (a file that is not there keeps the bare text).
std::expected<std::filesystem::path, services::CommandError> require_verified_download(
    const InstallationContext& context, std::string_view user_id, std::string_view game_id,
    std::string_view release_id, const services::ResourceArtifact& artifact);

// The uninstaller that `registration` (of the record's AppId, as check_still_installed gives it) names, then
// its .dat and .msg files when present, all canonical. The registration's folder must be the record's
// (kRecordFolderDiffers, unrecoverable); a support file that is no regular file (a folder, FIFO, socket or
// device), a link or lies elsewhere is kSupportFileInvalid + its path (unrecoverable). A path that cannot be
// looked at or resolved is its OS error and path, a folder holding NUL the file door's refusal and the path
// up to it.
std::expected<std::vector<std::filesystem::path>, InstallationError> collect_inno_support_files(
    const InnoRegistration& registration, const services::InstallationRecord& record);

}  // namespace launcher::installation
