// The patch work area beside an install folder: where a direct patch builds the new version and keeps the
// one it replaced for a rollback. Its name comes from the game id, and a marker file inside names the game
// it belongs to, so that nothing removes or reuses a folder the launcher did not make for that game.
// Every function here blocks and takes no lock.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

inline constexpr std::string_view kWorkAreaPrefix = ".launcher-update-";
inline constexpr std::string_view kWorkAreaMarkerName = ".launcher-workspace";
inline constexpr std::string_view kRollbackFolderName = "rollback";
inline constexpr std::string_view kRollbackMetadataName = ".launcher-rollback.json";
inline constexpr std::string_view kBaseFolderName = "base";
inline constexpr std::string_view kStagingFolderName = "staging";
inline constexpr std::string_view kFailedFolderName = "failed";

inline constexpr std::string_view kInstallFolderWithoutParent = "安装目录缺少父目录";
inline constexpr std::string_view kWorkAreaGameIdInvalid = "资源标识无效";
inline constexpr std::string_view kWorkAreaTypeUnsafe = "补丁工作目录类型不安全";
inline constexpr std::string_view kWorkAreaMarkerInvalid = "补丁工作目录标记无效";
inline constexpr std::string_view kWorkAreaOwnerMismatch = "补丁工作目录归属不匹配";
inline constexpr std::string_view kManagedPathReparsePoint = "补丁暂存路径包含重解析点：";
inline constexpr std::string_view kManagedPathTypeInvalid = "受管路径类型无效：";

// The marker file's exact content: "launcher-update-v1\n" + game id + "\n".
std::string work_area_marker_text(std::string_view game_id);

// The work area of `game_id` installed in `install_folder`: the folder's parent (components compared as
// path_components() reads them, so a trailing "/" does not count) joined with kWorkAreaPrefix and the first
// 24 hex digits of the game id's SHA-256. Fails with kInstallFolderWithoutParent ("/", or a relative path
// of one component) or kWorkAreaGameIdInvalid (empty, or a byte other than ASCII letters, digits and
// "-_.:"). Touches nothing on disk.
std::expected<std::filesystem::path, InstallationError> patch_workspace_path(std::string_view install_folder,
                                                                             std::string_view game_id);

// Succeeds when `work_area` is a real folder (not a link, not a mount point: else kWorkAreaTypeUnsafe +
// "：" + its path) whose marker is a regular file (a folder, link or mount point gives kWorkAreaMarkerInvalid
// + "：" + the marker's path) holding exactly the marker text of `game_id` (else kWorkAreaOwnerMismatch,
// followed by "：" and the marker's path when it is longer than that text, past which it is not read); all
// three unrecoverable. A missing marker, or one that cannot be read, gives its OS
// error (a FIFO, socket or device: the file door's refusal, never waited for) and its path. Changes nothing.
std::expected<void, InstallationError> check_workspace_marker(const std::filesystem::path& work_area,
                                                              std::string_view game_id);

// reject_managed_reparse_points for a path inside a work area, where a link or mount point is
// unrecoverable: a full installer would not remove it, and the pages would offer one for ever. The refusal
// names what it found (kManagedReparsePoint + "：" + its path), so that the user can remove it and go on.
std::expected<void, InstallationError> reject_links_in_work_area(const std::filesystem::path& path);

// `result` of a check of a folder inside a work area, with the reparse_point kind (kManagedReparsePoint and the
// path it names) made unrecoverable, as reject_links_in_work_area makes it.
std::expected<void, InstallationError> in_work_area(std::expected<void, InstallationError> result);

// The work area of `game_id` for `install_folder`, made when missing: a folder beside it is filled with
// the marker (written and flushed) and only then renamed to the work area's name, so that a crash or a full
// disk never leaves a work area without its marker. An empty folder at its path (left by a removal cut
// short) is removed and made afresh; any other existing one must pass check_workspace_marker and hold no
// link or mount point (reject_managed_reparse_points). OS errors are passed on with the path they met.
std::expected<std::filesystem::path, InstallationError> ensure_patch_workspace(std::string_view install_folder,
                                                                               std::string_view game_id,
                                                                               const FileOps& ops = {});

// Leaves `path` absent and proves that a folder can be made there: a file is deleted, a folder removed
// with everything in it (none of it a link or mount point); a link or mount point at the path gives
// kManagedPathReparsePoint + the path (unrecoverable). OS errors are passed on with the path.
std::expected<void, InstallationError> reset_managed_path(const std::filesystem::path& path, const FileOps& ops = {});

