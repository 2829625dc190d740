/*
 * Redacts log lines in two stages. A whole-line search for sensitive words runs on a lower-cased
 * copy, then a streaming state machine copies the text one UTF-8 unit at a time and masks the
 * query of each address.
 */
#include "launcher/common/log_redaction.hpp"

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace launcher::common {
namespace {

constexpr std::string_view kMask = "?[REDACTED]";

}  // namespace

void AddressQueryMask::feed(std::string_view piece, std::string& out) {
  for (std::size_t at = 0; at < piece.size();) {
    // White space ends any address, so the word, the address flag and the masking flag are reset,
    // and the space itself is always copied.
    if (const std::size_t space = base::white_space_length(piece.substr(at)); space > 0) {
      out += piece.substr(at, space);
      at += space;
      word_.clear();
      in_address_ = masking_ = false;
      continue;
    }
    const std::size_t length = base::decode_utf8(piece, at).length;
    const std::string_view unit = piece.substr(at, length);
    at += length;
    // While masking, every unit up to the next white space is dropped, including a later "?" or a
    // nested address.
    if (masking_) continue;
    if (in_address_ && unit == "?") {
      out += kMask;
      masking_ = true;
      continue;
    }
    out += unit;
    if (in_address_) continue;
    word_ += unit;
    if (word_.size() > 8) word_.erase(0, word_.size() - 8);
    in_address_ = word_.ends_with("http://") || word_.ends_with("https://");
  }
}

std::string mask_address_queries(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  AddressQueryMask().feed(text, masked);
  return masked;
}

std::string redact_log_line(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    // Only ASCII letters are lowered, so non-ASCII text is compared unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto word : kRedactionWords) {
    if (lowered.find(word) != std::string::npos) return "[REDACTED]";
  }
  return mask_address_queries(line);
}

}  // namespace launcher::common
