// Page commands on folders: choosing a settings folder and creating an install folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/settings/managed_folders.hpp"

namespace launcher::settings {

// Shows a folder dialog, opened at `initial` when given, and returns the chosen folder, or nothing when
// the user cancelled or the dialog failed. Runs the dialog on the UI thread and blocks its caller.
using FolderPicker = std::function<std::optional<std::filesystem::path>(std::optional<std::filesystem::path> initial)>;

// The rejection of `select_settings_directory` when its blocking task ends abnormally.
inline constexpr std::string_view kFolderPickerWaitFailed = "无法等待目录选择。";

// Body of `select_settings_directory`, run on a blocking-pool thread: lets the user pick a folder (the
// dialog starts at `initial` only when it is absolute) and checks it with validate_writable_directory.
// Result: null when nothing was chosen, else {"path", "availableBytes"}; rejects with the check's message.
std::expected<nlohmann::ordered_json, std::string> select_settings_directory(
    const std::optional<std::string>& initial, std::uint64_t minimum_free_bytes, const FolderPicker& pick,
    const DiskSpaceQuery& disk_space = disk_free_bytes);

// Body of `ensure_install_directory`: creates the folder and its missing parents and answers with `path`
// unchanged. Rejects "路径必须是绝对路径。" or "无法创建目录 {path}: {system error}". Makes none of the
// other checks of validate_writable_directory.
std::expected<nlohmann::ordered_json, std::string> ensure_install_directory(const std::string& path);

}  // namespace launcher::settings
