// The structured failure of the download, installation, launch, record and cached-material commands,
// and the input checks those commands run before they touch the disk, the database or the network.
#pragma once

#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace launcher::services {

enum class ErrorCode {
  kInvalidId,
  kLocalStateUnavailable,
  kDownloadTaskNotFound,
  kLocalOperationFailed,
  kDownloadAuthorityFailed,
  kUpdateFullPackageRequired,
  kUpdateDownloadRequired,
};

// The constant text the pages compare, such as "INVALID_ID".
std::string_view code_text(ErrorCode code);

// A failure the pages branch on by `code` and show by `message` (Simplified Chinese).
struct CommandError {
  ErrorCode code;
  std::string message;

  // {"code": <code text>, "message": <message>} and nothing else.
  nlohmann::ordered_json to_json() const;
  bool operator==(const CommandError&) const = default;
};

nlohmann::ordered_json serialize_command_error(const CommandError& error);

CommandError error_invalid_id(std::string message);
CommandError error_local_state_unavailable();  // "无法读取本地资源状态。"
CommandError error_download_task_not_found();  // "下载任务不存在。"
CommandError error_local_operation_failed(std::string message);
CommandError error_download_authority_failed(std::string message);
CommandError error_update_full_package_required(std::string message);
CommandError error_update_download_required(std::string message);

// Labels that name an argument in the checks' messages; one label per argument everywhere.
inline constexpr std::string_view kDeviceIdLabel = "设备标识";
inline constexpr std::string_view kUserIdLabel = "用户标识";
inline constexpr std::string_view kGameIdLabel = "资源标识";
inline constexpr std::string_view kReleaseIdLabel = "版本标识";
inline constexpr std::string_view kResourceIdLabel = "文件标识";
inline constexpr std::string_view kTaskIdLabel = "任务标识";
inline constexpr std::string_view kPatchResourceIdLabel = "补丁标识";
inline constexpr std::string_view kContentIdLabel = "内容版本标识";
inline constexpr std::string_view kAssetIdLabel = "资产标识";

// Passes 1 to 128 bytes of ASCII letters, digits, "-", "_", "." and ":", except a value made only of dots
// (identifiers become folder names and URL path segments, where "." and ".." would climb out or collapse).
// Fails with INVALID_ID "<label> 无效。".
std::expected<void, CommandError> validate_identifier(std::string_view value, std::string_view label);

struct IdentifierInput {
  std::string_view value;
  std::string_view label;
};

// Checks, in this order and stopping at the first failure: each identifier in the caller's order; the
// access token (1 to 16384 bytes, else "访问凭证无效。"); the authority base address, which must hold no
// white space, control character or backslash and parse as an absolute URL ("Authority 地址无效。"), must
// use https, or http with the host localhost or 127.0.0.1, and must carry no user name, password, query or
// fragment, not even empty ones ("Authority 地址必须使用 HTTPS。"). Finally libcurl must read the same
// scheme, host and port from the returned text ("Authority 地址无效。"), so requests built on it reach the
// host that passed. Returns the address as passed, less every trailing "/"; callers build request
// addresses from that, never from the raw argument.
std::expected<std::string, CommandError> validate_authority_inputs(std::string_view authority_base_url,
                                                                   std::string_view access_token,
                                                                   std::span<const IdentifierInput> identifiers);
std::expected<std::string, CommandError> validate_authority_inputs(std::string_view authority_base_url,
                                                                   std::string_view access_token,
                                                                   std::initializer_list<IdentifierInput> identifiers);

}  // namespace launcher::services
