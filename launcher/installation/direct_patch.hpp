// Applying one direct patch to an installed application: the blocking task that proves the patch tool, the
// patch and both file lists, proves the installed folder, lets the tool build the new version in the work
// area, proves it, and swaps folders so that the replaced version stays behind for a rollback.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::installation {

inline constexpr std::string_view kPatchFormat = "hdiffpatch-wd-v5";
inline constexpr std::string_view kPatchToolVersion = "5.1.1";
inline constexpr std::string_view kPatchToolVersionText = "hpatchz v5.1.1";
// How much of the tool's version output is searched.
inline constexpr std::size_t kPatchToolVersionOutputLimit = 64 << 10;

inline constexpr std::string_view kPatchFormatUnsupported = "补丁格式或工具版本不受支持";
inline constexpr std::string_view kPatchBaseMismatch = "本地版本与直达补丁基线不匹配";
inline constexpr std::string_view kPatchTooLargeForTask = "补丁大小已达完整安装包的 60%";
inline constexpr std::string_view kPatchToolVersionFailed = "hpatchz 版本校验失败";
inline constexpr std::string_view kInstalledFolderInvalid = "已安装目录无效";
inline constexpr std::string_view kManifestSizeOverflow = "文件清单大小超出可表示范围";
inline constexpr std::string_view kUpdateSpaceOverflow = "更新所需空间超出可表示范围";
inline constexpr std::string_view kNotEnoughSpace = "可用磁盘空间不足以容纳补丁、staging 和 rollback";
inline constexpr std::string_view kPatchToolExitCode = "hpatchz 退出码：";
inline constexpr std::string_view kDirectoryFileCountMismatch = "安装目录与 files.json 文件数不一致";
inline constexpr std::string_view kSupportFilePathInvalid = "Inno 卸载支持文件路径无效";
inline constexpr std::string_view kSupportFileConflict = "补丁目标与 Inno 卸载支持文件冲突";
inline constexpr std::string_view kRollbackMetadataNotSavedUnrestored = "无法保存回滚元数据且不能恢复旧版：";
inline constexpr std::string_view kRollbackMetadataNotSaved = "无法保存回滚元数据：";
inline constexpr std::string_view kSwitchFailedUnrestored = "更新切换失败且无法恢复旧版：";
inline constexpr std::string_view kSwitchFailedRestored = "更新切换失败，已恢复旧版：";
inline constexpr std::string_view kRecordNotSavedUnrestored = "本地状态写入失败且无法恢复旧版：";

// What the update command hands to the blocking task.
struct DirectPatchJob {
  std::string game_id;
  std::string release_id;      // of the release being installed
  std::string target_version;  // its applicationVersion
  std::string base_version;    // the patch's fromVersion
  std::string patch_format;
  std::string tool_version;
  std::filesystem::path patch_file;  // the verified downloads
  std::string patch_sha256;
  std::filesystem::path base_files_file;
  std::string base_files_sha256;
  std::filesystem::path target_files_file;
  std::string target_files_sha256;
  // The patch tool and what it must be: its size and SHA-256 are fixed by the build that shipped it.
  std::filesystem::path tool_path;
  std::uint64_t tool_size = 0;
  std::string tool_sha256;
  std::vector<std::filesystem::path> support_files;  // the uninstaller and its .dat and .msg, canonical
  std::uint64_t patch_size = 0;
  std::uint64_t full_size = 0;  // of the release's installer
  store::LocalStore* store = nullptr;
  FileOps ops;
  SwitchGate* switch_gate = nullptr;  // none: nothing waits for the switch
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Bytes the user may still write on the volume of a folder.
  std::function<std::expected<std::uint64_t, std::error_code>(const std::filesystem::path&)> available_space =
      available_disk_space;

  static std::expected<std::uint64_t, std::error_code> available_disk_space(const std::filesystem::path& folder);
};

// The task's normal end: applied, or not applied with the reason (the installed version is as it was).
struct PatchOutcome {
  bool applied = false;
  std::optional<std::string> message;
};

// Applies the job. Unrecoverable errors (the installation may have changed, or a managed folder holds
// something unsafe) are the error, returned without clean-up; every other failure is a PatchOutcome that
// is not applied, after base, staging and failed are removed from the work area when the failure came
// during the switch. Checks in order: the record; format and tool version; the record's version is the
// patch's base and not the target; the 60 % rule on the unsigned sizes; the tool's size and SHA-256, then
// its "-v" output (the very file proved is started); the patch's size and SHA-256; both file lists; the
// installed folder holds exactly the base files and the support files; the work area; the free space on
// the install folder's volume (the target list, the patch and the base list together).
std::expected<PatchOutcome, InstallationError> apply_direct_patch_task(const DirectPatchJob& job);

// True when `patch_size` is below 60 % of `full_size` on unsigned 64-bit sizes: a full size of 0 lets no
// patch pass, an overflow of patch × 10 fails, an overflow of full × 6 counts as the largest value.
bool patch_within_sixty_percent(std::uint64_t patch_size, std::uint64_t full_size);

// The sum of the files' sizes, or nothing on overflow.
std::optional<std::uint64_t> sum_manifest_sizes(std::span<const ManifestFile> files);

// Succeeds when `folder` holds exactly `files` (by count, nothing below it a link or mount point) with
// their sizes and SHA-256 (verify_each_file: the failure of the first file in list order that fails).
std::expected<void, InstallationError> verify_directory_files(const std::filesystem::path& folder,
                                                              std::span<const ManifestFile> files);

// Copies each support file of the install folder to the same place in `staging`: the files' staged paths.
// A support file outside the install folder, with an unsafe or repeated path, is unrecoverable; one the
// staged version already has gives kSupportFileConflict.
std::expected<std::vector<std::filesystem::path>, InstallationError> copy_inno_support_files(
    const std::filesystem::path& install_folder, const std::filesystem::path& staging,
    std::span<const std::filesystem::path> support_files, const FileOps& ops = {});

// The install folder as a path without trailing "/" nor "." components, the form every rename uses.
std::filesystem::path folder_path(std::string_view install_location);

}  // namespace launcher::installation
