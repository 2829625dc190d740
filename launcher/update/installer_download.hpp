// download_launcher_installer: the new launcher's installer, fetched through a signed address into the
// updates folder and proven against its manifest before its path is handed back.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/services/http_client.hpp"
#include "launcher/settings/managed_folders.hpp"
#include "launcher/update/launcher_manifest.hpp"

namespace launcher::update {

inline constexpr std::string_view kAuthorityInvalid = "Authority 地址无效。";
inline constexpr std::string_view kSignNotAnswered = "无法获取 Launcher 安装器授权。";
inline constexpr std::string_view kSignRefused = "Launcher 安装器授权被拒绝。";
inline constexpr std::string_view kSignAnswerInvalid = "Launcher 安装器授权响应无效。";
inline constexpr std::string_view kUpdatesFolderNotCreated = "无法创建 Launcher 更新目录。";
inline constexpr std::string_view kInvalidInstallerNotReplaced = "无法替换无效 Launcher 安装器。";
inline constexpr std::string_view kSignedAddressInvalid = "Launcher 安装器授权地址无效。";
inline constexpr std::string_view kDownloadNotAnswered = "无法下载 Launcher 安装器。";
inline constexpr std::string_view kDownloadRefused = "Launcher 安装器下载失败。";
inline constexpr std::string_view kPartialNotCreated = "无法创建 Launcher 安装器临时文件。";
inline constexpr std::string_view kDownloadInterrupted = "Launcher 安装器下载中断。";
inline constexpr std::string_view kNotCommitted = "无法提交 Launcher 安装器。";

// The installer's GET has no total time limit, so a large installer on a slow line still arrives, but one
// that is clearly not progressing is given up: less than 4 KiB a second on average over any minute of its
// body, or no body within a minute of the request (connecting and the wait for the head included). A minute
// rides out a pause of the network (a change of access point, TCP's retransmission back-off); 4 KiB/s is far
// below any line an installer can usefully arrive over. A second download of the same installer waits for
// the first, so this also bounds that wait.
inline constexpr std::chrono::milliseconds kInstallerRateWindow{60'000};
inline constexpr std::uint64_t kInstallerMinimumRate = 4096;  // bytes per second

// Where the installer goes and how it is fetched.
struct InstallerDownloadContext {
  std::filesystem::path updates_dir;
  // Asks for the signed address; its own limits bound that request.
  std::shared_ptr<const services::HttpClient> http;
  // The installer's GET gives up when connecting takes longer than `connect_timeout`, when the first byte of
  // its body has not arrived `rate_window` after its start, or when, from that byte on, fewer than
  // `minimum_rate` bytes a second arrive on average over any span of `rate_window`.
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds rate_window = kInstallerRateWindow;
  std::uint64_t minimum_rate = kInstallerMinimumRate;
  settings::DiskSpaceQuery disk_space = settings::disk_free_bytes;
};

struct InstallerDownloadRequest {
  std::string authority_base_url;
  std::string access_token;  // may be empty: the request then carries no Authorization
  LauncherManifest manifest;
};

// Checks the manifest and the authority address (https, or http on localhost or 127.0.0.1; no user,
// password, query or fragment) and takes the installer's lock, so that a second download of the same
// manifest waits for the first and then finds its file. An installer already there that passes
// open_checked_installer() is returned at once, with no request and no look at free space; one that fails is
// deleted. Otherwise asks POST <authority>/v1/fss/sign for the installer's address (purpose
// "launcher-update", no device proof), creates and checks the updates folder for `size` free bytes, streams
// the signed address into the partial file (created afresh, mode 0700, never through a link), flushes it,
// refuses a size other than the manifest's (deleting the partial file), renames it to the installer's name,
// flushes the folder and checks the result. A download that falls below the context's rate fails with
// kDownloadInterrupted (or kDownloadNotAnswered before the answer's head). The path as UTF-8 text, or one
// message text.
std::expected<std::string, std::string> download_launcher_installer_task(const InstallerDownloadContext& context,
                                                                         const InstallerDownloadRequest& request);

}  // namespace launcher::update
