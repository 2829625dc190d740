// UTF-8 as the Unicode standard defines it: shortest forms only, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// One step of decoding: a well-formed sequence with its code point, or an ill-formed one whose `length` is
// that of its maximal subpart (at least one byte), the unit that becomes one U+FFFD.
struct Utf8Sequence {
  bool valid = false;
  char32_t code_point = 0;  // 0 when not valid
  std::size_t length = 0;
};

// The sequence that starts at `text[at]`; `at` must be below the text's size.
Utf8Sequence decode_utf8(std::string_view text, std::size_t at = 0);

// True when all of `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subpart replaced by one U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace base
