// Masking of log lines that may carry personal or secret data: for the redacted export, and for any
// writer of launcher.log whose message may hold a signed address.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace launcher::common {

// A line whose ASCII-lower-cased copy contains any of these is exported as "[REDACTED]".
inline constexpr std::array<std::string_view, 10> kRedactionWords = {
    "password", "passwd", "token", "authorization", "signedurl", "signed_url", "userid", "user_id", "email", "phone"};

// Every address in `text` that starts with "http://" or "https://" (case-sensitive) and runs up to the next
// Unicode white space or the end has everything from its first "?" replaced by "?[REDACTED]", so no query
// (and no fragment after it) survives. Addresses without "?" and all other text stay unchanged.
std::string mask_address_queries(std::string_view text);

// mask_address_queries() over a text given in pieces, each ending at the end of a UTF-8 sequence: what a
// piece ends in the middle of (an address's prefix, a query being masked) goes on in the next one.
class AddressQueryMask {
 public:
  // Appends the masked form of `piece` to `out`.
  void feed(std::string_view piece, std::string& out);

 private:
  std::string word_;         // the last bytes since the last white space, until an address begins
  bool in_address_ = false;  // an address began since the last white space
  bool masking_ = false;     // its query is being masked, up to the next white space
};

// The export's form of one log line: "[REDACTED]" when its ASCII-lower-cased copy contains any of
// kRedactionWords; otherwise the line with mask_address_queries() applied.
std::string redact_log_line(std::string_view line);

}  // namespace launcher::common
