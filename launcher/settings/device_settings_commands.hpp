// Page commands `get_device_settings` and `save_device_settings`.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/settings/device_settings.hpp"
#include "launcher/settings/managed_folders.hpp"
#include "launcher/settings/native_support.hpp"
#include "platform/file.hpp"

namespace launcher::settings {

// Free space each of the three folders must have when the settings are saved (64 MiB).
inline constexpr std::uint64_t kSettingsFolderMinimumFreeBytes = 67'108'864;

// Body of `get_device_settings`: the loaded record as a JSON object, or the load's message.
std::expected<nlohmann::ordered_json, std::string> get_device_settings(const NativeSupport& native);


// Body of `save_device_settings`, for a record already read by the reading rules. In order, the first
// failure ending it: language and window mode among their values ("语言或窗口模式无效。"); each folder
// (install, download, resource cache) passes validate_writable_directory and is canonicalised
// ("无法规范化目录。"); no two canonical folders are equal or nested by whole components
// ("安装、下载和资源缓存目录不能相同或互相包含。"); the record, with the folder texts as received, is
// written to "device-settings.json.tmp" and flushed ("无法保存本机设置。"), then renamed over the settings
// file ("无法提交本机设置：{system error}" when a settings file existed, else "无法提交本机设置。"). Result:
// null. A failure leaves the previous file whole. Once the new file is in place the save has succeeded:
// a failure to flush the folder afterwards is written to the launcher log only.
std::expected<nlohmann::ordered_json, std::string> save_device_settings(const NativeSupport& native,
                                                                const DeviceSettings& settings,
                                                                const DiskSpaceQuery& disk_space = disk_free_bytes,
                                                                const platform::FolderFlush& flush = platform::flush_folder);

}  // namespace launcher::settings
