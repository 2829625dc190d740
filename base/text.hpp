// Small text routines over UTF-8.
#pragma once

#include <string_view>

namespace base {

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Byte length of the white-space character at the start of `text`, or 0 when it starts with anything else
// (invalid UTF-8 included).
std::size_t white_space_length(std::string_view text);

// `text` without Unicode white space at either end. Bytes that are not valid UTF-8 are kept.
std::string_view trim_unicode_white_space(std::string_view text);

// True when `a` and `b` are equal once ASCII letters are folded to one case (other bytes compare as they are).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace base
