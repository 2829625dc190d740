// The drives of this machine as the storage commands report them. A "drive" is a mounted local file
// system; its label and root are its mount point.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "launcher/settings/managed_folders.hpp"
#include "launcher/settings/native_support.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/mounts.hpp"

namespace launcher::settings {

struct DriveRef {
  std::string label;  // the mount point, e.g. "/" or "/media/usb"
  std::string root;   // the mount point with one trailing "/"
};

// The mount point that holds `path`: the longest mount point that is a whole-component prefix of it.
// A relative path, or a table without "/", gives "/".
DriveRef drive_of_path(std::string_view path, const std::vector<platform::Mount>& mounts);

// Whether a path names a folder, links followed.
bool is_folder(const std::filesystem::path& path);

// The mounts that count as drives: local block devices (not loop devices, optical discs or read-only
// images) mounted on a folder (`folder` tells), each mount point once, in table order; the boot loader's
// /boot, /boot/efi and /efi are none. A mount that shows part of a file system (a btrfs subvolume, a
// bind-mounted home) is a drive like any other.
std::vector<platform::Mount> local_drives(const std::vector<platform::Mount>& mounts,
                                          const std::function<bool(const std::filesystem::path&)>& folder = is_folder);

// What the storage commands read of the machine; tests replace it.
struct MachineView {
  std::function<std::expected<std::vector<platform::Mount>, base::Error>()> mounts = platform::read_mounts;
  std::function<std::map<std::string, std::string>()> labels = [] { return platform::volume_labels(); };
  DiskSpaceQuery disk_space = disk_free_bytes;
  std::function<bool(const std::filesystem::path&)> is_folder = settings::is_folder;
};

// Figures reported for the system drive when its space cannot be read: 48 GiB free of 256 GiB.
inline constexpr std::uint64_t kFallbackAvailableBytes = 51'539'607'552;
inline constexpr std::uint64_t kFallbackTotalBytes = 274'877'906'944;

// Body of `get_disk_storage_info`: the system drive (the file system of "/") and the drive that holds
// the download folder of the device settings, each {driveLabel, drivePath, availableBytes, totalBytes}.
std::expected<nlohmann::ordered_json, std::string> get_disk_storage_info(const NativeSupport& native,
                                                                 const MachineView& machine = {});

// Body of `get_system_drives`: every local drive with its free space, whether it is the system drive or
// holds the install folder, and the install base folder an installation would use there: the install
// folder itself on its drive, the user's default install folder on the system drive and on the drive that
// holds it, "<mount point>/cn.orvalesk.launcher/applications" elsewhere.
std::expected<nlohmann::ordered_json, std::string> get_system_drives(const NativeSupport& native,
                                                             const MachineView& machine = {});

// Total size of the files below `folder`, from their metadata (no file is read); a symbolic link below it
// counts with its own size and is never followed. Fails (nullopt) when the folder itself is a link, when
// anything below it lies on another device (a mount point), or when it cannot be listed. Sums saturate
// instead of wrapping.
std::optional<std::uint64_t> folder_size(const std::filesystem::path& folder);

}  // namespace launcher::settings

namespace launcher::settings {

// What `get_installed_applications_storage` rejects with when its blocking task ends abnormally.
inline constexpr std::string_view kInstalledStorageWaitFailed = "无法等待安装存储信息统计。";

// Body of `get_installed_applications_storage`: each installation row with the drive of its folder and
// the folder's size (0 when it cannot be measured). The store's lock is held for the query only, never
// during the walks.
std::expected<nlohmann::ordered_json, std::string> get_installed_applications_storage(store::LocalStore& store);

}  // namespace launcher::settings
