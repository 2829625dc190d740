/*
 * Checks a folder path or a web address and then hands it to open_with_system, which starts
 * xdg-open and waits a bounded time for its status. open_directory creates a missing folder first,
 * open_in_external_browser accepts http and https, and open_official_link accepts only https
 * addresses without credentials whose origin is in a comma-separated list. Each command returns a
 * null JSON value on success and a message on failure; only failures of the opener itself are
 * logged.
 */
#include "launcher/settings/shell_actions.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "base/text.hpp"
#include "base/url.hpp"
#include "launcher/common/launcher_log.hpp"
#include "launcher/common/log_redaction.hpp"
#include "launcher/common/path_text.hpp"
#include "platform/process.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

bool origin_listed(std::string_view origin, std::string_view allowed_origins) {
  while (true) {
    const std::size_t comma = allowed_origins.find(',');
    const auto item = base::trim_unicode_white_space(allowed_origins.substr(0, comma));
    if (!item.empty() && item == origin) return true;
    if (comma == std::string_view::npos) return false;
    allowed_origins.remove_prefix(comma + 1);
  }
}

}  // namespace

std::expected<void, std::string> open_with_system(const std::string& target, const fs::path& log_dir,
                                                  std::chrono::milliseconds answer_wait) {
  // The message is logged before the reason is returned, so every opener failure leaves a log line
  // that names the target.
  const auto failed = [&](std::string reason) -> std::expected<void, std::string> {
    common::append_launcher_log(log_dir, common::mask_address_queries(fmt::format("opening {} failed: {}", target, reason)));
    return std::unexpected(std::move(reason));
  };
  auto opener = platform::Process::start({.argv = {"xdg-open", target}});
  if (!opener) return failed(std::move(opener).error().message);
  // Still running, or its status lost: it was started and did not say it failed. Dropped, it is reaped once
  // it ends.
  const auto ended = opener->wait(answer_wait);
  if (!ended || !*ended || **ended == 0) return {};
  return failed(fmt::format("xdg-open exited with status {}", **ended));
}

std::expected<nlohmann::ordered_json, std::string> open_directory(const std::string& path, const fs::path& log_dir) {
  // The NUL test comes first because a path cut at a NUL would name a different location.
  if (common::holds_nul(path) || !fs::path(path).is_absolute()) return std::unexpected("目录路径必须为绝对路径。");
  std::error_code error;
  if (fs::exists(path, error)) {
    // The system opener would run or show a file rather than open a folder.
    if (!fs::is_directory(path, error)) return std::unexpected("路径已存在且不是目录。");
  } else if (fs::create_directories(path, error); error) {
    return std::unexpected(fmt::format("无法创建目录 {}: {}", path, error.message()));
  }
  auto opened = open_with_system(path, log_dir);
  if (!opened) return std::unexpected(fmt::format("无法打开目录: {}", opened.error()));
  // A null JSON value is the success payload of these commands.
  return nullptr;
}

std::expected<nlohmann::ordered_json, std::string> open_in_external_browser(const std::string& url, const fs::path& log_dir) {
  const auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected("链接格式无效。");
  if (parsed->scheme != "https" && parsed->scheme != "http") return std::unexpected("仅支持打开 HTTP 或 HTTPS 链接。");
  // The serialised form of the parsed address is handed to the opener, not the raw input text.
  if (!open_with_system(parsed->href(), log_dir)) return std::unexpected("无法打开系统浏览器。");
  return nullptr;
}

std::expected<nlohmann::ordered_json, std::string> open_official_link(const std::string& url, std::string_view allowed_origins,
                                                                      const fs::path& log_dir) {
  const auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected("官方链接无效。");
  // Only https is allowed here, and any user name or password in the address refuses it even when
  // its origin is listed.
  const bool allowed = parsed->scheme == "https" && parsed->username.empty() && parsed->password.empty() &&
                       origin_listed(parsed->origin(), allowed_origins);
  if (!allowed) return std::unexpected("官方链接不在允许列表中。");
  if (!open_with_system(parsed->href(), log_dir)) return std::unexpected("无法打开官方链接。");
  return nullptr;
}

}  // namespace launcher::settings
