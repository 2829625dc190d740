/*
 * Works on UTF-8 text: a Unicode White_Space test, trimming of such white space from both ends,
 * and a comparison that folds only ASCII letters. white_space_length decodes one sequence with
 * decode_utf8 and returns its byte length only when it is valid and white space; trimming uses it
 * directly at the front, and at the back by trying the last one to three bytes.
 */
#include "base/text.hpp"

#include "base/utf8.hpp"

namespace base {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t white_space_length(std::string_view text) {
  // Empty text would give decode_utf8 nothing to decode, so it returns early.
  if (text.empty()) return 0;
  const auto sequence = decode_utf8(text);
  return sequence.valid && is_unicode_white_space(sequence.code_point) ? sequence.length : 0;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (const std::size_t length = white_space_length(text)) text.remove_prefix(length);
  // Every white-space character is at most three bytes long in UTF-8; look for one that ends the text.
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
      if (white_space_length(text.substr(text.size() - length)) == length) {
        text.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
  }
  return text;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only 'A' to 'Z' change; every other byte, bytes from 0x80 up included, is compared unchanged.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace base
