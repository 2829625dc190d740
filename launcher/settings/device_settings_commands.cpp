/*
 * Carries out the two device-settings page commands on top of the loader and writer in
 * device_settings.hpp. Reading returns the loaded record as JSON, or the load's message unchanged.
 * Saving checks the record in a fixed order: language and window mode, then each folder's check
 * and canonical form, then pairwise nesting. Only after all of these pass does it write the file
 * through platform::replace_file. The step at which the replace failed decides the page message.
 */
#include "launcher/settings/device_settings_commands.hpp"

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "launcher/common/launcher_log.hpp"
#include "platform/file.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

// Exact, case-sensitive comparison with no trimming, so "zh-cn" or " zh-CN" is not among the
// values.
bool is_one_of(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// True when `inner` equals `outer` or lies inside it, compared by whole components.
bool contains_or_equals(const fs::path& outer, const fs::path& inner) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    // When `inner` runs out first it has fewer components, so it cannot lie inside `outer`.
    // Example: /t/app against /t/app/cache is true, but against /t/application it is false,
    // because "app" and "application" differ as whole components.
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> get_device_settings(const NativeSupport& native) {
  auto settings = load_device_settings(native.settings_path, native.data_dir);
  if (!settings) return std::unexpected(std::move(settings).error());
  // ordered_json keeps the keys in member order, as the file has them.
  return nlohmann::ordered_json(device_settings_to_json(*settings));
}

std::expected<nlohmann::ordered_json, std::string> save_device_settings(const NativeSupport& native,
                                                                const DeviceSettings& settings,
                                                                const DiskSpaceQuery& disk_space,
                                                                const platform::FolderFlush& flush) {
  if (!is_one_of(settings.language, {"zh-CN", "en-US"}) ||
      !is_one_of(settings.window_mode, {"windowed", "fullscreen", "maximized"})) {
    return std::unexpected("语言或窗口模式无效。");
  }

  // fs::canonical needs the folder to exist, so each folder is canonicalised only after its check
  // has passed. Canonical forms also make "app" and "app/" compare equal below.
  std::array<fs::path, 3> canonical;
  const std::array<const std::string*, 3> folders = {&settings.install_directory, &settings.download_directory,
                                                     &settings.resource_cache_directory};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto checked = validate_writable_directory(*folders[i], kSettingsFolderMinimumFreeBytes, disk_space);
    if (!checked) return std::unexpected(std::move(checked).error());
    std::error_code error;
    canonical[i] = fs::canonical(*folders[i], error);
    if (error) return std::unexpected("无法规范化目录。");
  }
  // Each of the three pairs is tried both ways, since contains_or_equals only finds `inner` under
  // `outer`.
  for (auto [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    if (contains_or_equals(canonical[a], canonical[b]) || contains_or_equals(canonical[b], canonical[a])) {
      return std::unexpected("安装、下载和资源缓存目录不能相同或互相包含。");
    }
  }

  const auto bytes = write_device_settings_json(settings);
  if (!bytes) return std::unexpected("无法序列化本机设置。");
  // Taken before the replace, because afterwards the file would always exist. It decides whether a
  // rename failure carries the system error text.
  const bool replacing = base::path_exists(native.settings_path);
  auto replaced = platform::replace_file(native.settings_path, *bytes, ".tmp", 0644, flush);
  if (replaced) return nullptr;
  switch (replaced.error().step) {
    case platform::ReplaceStep::kWrite:
      return std::unexpected("无法保存本机设置。");
    case platform::ReplaceStep::kRename:
      if (replacing) return std::unexpected("无法提交本机设置：" + base::errno_text(replaced.error().code.value()));
      return std::unexpected("无法提交本机设置。");
    case platform::ReplaceStep::kFlushFolder:
      // The new file is in place and readable; only its survival of a power cut is in doubt.
      common::append_launcher_log(native.log_dir, "device settings saved, but flushing their folder failed: " +
                                              base::errno_text(replaced.error().code.value()));
      return nullptr;
  }
  return nullptr;
}

}  // namespace launcher::settings
