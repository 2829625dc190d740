/*
 * Tests redaction against a table of lines and their exported forms, then checks that addresses
 * end only at Unicode white space when their queries are masked.
 */
#include "launcher/common/log_redaction.hpp"

#include <gtest/gtest.h>

namespace launcher::common {
namespace {

// The rows cover sensitive words in any case, several addresses in one line, a fragment without a
// query, upper-case schemes left alone, a nested address swallowed by the outer query, and a "?"
// separated from its address by a space.
TEST(RedactLogLine, Table) {
  struct Case {
    std::string_view line, exported;
  };
  for (auto c : {
           Case{"Authorization: Bearer xyz", "[REDACTED]"},
           Case{"request UserID=42", "[REDACTED]"},
           Case{"refresh ToKeN rotated", "[REDACTED]"},
           Case{"passwd, signed_url, e-mail: EMAIL@x", "[REDACTED]"},
           Case{"PHONE 123", "[REDACTED]"},
           Case{"GET https://host/a?sig=1&x=2 ok", "GET https://host/a?[REDACTED] ok"},
           Case{"see http://h/p?x=1#top, then", "see http://h/p?[REDACTED] then"},
           Case{"a http://h/?x=1 b https://k/y?z c", "a http://h/?[REDACTED] b https://k/y?[REDACTED] c"},
           Case{"plain https://host/no-query#f stays", "plain https://host/no-query#f stays"},
           Case{"upper HTTP://h/p?x=1 kept", "upper HTTP://h/p?x=1 kept"},
           Case{"ends https://h/p?x=1", "ends https://h/p?[REDACTED]"},
           Case{"https://h/p?next=http://i/q?y=2 tail", "https://h/p?[REDACTED] tail"},
           Case{"query after the address: https://h/p ?x=1", "query after the address: https://h/p ?x=1"},
           Case{"launcher started", "launcher started"},
           Case{"", ""},
       }) {
    EXPECT_EQ(redact_log_line(c.line), c.exported) << c.line;
  }
}

TEST(MaskAddressQueries, AddressesEndAtUnicodeWhiteSpace) {
  // Ideographic space, no-break space, tab, line separator, narrow no-break space.
  for (std::string_view space : {"\u3000", "\u00a0", "\t", "\u2028", "\u202f"}) {
    // Each kind of space, whether multi-byte or a single byte, ends the address, so the text after
    // it is copied unchanged.
    const std::string line = "下载失败 https://cdn/x?sig=1" + std::string(space) + "完";
    EXPECT_EQ(mask_address_queries(line), "下载失败 https://cdn/x?[REDACTED]" + std::string(space) + "完");
  }
  // Zero-width space is no white space, and neither is a stray byte: both stay inside the address.
  EXPECT_EQ(mask_address_queries("https://h/p?a\u200bb c"), "https://h/p?[REDACTED] c");
  // A lone 0xA0 byte is neither valid UTF-8 nor white space, so it is masked together with the
  // rest of the query.
  EXPECT_EQ(mask_address_queries("https://h/p?a\xa0z c"), "https://h/p?[REDACTED] c");
}

}  // namespace
}  // namespace launcher::common
