/*
 * Loads, parses and serializes the six device settings. kKeys and the two fields() overloads list
 * the keys and the matching members in the same order, so each loop pairs a JSON key with its
 * member by index. Parsing accepts an array of six strings in that order, or an object in which
 * only closeAction may be missing, defaulting to "prompt". load_device_settings returns the
 * defaults when the file is absent, and turns read and parse failures into messages that carry the
 * path.
 */
#include "launcher/settings/device_settings.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "base/strict_json.hpp"
#include "launcher/common/path_text.hpp"
#include "platform/regular_file.hpp"

namespace launcher::settings {
namespace {

constexpr std::array<std::string_view, 6> kKeys = {"language",         "windowMode",        "closeAction",
                                                   "installDirectory", "downloadDirectory", "resourceCacheDirectory"};
// Index of "closeAction" in kKeys, the only key an object may leave out.
constexpr std::size_t kCloseAction = 2;
// Far above any settings file the launcher writes.
constexpr std::size_t kMaxDeviceSettingsBytes = 1 << 20;
constexpr std::string_view kCannotRead = "无法读取本机设置。";
constexpr std::string_view kInvalid = "本机设置文件无效。";

// The order must match kKeys exactly; a new setting goes into both, and the array sizes grow with
// it.
std::array<std::string*, 6> fields(DeviceSettings& s) {
  return {&s.language,          &s.window_mode,        &s.close_action,
          &s.install_directory, &s.download_directory, &s.resource_cache_directory};
}
std::array<const std::string*, 6> fields(const DeviceSettings& s) {
  return {&s.language,          &s.window_mode,        &s.close_action,
          &s.install_directory, &s.download_directory, &s.resource_cache_directory};
}

// A template, so the same code reads both nlohmann::json and ordered_json.
template <class Json>
std::expected<DeviceSettings, std::string> from_json(const Json& value) {
  DeviceSettings settings;
  auto slots = fields(settings);
  if (value.is_array()) {
    // An array must have exactly six elements; ["zh-CN"] fails with "expected 6 strings, got 1".
    if (value.size() != kKeys.size()) return std::unexpected(fmt::format("expected 6 strings, got {}", value.size()));
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!value[i].is_string()) return std::unexpected(fmt::format("element {} is not a string", i));
      *slots[i] = value[i].template get<std::string>();
    }
    return settings;
  }
  if (!value.is_object()) return std::unexpected("expected an object or an array");
  // Object keys not in kKeys are ignored, and a missing key other than closeAction fails with its
  // name.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto member = value.find(std::string(kKeys[i]));
    if (member == value.end()) {
      if (i != kCloseAction) return std::unexpected(fmt::format("missing field `{}`", kKeys[i]));
      *slots[i] = "prompt";
      continue;
    }
    if (!member->is_string()) return std::unexpected(fmt::format("field `{}` is not a string", kKeys[i]));
    *slots[i] = member->template get<std::string>();
  }
  return settings;
}

}  // namespace

DeviceSettings default_device_settings(const std::filesystem::path& data_dir) {
  return {"zh-CN",
          "windowed",
          "prompt",
          common::path_text(data_dir / "applications"),
          common::path_text(data_dir / "downloads"),
          common::path_text(data_dir / "resources")};
}

std::expected<DeviceSettings, std::string> device_settings_from_json(const nlohmann::ordered_json& value) {
  return from_json(value);
}
std::expected<DeviceSettings, std::string> device_settings_from_json(const nlohmann::json& value) {
  return from_json(value);
}

nlohmann::ordered_json device_settings_to_json(const DeviceSettings& settings) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  const auto values = fields(settings);
  // ordered_json keeps insertion order, so the keys come out in kKeys order.
  for (std::size_t i = 0; i < kKeys.size(); ++i) object[std::string(kKeys[i])] = *values[i];
  return object;
}

std::expected<std::string, std::string> write_device_settings_json(const DeviceSettings& settings) {
  const auto values = fields(settings);
  // The text is built by hand, one key per line with a two-space indent and commas between, so the
  // file follows kKeys order.
  std::string out = "{\n";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    try {
      // dump(): quotation mark, backslash and control characters escaped, other text left as UTF-8; invalid
      // UTF-8 throws.
      out +=
          fmt::format("  \"{}\": {}{}\n", kKeys[i], nlohmann::json(*values[i]).dump(), i + 1 < kKeys.size() ? "," : "");
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(fmt::format("field `{}`: {}", kKeys[i], e.what()));
    }
  }
  // No line feed follows the closing brace.
  return out + "}";
}

std::expected<DeviceSettings, std::string> load_device_settings(const std::filesystem::path& settings_path,
                                                                const std::filesystem::path& data_dir) {
  // Links are followed: a settings file kept elsewhere and linked here is the user's own arrangement.
  const auto content = platform::read_regular_file(settings_path, kMaxDeviceSettingsBytes);
  if (!content) {
    // Only a file that is not there means there are no settings yet; one that is there but cannot be read
    // (a FIFO, a device, no permission) is reported, never taken for absent.
    if (content.error() == std::errc::no_such_file_or_directory) return default_device_settings(data_dir);
    return std::unexpected(common::at_path(kCannotRead, settings_path));
  }
  // A JSON syntax error and a wrong shape both give the same message with the path; the detailed
  // reason from device_settings_from_json is dropped.
  const auto json = base::parse_strict_json(*content);
  if (!json) return std::unexpected(common::at_path(kInvalid, settings_path));
  auto settings = device_settings_from_json(*json);
  if (!settings) return std::unexpected(common::at_path(kInvalid, settings_path));
  return settings;
}

}  // namespace launcher::settings
