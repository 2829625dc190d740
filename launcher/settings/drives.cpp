/*
 * Answers the storage pages by relating paths to the machine's mount table, taking the deepest
 * mount point that holds a path as its drive. Every command reloads the device settings and passes
 * on the load's message. The storage info reports the system drive and the drive of the download
 * folder. The drive list filters the mounts to local disks and gives each one a name, its space
 * and a suggested install base. The installed-applications list pairs each installation record
 * with its drive and the summed size of its folder. MachineView supplies mounts, space, labels and
 * the folder test, except in the last command, which reads mounts itself.
 */
#include "launcher/settings/drives.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>

#include "launcher/services/installation_records.hpp"
#include "launcher/settings/device_settings.hpp"
#include "platform/file.hpp"

namespace launcher::settings {
namespace {

// Appended to a drive's root to suggest an install base on drives that are neither the system nor
// the default-install drive.
constexpr std::string_view kInstallBase = "cn.orvalesk.launcher/applications";

// Containment by whole components: "/mnt/data" holds "/mnt/data" and "/mnt/data/x" but not
// "/mnt/database", and "/" holds everything.
bool holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  return path.starts_with(mount_point) && (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// "/mnt/data" becomes "/mnt/data/", while "/" stays "/".
std::string root_of(std::string label) { return label.ends_with('/') ? label : label + "/"; }

nlohmann::ordered_json drive_object(const DriveRef& drive, const DiskSpace& space) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["driveLabel"] = drive.label;
  object["drivePath"] = drive.root;
  object["availableBytes"] = space.available_bytes;
  object["totalBytes"] = space.total_bytes;
  return object;
}

std::expected<DeviceSettings, std::string> settings_of(const NativeSupport& native) {
  return load_device_settings(native.settings_path, native.data_dir);
}

// Unsigned addition that stops at the largest value.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Example: a at the maximum minus 5, with b at 10, gives the maximum instead of wrapping round
  // to 4.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

// The longest mount point holding the path wins. A relative path, or one that no mount holds, maps
// to "/". With mounts "/" and "/home", "/home/u/dl" gives label "/home" and root "/home/".
DriveRef drive_of_path(std::string_view path, const std::vector<platform::Mount>& mounts) {
  std::string best = "/";
  if (path.starts_with('/')) {
    for (const auto& mount : mounts) {
      const std::string point = mount.mount_point.string();
      if (holds(point, path) && point.size() > best.size()) best = point;
    }
  }
  return DriveRef{best, root_of(best)};
}

bool is_folder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

// Keeps only mounts from /dev/ devices other than loop devices, with no image filesystem type,
// outside /boot and /efi, and mounted on a folder. A later mount on a point replaces the earlier
// entry and moves to the later position.
std::vector<platform::Mount> local_drives(const std::vector<platform::Mount>& mounts,
                                          const std::function<bool(const std::filesystem::path&)>& folder) {
  static constexpr std::string_view kNotDrives[] = {"iso9660", "udf", "squashfs", "erofs"};
  std::vector<platform::Mount> drives;
  for (const auto& mount : mounts) {
    if (!mount.source.starts_with("/dev/") || mount.source.starts_with("/dev/loop")) continue;
    if (std::ranges::find(kNotDrives, mount.fs_type) != std::end(kNotDrives)) continue;
    // The boot loader's partitions hold no applications.
    const std::string point = mount.mount_point.string();
    if (holds("/boot", point) || holds("/efi", point)) continue;
    // A single file bound into place (a container's /etc/hosts) is no drive.
    if (!folder(mount.mount_point)) continue;
    // A later mount on the same point hides the earlier one.
    std::erase_if(drives, [&](const platform::Mount& seen) { return seen.mount_point == mount.mount_point; });
    drives.push_back(mount);
  }
  return drives;
}

std::expected<nlohmann::ordered_json, std::string> get_disk_storage_info(const NativeSupport& native,
                                                                 const MachineView& machine) {
  auto settings = settings_of(native);
  if (!settings) return std::unexpected(settings.error());
  // Without a mount table every path maps to "/", so both drives report the root.
  const auto mounts = machine.mounts().value_or(std::vector<platform::Mount>{});
  const DriveRef system = drive_of_path("/", mounts);
  // The system drive falls back to the fallback constants, and the storage drive falls back to the
  // system drive's figures.
  const DiskSpace system_space = machine.disk_space(system.root).value_or(DiskSpace{kFallbackAvailableBytes, kFallbackTotalBytes});
  const DriveRef storage = drive_of_path(settings->download_directory, mounts);
  const DiskSpace storage_space = machine.disk_space(storage.root).value_or(system_space);
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["systemDrive"] = drive_object(system, system_space);
  result["storageDrive"] = drive_object(storage, storage_space);
  return result;
}

std::expected<nlohmann::ordered_json, std::string> get_system_drives(const NativeSupport& native, const MachineView& machine) {
  auto settings = settings_of(native);
  if (!settings) return std::unexpected(settings.error());
  auto mounts = machine.mounts();
  // Unlike the storage info, this list has nothing to show without mounts, so the failure is
  // reported.
  if (!mounts) return std::unexpected(std::string("无法获取系统驱动器列表。"));
  const std::string system = drive_of_path("/", *mounts).label;
  const std::string install = drive_of_path(settings->install_directory, *mounts).label;
  // The root of a drive is rarely the user's to write in; on the system drive, and on the drive that
  // holds the user's data, an installation goes where it goes by default.
  const std::string default_install = default_device_settings(native.data_dir).install_directory;
  const std::string default_drive = drive_of_path(default_install, *mounts).label;
  const auto labels = machine.labels();
  nlohmann::ordered_json drives = nlohmann::ordered_json::array();
  for (const auto& mount : local_drives(*mounts, machine.is_folder)) {
    const std::string letter = mount.mount_point.string();
    // A drive whose space cannot be read reports zero available and zero total bytes.
    const DiskSpace space = machine.disk_space(letter).value_or(DiskSpace{0, 0});
    const bool is_system = letter == system;
    const bool is_install = letter == install;
    std::error_code error;
    // Labels are looked up by the resolved device path, or by the source as written when it cannot
    // be resolved.
    const auto device = std::filesystem::canonical(mount.source, error);
    const auto label = labels.find(error ? mount.source : device.string());
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["driveLetter"] = letter;
    // A non-empty label wins; otherwise the system drive is "系统" and any other drive is "本地磁盘".
    entry["volumeName"] = label != labels.end() && !label->second.empty() ? label->second
                          : is_system                                    ? "系统"
                                                                         : "本地磁盘";
    entry["availableBytes"] = space.available_bytes;
    entry["totalBytes"] = space.total_bytes;
    entry["isSystem"] = is_system;
    entry["isDefaultInstallDir"] = is_install;
    // The drive holding the configured install folder suggests that folder. The system drive and
    // the default-install drive suggest the default install folder. Any other drive suggests its
    // root joined with kInstallBase, such as "/mnt/data/" followed by kInstallBase.
    entry["defaultBasePath"] = is_install                              ? settings->install_directory
                               : is_system || letter == default_drive ? default_install
                                                                      : root_of(letter) + std::string(kInstallBase);
    drives.push_back(std::move(entry));
  }
  return drives;
}

std::optional<std::uint64_t> folder_size(const std::filesystem::path& folder) {
  struct stat info {};
  // A folder that cannot be stat'ed has no size, rather than size zero.
  if (stat(folder.c_str(), &info) != 0) return std::nullopt;
  std::uint64_t total = 0;
  bool sound = true;
  auto walked = platform::walk_tree(folder, [&](const platform::TreeEntry& entry) {
    // A link counts by its own size and is never followed.
    if (!entry.examined || entry.on_other_device()) {
      sound = false;
      return platform::TreeStep::kStop;
    }
    if (entry.is_folder()) return platform::TreeStep::kEnter;
    total = saturating_add(total, static_cast<std::uint64_t>(entry.info.st_size));
    return platform::TreeStep::kNext;
  });
  // A failed walk, an entry that could not be examined, or one on another device each make the
  // whole size unknown, never a partial sum.
  if (!walked || !sound) return std::nullopt;
  return total;
}

}  // namespace launcher::settings

namespace launcher::settings {

std::expected<nlohmann::ordered_json, std::string> get_installed_applications_storage(store::LocalStore& store) {
  auto records = services::list_installation_records(store);
  // The record error is prefixed; a failed mount read instead maps every location to "/".
  if (!records) return std::unexpected("读取安装记录失败: " + records.error());
  const auto mounts = platform::read_mounts().value_or(std::vector<platform::Mount>{});
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& record : *records) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["gameId"] = record.game_id;
    entry["releaseId"] = record.release_id;
    entry["installedVersion"] = record.installed_version;
    entry["installLocation"] = record.install_location;
    entry["driveLetter"] = drive_of_path(record.install_location, mounts).label;
    // An unknown size is reported as 0, indistinguishable from an empty folder.
    entry["sizeBytes"] = folder_size(record.install_location).value_or(0);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace launcher::settings
