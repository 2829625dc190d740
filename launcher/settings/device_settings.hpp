// The device settings record, the device-settings.json file format and the rule every reader of the
// file uses.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace launcher::settings {

// The six choices that belong to this machine. Member order is the order of every JSON form written.
struct DeviceSettings {
  std::string language;      // "zh-CN" or "en-US" (checked when saving only)
  std::string window_mode;   // "windowed", "fullscreen" or "maximized" (checked when saving only)
  std::string close_action;  // any text; the pages use "prompt", "tray" and "exit"
  std::string install_directory;
  std::string download_directory;
  std::string resource_cache_directory;

  bool operator==(const DeviceSettings&) const = default;
};

// Defaults: "zh-CN", "windowed", "prompt" and `data_dir` joined with "applications", "downloads" and
// "resources" (as text, invalid UTF-8 replaced).
DeviceSettings default_device_settings(const std::filesystem::path& data_dir);

// The reading rules, shared by the file and the `settings` command argument: an object with the six keys
// in any order (others skipped, "closeAction" optional and "prompt" when absent, every value of the six a
// string), or an array of exactly six strings in member order. The values are not checked. Fails with an
// English description of the problem.
std::expected<DeviceSettings, std::string> device_settings_from_json(const nlohmann::ordered_json& value);
std::expected<DeviceSettings, std::string> device_settings_from_json(const nlohmann::json& value);

// The record as a JSON object with the six keys in member order.
nlohmann::ordered_json device_settings_to_json(const DeviceSettings& settings);

// The exact bytes of device-settings.json: "{", one line per member ("  \"key\": \"value\"", a comma on
// all but the last), "}" with no line break after it; standard JSON escapes, other text as plain UTF-8.
// Fails when a value is not valid UTF-8.
std::expected<std::string, std::string> write_device_settings_json(const DeviceSettings& settings);

// Reads the settings file (links followed): the defaults of `data_dir` when there is no such file,
// "无法读取本机设置。" when it cannot be opened or read (anything but a regular file, or past 1 MiB, among
// them), "本机设置文件无效。" when its bytes break the reading rules (a byte-order mark, a repeated key and
// trailing text included); each message followed by "：" and the file's path. Never blocks on what stands
// at the name. Writes nothing.
std::expected<DeviceSettings, std::string> load_device_settings(const std::filesystem::path& settings_path,
                                                                const std::filesystem::path& data_dir);

}  // namespace launcher::settings
