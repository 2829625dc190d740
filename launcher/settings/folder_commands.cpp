/*
 * Implements the two folder commands. select_settings_directory opens the picker and passes its
 * answer through validate_writable_directory before building JSON. ensure_install_directory checks
 * only that the path is absolute, then creates it.
 */
#include "launcher/settings/folder_commands.hpp"

#include <fmt/format.h>

#include "launcher/common/path_text.hpp"

namespace launcher::settings {

namespace fs = std::filesystem;

std::expected<nlohmann::ordered_json, std::string> select_settings_directory(const std::optional<std::string>& initial,
                                                                     std::uint64_t minimum_free_bytes,
                                                                     const FolderPicker& pick,
                                                                     const DiskSpaceQuery& disk_space) {
  std::optional<fs::path> start;
  // An empty or relative initial value opens the dialog with no start folder.
  if (initial && fs::path(*initial).is_absolute()) start = fs::path(*initial);
  const auto chosen = pick(start);
  // Cancelling answers JSON null and skips every check.
  if (!chosen) return nullptr;
  auto checked = validate_writable_directory(*chosen, minimum_free_bytes, disk_space);
  if (!checked) return std::unexpected(std::move(checked).error());
  return nlohmann::ordered_json{{"path", checked->path}, {"availableBytes", checked->available_bytes}};
}

std::expected<nlohmann::ordered_json, std::string> ensure_install_directory(const std::string& path) {
  if (common::holds_nul(path) || !fs::path(path).is_absolute()) return std::unexpected("路径必须是绝对路径。");
  std::error_code error;
  // An existing folder raises no error here, so "/" or a repeated call succeeds.
  fs::create_directories(path, error);
  if (error) return std::unexpected(fmt::format("无法创建目录 {}: {}", path, error.message()));
  return path;
}

}  // namespace launcher::settings
