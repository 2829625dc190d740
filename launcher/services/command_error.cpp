/*
 * Maps each error code to its fixed text and JSON form, builds the commands' errors, and runs the
 * input checks. Identifiers are checked byte by byte, then the token's length. The authority
 * address is then scanned raw for unsafe characters, parsed by base::parse_url for scheme, host,
 * user info, query and fragment, trimmed, and read again by libcurl so that both parsers agree on
 * scheme, host and port.
 */
#include "launcher/services/command_error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "base/url.hpp"

namespace launcher::services {
namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr std::size_t kMaxAccessTokenBytes = 16384;
constexpr std::string_view kInvalidAddress = "Authority 地址无效。";
constexpr std::string_view kHttpsRequired = "Authority 地址必须使用 HTTPS。";

// No byte at or above 0x80 passes, so any non-ASCII character fails whatever the value's length.
bool is_identifier_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == ':';
}

// The code point that starts at `text[at]` and its length, for well-formed UTF-8; a stray byte reads as
// itself with length 1.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // The lead byte sets the length: below 0x80 gives 1, 0xC0 to 0xDF gives 2, 0xE0 to 0xEF gives 3,
  // and 0xF0 and up give 4. A continuation byte (0x80 to 0xBF) seen as a lead reads as 1.
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text reads as its lead byte alone.
  if (length == 1 || at + length > text.size()) return {lead, 1};
  // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For example,
  // "\xE3\x80\x80" gives 0x03, then 0xC0, then 0x3000, which is_space_or_control flags.
  char32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    // On a broken sequence only the lead byte is consumed, so the scan resumes at the very next
    // byte and no byte is skipped.
    if ((next & 0xC0) != 0x80) return {lead, 1};
    value = value << 6 | (next & 0x3F);
  }
  return {value, length};
}

bool is_space_or_control(char32_t c) {
  // Covers space and C0 controls, DEL, the C1 controls and no-break space 0xA0. For example,
  // "\xC2\x85" decodes to 0x85 and is refused. The second line adds Unicode space separators, the
  // line and paragraph separators, and the byte-order mark.
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// The raw text goes to the HTTP client as it is; a character that a URL parser strips, removes or
// reinterprets would let the client read another address than the one checked here.
bool has_unsafe_characters(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = code_point_at(text, at);
    if (c == U'\\' || is_space_or_control(c)) return true;
    at += length;
  }
  return false;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The folding is ASCII only; any other bytes of a host compare exactly.
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::string_view code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::kInvalidId:
      return "INVALID_ID";
    case ErrorCode::kLocalStateUnavailable:
      return "LOCAL_STATE_UNAVAILABLE";
    case ErrorCode::kDownloadTaskNotFound:
      return "DOWNLOAD_TASK_NOT_FOUND";
    case ErrorCode::kLocalOperationFailed:
      return "LOCAL_OPERATION_FAILED";
    case ErrorCode::kDownloadAuthorityFailed:
      return "DOWNLOAD_AUTHORITY_FAILED";
    case ErrorCode::kUpdateFullPackageRequired:
      return "UPDATE_FULL_PACKAGE_REQUIRED";
    case ErrorCode::kUpdateDownloadRequired:
      return "UPDATE_DOWNLOAD_REQUIRED";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer. It
  // reports the generic code.
  return "LOCAL_OPERATION_FAILED";
}

nlohmann::ordered_json CommandError::to_json() const {
  return nlohmann::ordered_json{{"code", std::string(code_text(code))}, {"message", message}};
}

nlohmann::ordered_json serialize_command_error(const CommandError& error) {
  return error.to_json();
}

