/*
 * Checks trimming against a table of inputs and outputs, and the ASCII-only case folding.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndKeepsStrayBytes) {
  struct Case {
    std::string_view in, out;
  };
  // U+200B is not White_Space and stays; a lone byte 0xA0 is invalid UTF-8 rather than U+00A0 and
  // stays; in "x\xff " the space goes but the invalid 0xFF is kept.
  for (auto c : {Case{" \u3000https://a.example\u00a0\t", "https://a.example"}, Case{"\u3000", ""}, Case{"", ""},
                 Case{"\u2028x y\u202f\u205f", "x y"}, Case{"\u200bx\u200b", "\u200bx\u200b"},
                 Case{"\xa0x\xa0", "\xa0x\xa0"}, Case{" \t\n a b \r", "a b"}, Case{"\u3000x\u2003", "x"},
                 Case{"\u00a0x\u0085", "x"}, Case{"   ", ""}, Case{"x\xff ", "x\xff"}}) {
    EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(Text, EqualIgnoringAsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(equal_ignoring_ascii_case("ABCdef09", "abcDEF09"));
  EXPECT_FALSE(equal_ignoring_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equal_ignoring_ascii_case("[", "{"));  // 0x5B and 0x7B differ by the case bit but are no letters
  // Both letters are two-byte UTF-8 sequences outside ASCII, so their bytes are compared as they
  // are and differ.
  EXPECT_FALSE(equal_ignoring_ascii_case("Ä", "ä"));
}

}  // namespace
}  // namespace base
