#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace base {
namespace {

// Node's parser checks the same names in the differential test; these hold where Node is missing, and
// name the hosts that IDNA2008 (libidn2) refuses although browsers map them.
TEST(Url, MapsInternationalDomainNamesToAscii) {
  std::string long_label;
  for (int i = 0; i < 64; ++i) long_label += "\xC3\xBC";
  struct Case {
    std::string host;
    std::optional<std::string> ascii;  // none: refused
  };
  for (const auto& c : {Case{"\xE4\xBE\x8B\xE3\x81\x88.jp", "xn--r8jz45g.jp"},
                        Case{"B\xC3\x9C" "CHER.de", "xn--bcher-kva.de"},
                        Case{"fa\xC3\x9F.de", "xn--fa-hia.de"},  // non-transitional: "ß" stays
                        Case{"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x8E" "com", "abc.com"},
                        Case{"%E4%BE%8B.com", "xn--fsq.com"},
                        Case{"-x.\xE4\xBE\x8B", "-x.xn--fsq"},
                        Case{"xn--abc.com", std::nullopt},
                        Case{"a\xE2\x80\x8C" "b.com", std::nullopt},
                        Case{"\xE4\xBE\x8B.123", std::nullopt},
                        Case{"%C3.com", std::nullopt},
                        Case{"a%2Fb.\xE4\xBE\x8B", std::nullopt},
                        // An encoded NUL is a forbidden host character, also inside a label that is mapped.
                        Case{"\xEF\xBD\x85xample%00.com", std::nullopt},
                        Case{"a.com%00\xEF\xBD\x98.example.net", std::nullopt},
                        // Browsers take these three; IDNA2008 does not.
                        Case{"\xE2\x98\x83.com", std::nullopt},
                        Case{"xn--n3h.com", std::nullopt},
                        Case{long_label + ".de", std::nullopt}}) {
    const auto url = parse_url("https://" + c.host + ":8443/p");
    if (!c.ascii) {
      EXPECT_FALSE(url) << c.host << " gave " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << c.host << ": " << url.error().message;
    EXPECT_EQ(url->host, *c.ascii);
    EXPECT_EQ(url->origin(), "https://" + *c.ascii + ":8443");
  }
}

}  // namespace
}  // namespace base
