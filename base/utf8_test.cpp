/*
 * Checks the decoder against standard cases: well-formed text passes, each kind of ill-formed
 * input fails, and a sequence read mid-text gives its code point and length.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>
namespace base {
namespace {

TEST(Utf8, AcceptsShortestFormsOnly) {
  for (std::string_view valid : {"", "abc", "日志", "\u00e9", "\U0010FFFF", "\xef\xbf\xbd"}) {
    EXPECT_TRUE(is_valid_utf8(valid)) << valid;
  }
  // Stray continuation, cut short, overlong (2, 3, 4 bytes), surrogate, above U+10FFFF, bytes never used.
  for (std::string_view invalid : {"\x80", "a\xc3", "\xe6\x97", "\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",
                                   "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff"}) {
    EXPECT_FALSE(is_valid_utf8(invalid)) << testing::PrintToString(invalid);
  }
  const auto decoded = decode_utf8("x\xe6\x97\xa5", 1);
  EXPECT_TRUE(decoded.valid);
  EXPECT_EQ(decoded.code_point, U'日');
  EXPECT_EQ(decoded.length, 3u);
}

TEST(Utf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string_view in, out;
  };
  // ED only accepts 80 to 9F as its second byte, so ED, A0 and 80 become three U+FFFD, while the
  // cut-short F0 9F 98 is one maximal subpart and one U+FFFD.
  for (auto c : {Case{"ok", "ok"}, Case{"a\xe6\x97z", "a\ufffdz"}, Case{"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
                 Case{"\xf0\x9f\x98", "\ufffd"}, Case{"\xc0\xaf", "\ufffd\ufffd"}, Case{"\xff日", "\ufffd日"}}) {
    EXPECT_EQ(valid_utf8(c.in), c.out) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace base