CommandError error_invalid_id(std::string message) {
  return {ErrorCode::kInvalidId, std::move(message)};
}
CommandError error_local_state_unavailable() {
  return {ErrorCode::kLocalStateUnavailable, "无法读取本地资源状态。"};
}
CommandError error_download_task_not_found() {
  return {ErrorCode::kDownloadTaskNotFound, "下载任务不存在。"};
}
CommandError error_local_operation_failed(std::string message) {
  return {ErrorCode::kLocalOperationFailed, std::move(message)};
}
CommandError error_download_authority_failed(std::string message) {
  return {ErrorCode::kDownloadAuthorityFailed, std::move(message)};
}
CommandError error_update_full_package_required(std::string message) {
  return {ErrorCode::kUpdateFullPackageRequired, std::move(message)};
}
CommandError error_update_download_required(std::string message) {
  return {ErrorCode::kUpdateDownloadRequired, std::move(message)};
}

std::expected<void, CommandError> validate_identifier(std::string_view value, std::string_view label) {
  // The dots-only test runs on values that already passed the byte test. So ".", ".." and "..."
  // fail, while ".a" and "a.b" pass.
  const bool valid = !value.empty() && value.size() <= kMaxIdentifierBytes &&
                     std::ranges::all_of(value, is_identifier_byte) &&
                     !std::ranges::all_of(value, [](char c) { return c == '.'; });
  if (valid) return {};
  return std::unexpected(error_invalid_id(fmt::format("{} 无效。", label)));
}

std::expected<std::string, CommandError> validate_authority_inputs(std::string_view authority_base_url,
                                                                   std::string_view access_token,
                                                                   std::span<const IdentifierInput> identifiers) {
  for (const auto& identifier : identifiers) {
    if (auto valid = validate_identifier(identifier.value, identifier.label); !valid) {
      return std::unexpected(std::move(valid).error());
    }
  }
  // Only the length in bytes is checked; the token's content is not.
  if (access_token.empty() || access_token.size() > kMaxAccessTokenBytes) {
    return std::unexpected(error_invalid_id("访问凭证无效。"));
  }
  // The scan runs on the raw text before any parsing, because a parser could quietly drop a
  // leading space or an inner tab and report an address that differs from the bytes the client
  // will send.
  if (has_unsafe_characters(authority_base_url)) return std::unexpected(error_invalid_id(std::string(kInvalidAddress)));
  const auto url = base::parse_url(authority_base_url);
  if (!url) return std::unexpected(error_invalid_id(std::string(kInvalidAddress)));

  const bool scheme_and_host_allowed =
      url->scheme == "https" || (url->scheme == "http" && (url->host == "localhost" || url->host == "127.0.0.1"));
  if (!scheme_and_host_allowed || !url->username.empty() || !url->password.empty() || url->query || url->fragment) {
    return std::unexpected(error_invalid_id(std::string(kHttpsRequired)));
  }

  std::string trimmed(authority_base_url);
  while (trimmed.ends_with('/')) trimmed.pop_back();

  // libcurl reads the trimmed string, the exact text callers will build on, rather than the raw
  // argument.
  const auto curl = base::curl_url_view(trimmed);
  const std::uint16_t port = url->port.value_or(base::default_port(url->scheme).value_or(0));
  // Hosts are compared ignoring ASCII case so that "Platform.Example.com" matches however either
  // parser cases it. An absent host from parse_url compares as empty text.
  if (!curl || curl->scheme != url->scheme || !equal_ignoring_ascii_case(curl->host, url->host.value_or("")) ||
      curl->port != port) {
    return std::unexpected(error_invalid_id(std::string(kInvalidAddress)));
  }
  return trimmed;
}

std::expected<std::string, CommandError> validate_authority_inputs(std::string_view authority_base_url,
                                                                   std::string_view access_token,
                                                                   std::initializer_list<IdentifierInput> identifiers) {
  // Only wraps the list's elements in a span; the list lives until the whole call ends.
  return validate_authority_inputs(authority_base_url, access_token,
                                   std::span<const IdentifierInput>(identifiers.begin(), identifiers.size()));
}

}  // namespace launcher::services
