// Masking of log lines that may carry personal or secret data: for the redacted export, and for any
// writer of launcher.log whose message may hold a signed address.
#pragma once

#include <string>
#include <string_view>

namespace launcher::settings {

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without Unicode white space at either end. Bytes that are not valid UTF-8 are kept.
std::string_view trim_unicode_white_space(std::string_view text);

// Every address in `text` that starts with "http://" or "https://" (case-sensitive) and runs up to the next
// Unicode white space or the end has everything from its first "?" replaced by "?[REDACTED]", so no query
// (and no fragment after it) survives. Addresses without "?" and all other text stay unchanged.
std::string mask_address_queries(std::string_view text);

// The export's form of one log line: "[REDACTED]" when its ASCII-lower-cased copy contains any of
// "password", "passwd", "token", "authorization", "signedurl", "signed_url", "userid", "user_id", "email"
// or "phone"; otherwise the line with mask_address_queries() applied.
std::string redact_log_line(std::string_view line);

}  // namespace launcher::settings
