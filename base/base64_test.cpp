/*
 * Checks both encodings against fixed texts, the refusal of malformed texts, and round trips over
 * byte strings of several lengths.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64, KnownTexts) {
  struct Case { std::string_view bytes, standard, url; };
  // The last case's expected texts use the two characters where the alphabets differ.
  for (auto c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"}, Case{"foo", "Zm9v", "Zm9v"},
                 Case{"\xfb\xff\xfe", "+//+", "-__-"}}) {
    EXPECT_EQ(base64_encode(as_bytes(c.bytes)), c.standard);
    EXPECT_EQ(base64url_encode(as_bytes(c.bytes)), c.url);
    EXPECT_EQ(base64_decode(c.standard), c.bytes);
    EXPECT_EQ(base64url_decode(c.url), c.bytes);
  }
}

TEST(Base64, RefusesTextsOutsideTheForm) {
  // These texts have, in order, the wrong length, missing padding, three pads, stray bits, a
  // newline, URL-safe characters and a space.
  for (std::string_view text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9v\n", "-__-", "Zm 9"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
  // These texts have, in order, padding, stray bits, a lone character, standard characters and a
  // trailing "=".
  for (std::string_view text : {"Zg==", "Zh", "Z", "+//+", "Zm9v="}) EXPECT_FALSE(base64url_decode(text)) << text;
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 0, 37, 74, …, 222 leave remainders 0, 1 and 2 mod 3, so every tail shape is
  // round-tripped.
  for (std::size_t length = 0; length <= all.size(); length += 37) {
    const auto bytes = std::string_view(all).substr(0, length);
    EXPECT_EQ(base64_decode(base64_encode(as_bytes(bytes))), bytes);
    EXPECT_EQ(base64url_decode(base64url_encode(as_bytes(bytes))), bytes);
  }
}

}  // namespace
}  // namespace base
