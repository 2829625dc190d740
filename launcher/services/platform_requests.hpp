// The launcher's own requests to the platform's authority: device-signed GETs of a game's release and content
// descriptions, and signed download addresses from POST /v1/fss/sign. Addresses, tokens and signatures never
// appear in an error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "launcher/services/command_error.hpp"
#include "launcher/services/http_client.hpp"

namespace launcher::services {

// The clock and signer of device proofs; tests replace them.
struct DeviceProofSource {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<std::expected<std::string, std::string>(std::string_view payload)> sign;  // empty: sign_device_payload
};

// Who asks and where: the client, the authority base address as validate_authority_inputs returned it (no
// trailing "/"; a path in it is sent but not signed), the bearer token and the device id.
struct AuthorityAccess {
  const HttpClient* http = nullptr;
  std::string base_url;
  std::string access_token;
  std::string device_id;
  DeviceProofSource proofs{};
};

// The words of one service in its failures.
struct ServiceMessages {
  std::string_view cannot_connect;
  std::string_view refused;   // used when the refusal body gives no text
  std::string_view invalid;   // body unreadable or not the expected record
  bool refusal_text_from_body = false;
};

inline constexpr ServiceMessages kResourceService{"无法连接资源服务。", "资源服务拒绝了下载请求。", "资源服务响应无效。", true};
inline constexpr ServiceMessages kContentService{"无法连接内容服务。", "内容服务拒绝了下载请求。", "内容服务响应无效。", false};

inline constexpr std::string_view kClockInvalid = "系统时间无效，无法生成设备安全证明。";
inline constexpr std::string_view kProofFailed = "无法生成设备安全证明。";

// The proof time: whole seconds since 1970 (truncated), or nullopt for a clock set before 1970.
std::optional<std::int64_t> proof_seconds(std::chrono::system_clock::time_point now);

// "request", device id, method, path and seconds, joined by line feeds.
std::string request_proof_text(std::string_view device_id, std::string_view method, std::string_view path,
                               std::int64_t seconds);

// The refusal text of a platform answer's body: its string "detail", else (only when "detail" is absent) its
// string "message", else nothing (also for a body that is not a JSON object).
std::optional<std::string> refusal_text(const std::string& body);

// GET of base address + `path` with the bearer token and a device proof signed over `path`, answered with the
// body of a 2xx answer. Failures: a clock before 1970 or a failed signature give LOCAL_OPERATION_FAILED
// (kClockInvalid, kProofFailed) and nothing is sent; no answer gives DOWNLOAD_AUTHORITY_FAILED with
// `cannot_connect`; another status gives DOWNLOAD_AUTHORITY_FAILED with the body's string "detail" (else, when
// "detail" is absent, its string "message") when `refusal_text_from_body`, else `refused`; an unreadable body
// gives `invalid`.
std::expected<std::string, CommandError> device_signed_get(const AuthorityAccess& access, std::string_view path,
                                                           const ServiceMessages& messages);

// The file a signed address is asked for. `owner_id` is the release id, or the content id when `content`;
// `resource_id` is the resource id, or the asset id.
struct SignedUrlTarget {
  std::string game_id;
  std::string owner_id;
  std::string resource_id;
  bool content = false;
};

// The compact JSON body of POST /v1/fss/sign for `target`, asking for 30 seconds of validity.
std::string signed_url_request_body(const SignedUrlTarget& target);

// A signed address for `target`, returned as the service sent it. Failures are texts: the clock's or the
// signer's own, the HTTP client's, "Authority returned {status} {reason}" for a status outside 200-299, or the
// JSON reader's for an answer that is not an object with a string `signedUrl`.
std::expected<std::string, std::string> request_signed_url(const AuthorityAccess& access, const SignedUrlTarget& target);

}  // namespace launcher::services
