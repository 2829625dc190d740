#include "launcher/settings/log_redaction.hpp"

#include <array>
#include <optional>

namespace launcher::settings {
namespace {

// The words match as substrings of the lower-cased line, so "Email:" and "emails" both hide the
// whole line.
constexpr std::array<std::string_view, 10> kRedactionWords = {
    "password", "passwd", "token", "authorization", "signedurl", "signed_url", "userid", "user_id", "email", "phone"};

// The mask starts with "?" because the replacement begins at the address's "?".
constexpr std::string_view kMask = "?[REDACTED]";

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The UTF-8 sequence at the start of `text`, or nothing when it is not a well-formed one.
std::optional<Decoded> decode_utf8(std::string_view text) {
  // The cast keeps bytes at 0x80 and above from turning negative as signed char before the mask
  // tests.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Each lead pattern sets the sequence length, the payload bits of the lead and the smallest code
  // point that length may carry.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum check rejects overlong forms. For example, C0 80 decodes to 0, which is below
  // 0x80, so it is refused. Surrogates and values past U+10FFFF are refused too.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

// Byte length of the white-space character at the start of `text`, or 0.
std::size_t white_space_length(std::string_view text) {
  const auto decoded = decode_utf8(text);
  return decoded && is_unicode_white_space(decoded->code_point) ? decoded->length : 0;
}

// Returns the index of the first white-space character at or after `start`, or the text size.
// Invalid bytes never count as white space, so they stay part of the address.
std::size_t address_end(std::string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (white_space_length(text.substr(i)) > 0) return i;
  }
  return text.size();
}

void mask_prefix(std::string& text, std::string_view prefix) {
  std::size_t position = 0;
  for (;;) {
    const std::size_t start = text.find(prefix, position);
    if (start == std::string::npos) return;
    const std::size_t end = address_end(text, start);
    // The "?" may lie past this address's end, in later text; in that case the search resumes
    // after the address and nothing changes.
    const std::size_t question = text.find('?', start);
    if (question == std::string::npos || question >= end) {
      position = end;
      continue;
    }
    text.replace(question, end - question, kMask);
    // Searching resumes after the inserted mask. A second pass over an already masked address
    // replaces "?[REDACTED]" with itself.
    position = question + kMask.size();
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_utf8(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = white_space_length(text);
    if (length == 0) break;
    text.remove_prefix(length);
  }
  // Every white-space character is at most three bytes long in UTF-8.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    // A tail is removed only when it decodes to white space of exactly its own length. For
    // example, a text ending in E3 80 80 (U+3000) fails at lengths 1 and 2 and is trimmed at
    // length 3.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      const auto tail = text.substr(text.size() - length);
      if (white_space_length(tail) == length) {
        text.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

std::string mask_address_queries(std::string_view text) {
  std::string masked(text);
  mask_prefix(masked, "http://");
  mask_prefix(masked, "https://");
  return masked;
}

std::string redact_log_line(std::string_view line) {
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto word : kRedactionWords) {
    if (lowered.find(word) != std::string::npos) return "[REDACTED]";
  }
  // The mask is applied to the original line, so everything outside masked queries keeps its case.
  return mask_address_queries(line);
}

}  // namespace launcher::settings
