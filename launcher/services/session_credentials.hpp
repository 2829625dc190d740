// The refresh-token credential: one entry of the user's secret store that a session could outlive the
// launcher with. Failures are plain message texts for the pages; they end without "。" and put the
// store's own text after the full-width colon.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secrets.hpp"

namespace launcher::services {

inline constexpr std::string_view kRefreshTokenTarget = "cn.orvalesk.launcher.refresh-token";
inline constexpr std::string_view kRefreshTokenUser = "Authority";

inline constexpr std::string_view kRefreshTokenEmpty = "刷新令牌为空";
inline constexpr std::string_view kRefreshTokenTooLong = "刷新令牌过长";
inline constexpr std::string_view kSaveSessionFailed = "无法保存安全会话：";
inline constexpr std::string_view kReadSessionFailed = "无法读取安全会话：";
inline constexpr std::string_view kClearSessionFailed = "无法清除安全会话：";
inline constexpr std::string_view kSessionAnswerInvalid = "Windows 凭据管理器返回了无效会话";
inline constexpr std::string_view kSessionContentInvalid = "安全会话内容无效";

// Keeps `token` (its bytes as they are) as the credential, replacing an earlier one. An empty token is
// refused with kRefreshTokenEmpty and one of 2^32 bytes or more with kRefreshTokenTooLong, before the store
// is touched; a store failure gives kSaveSessionFailed + its text and leaves the earlier credential. The
// bytes of `token` are zeroed before this returns, whatever the outcome.
std::expected<void, std::string> save_refresh_token(platform::SecretStore& store, std::string& token);

// The credential's text, or nullopt when there is none. A store failure gives kReadSessionFailed + its text;
// a store that answers without the secret, kSessionAnswerInvalid; bytes that are not UTF-8,
// kSessionContentInvalid. An empty credential reads as the empty text.
std::expected<std::optional<std::string>, std::string> read_refresh_token(platform::SecretStore& store);

// Removes the credential; an absent one is no error. A store failure gives kClearSessionFailed + its text
// and leaves the credential in place.
std::expected<void, std::string> delete_refresh_token(platform::SecretStore& store);

}  // namespace launcher::services
