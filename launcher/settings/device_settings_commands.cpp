#include "launcher/settings/device_settings_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "launcher/settings/launcher_log.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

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
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates or truncates `path` (never through a link), writes `bytes` and flushes them to disk.
bool write_flushed(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::expected<void, std::string> commit(const fs::path& temporary, const fs::path& settings_path) {
  struct stat info;
  const bool replacing = ::stat(settings_path.c_str(), &info) == 0;
  if (::rename(temporary.c_str(), settings_path.c_str()) == 0) return {};
  if (replacing) return std::unexpected("无法提交本机设置：" + base::errno_text(errno));
  return std::unexpected("无法提交本机设置。");
}

}  // namespace

int flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

std::expected<nlohmann::ordered_json, std::string> get_device_settings(const NativeSupport& native) {
  auto settings = load_device_settings(native.settings_path, native.data_dir);
  if (!settings) return std::unexpected(std::move(settings).error());
  return nlohmann::ordered_json(device_settings_to_json(*settings));
}

std::expected<nlohmann::ordered_json, std::string> save_device_settings(const NativeSupport& native,
                                                                const DeviceSettings& settings,
                                                                const DiskSpaceQuery& disk_space,
                                                                const FolderFlush& flush) {
  if (!is_one_of(settings.language, {"zh-CN", "en-US"}) ||
      !is_one_of(settings.window_mode, {"windowed", "fullscreen", "maximized"})) {
    return std::unexpected("语言或窗口模式无效。");
  }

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
  for (auto [a, b] : {std::pair{0, 1}, std::pair{0, 2}, std::pair{1, 2}}) {
    if (contains_or_equals(canonical[a], canonical[b]) || contains_or_equals(canonical[b], canonical[a])) {
      return std::unexpected("安装、下载和资源缓存目录不能相同或互相包含。");
    }
  }

  const auto bytes = write_device_settings_json(settings);
  if (!bytes) return std::unexpected("无法序列化本机设置。");
  const fs::path temporary = fs::path(native.settings_path).replace_extension("json.tmp");
  if (!write_flushed(temporary, *bytes)) return std::unexpected("无法保存本机设置。");
  if (auto committed = commit(temporary, native.settings_path); !committed) {
    return std::unexpected(std::move(committed).error());
  }
  // The new file is in place and readable; only its survival of a power cut is in doubt.
  if (const int error = flush(native.settings_path.parent_path()); error != 0) {
    append_launcher_log(native.log_dir, "device settings saved, but flushing their folder failed: " +
                                            base::errno_text(error));
  }
  return nullptr;
}

}  // namespace launcher::settings
