// Handing folders, files and web addresses to the desktop: the bodies of the folder and link commands.
// Everything is opened with `xdg-open`, started from an argument list; its answer is waited for, so these
// block and run off the UI thread.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher::settings {

// How long `xdg-open` is given to answer. Where the desktop has an opener of its own, xdg-open ends as soon
// as that took the target; without one it runs the chosen program itself and ends only with it, so an
// xdg-open still running after this long has found a program and counts as opened.
inline constexpr std::chrono::milliseconds kOpenerAnswerWait{5000};

// Opens `target` with `xdg-open` and waits up to `answer_wait` for it to end. Fails with the reason when it
// cannot be started or ends with a status other than 0 (nothing could open the target), and then writes
// the target and that reason to the launcher log in `log_dir`.
std::expected<void, std::string> open_with_system(const std::string& target, const std::filesystem::path& log_dir,
                                                  std::chrono::milliseconds answer_wait = kOpenerAnswerWait);

// Body of `open_download_directory` and `open_local_directory`: opens the folder at the absolute `path`,
// creating it with its missing parents when nothing is there. Rejects a relative path ("目录路径必须为绝对路径。"),
// an existing file ("路径已存在且不是目录。", since the system's opener would run or open it), a folder that
// cannot be created ("无法创建目录 {path}: {system error}") and an opener that cannot start or fails
// ("无法打开目录: {reason}", logged in `log_dir`).
std::expected<nlohmann::ordered_json, std::string> open_directory(const std::string& path,
                                                                  const std::filesystem::path& log_dir);

// Body of `open_in_external_browser`: opens an http or https address in the default browser, passing the
// parsed address in its serialised form. Rejects "链接格式无效。", "仅支持打开 HTTP 或 HTTPS 链接。" or
// "无法打开系统浏览器。" (an opener that cannot start or fails, logged in `log_dir`).
std::expected<nlohmann::ordered_json, std::string> open_in_external_browser(const std::string& url,
                                                                            const std::filesystem::path& log_dir);

// Body of `open_official_link`: opens an https address without user name or password whose origin
// equals, byte for byte, one of the comma-separated items of `allowed_origins` (each trimmed of white
// space; empty items never match). Rejects "官方链接无效。", "官方链接不在允许列表中。" or "无法打开官方链接。"
// (an opener that cannot start or fails, logged in `log_dir`).
std::expected<nlohmann::ordered_json, std::string> open_official_link(const std::string& url, std::string_view allowed_origins,
                                                                      const std::filesystem::path& log_dir);

}  // namespace launcher::settings