// Removes the folder `path` with everything in it; nothing there is success. Anything but a plain folder
// gives kManagedPathTypeInvalid + the path (unrecoverable); a link or mount point below it, the message of
// reject_managed_reparse_points. OS errors are passed on with the path.
std::expected<void, InstallationError> remove_managed_directory(const std::filesystem::path& path,
                                                                const FileOps& ops = {});

// Whether something is at the work area's `path` (links followed). Only "no such file" (ENOENT, or ENOTDIR
// for a folder on the way that is none) is nothing: any other failure to look is its OS error and the path,
// never taken for nothing there.
std::expected<bool, InstallationError> work_area_present(const std::filesystem::path& path);

// Removes the work area of the installation `record`. Nothing at its path (links followed), or an empty
// folder, is success (the folder is removed); a path that cannot be looked at gives its OS error and the
// path; otherwise the marker must name the record's game and nothing below may be a link or a mount point
// (the messages of check_workspace_marker and reject_links_in_work_area) before anything is deleted; a failed
// deletion or move gives its OS error and the path it met. A switch's note goes first; then what
// discard_rollback_folder (with the record's files) cannot prove the launcher's goes back into the install
// folder, as does what took the place of a file proven by its bytes before its deletion; without rollback
// data, one of the uninstaller's files at the top of the version kept is proven as well by a file of its
// name in the install folder with its very size and SHA-256. Each entry goes to its place there (the
// folders on the way made when missing); where a place is taken it goes beside it as "<name>.returned" (or
// "<name>.returned-2" and on), so nothing is replaced and nothing stays; anything at the top of the work
// area that the launcher does not put there goes back the same way; the version kept goes as
// discard_rollback_folder removes it, and the launcher's own folders (base, staging, failed) with everything
// in them; with only the marker left the folder takes its pending name (kept ".tmp") and goes as
// remove_pending_work_area removes it: a removal cut short leaves a work area that is still the game's and
// offers no rollback, or a pending one, and the next removal or creation finishes it. The folder of an
// interrupted creation goes too.
std::expected<void, InstallationError> remove_patch_workspace(const services::InstallationRecord& record,
                                                              const FileOps& ops = {});

// Removes the folder of an interrupted creation or removal of `work_area` (its name + ".tmp") when it holds
// nothing but a marker, or the beginning of one, naming `game_id`: the marker, then the folder by a plain
// folder removal, so that anything put in it meanwhile stays (ENOTEMPTY); nothing there is success.
// Anything else stays: a marker of another text gives kWorkAreaOwnerMismatch (with "：" and its path when
// longer than the marker text), any other entry (or anything but a plain folder at the path)
// kManagedPathTypeInvalid + its path; both unrecoverable. A failed deletion gives its OS error and path.
std::expected<void, InstallationError> remove_pending_work_area(const std::filesystem::path& work_area,
                                                                std::string_view game_id, const FileOps& ops = {});

// Removes the version kept in the rollback folder `rollback` of a work area, and nothing else. What proves a
// file there the launcher's: its rollback data (under their name, or under kRollbackMetadataTemporaryName
// once a discard has begun), which name the version's files, themselves and the uninstaller's files ("unins"
// + digits + ".exe", ".dat" or ".msg"); without data that read, only a file that `recorded` lists with its
// very size and SHA-256 (and the rollback data's own names), deleted only while its name still names the
// file hashed. Anything else refuses the removal with kDirectoryFileCountMismatch before anything is
// deleted; so does a file that took the place of one proven by its bytes, after the files proven before it
// have gone. The rollback data go last, under the temporary name, so that a removal cut short never offers
// a rollback of part of a version and still proves the rest.
// Anything but a plain folder at the path goes as remove_managed_directory would take it.
std::expected<void, InstallationError> discard_rollback_folder(const std::filesystem::path& rollback,
                                                               std::span<const services::VerifiedFile> recorded,
                                                               const FileOps& ops = {});

// The entries below `folder` that are neither files `files` lists, nor rollback data, nor the uninstaller's
// files: their paths relative to it, "/"-separated. Links are not followed, and one is such an entry unless
// listed. OS errors are passed on.
std::expected<std::vector<std::string>, InstallationError> entries_beside_version(const std::filesystem::path& folder,
                                                                                  const FilesManifest& files);

// Deletes the file `name` in `folder`; nothing there is success. Other failures give their OS error and path.
std::expected<void, InstallationError> delete_file_if_present(const std::filesystem::path& folder,
                                                              std::string_view name, const FileOps& ops = {});

// True when the installation `record` has rollback data that a rollback would read: its work area's
// "rollback/.launcher-rollback.json" is a regular file (not a link at that name) within
// kMaxRollbackMetadataBytes. False when no work-area path can be formed.
bool rollback_data_present(const services::InstallationRecord& record);

}  // namespace launcher::installation
