/*
 * Table-driven checks of the component rules: same_path and path_within on slashes, case,
 * absoluteness and "..", and entry_relative_path on backslashes, dots, absolute paths and NUL.
 */
#include "launcher/installation/path_components.hpp"

#include <gtest/gtest.h>

namespace launcher::installation {
namespace {

TEST(PathComponents, ComparesWholeComponents) {
  struct Case { std::string a, b; bool same, within; };
  // Each case asserts both results. The pairs show that comparisons are case-sensitive, that "/"
  // contains every absolute path, and that ".." counts as an ordinary name.
  for (const auto& c : {
           Case{"/apps/demo", "/apps/demo/", true, true}, Case{"/apps//demo/.", "/apps/demo", true, true},
           Case{"/apps/demo", "/apps/demo/unins000.exe", false, true},
           Case{"/apps/demo/", "/apps/demo/sub/deeper/x", false, true},
           Case{"/apps/demo", "/apps/demo2/unins000.exe", false, false},
           Case{"/apps/demo", "/apps", false, false}, Case{"/apps/Demo", "/apps/demo", false, false},
           Case{"apps/demo", "/apps/demo", false, false}, Case{"/", "/anything", false, true},
           Case{"/apps/demo", "/apps/demo/../x", false, true},  // ".." is a name here; resolve first
       }) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(path_within(c.a, c.b), c.within) << c.a << " " << c.b;
  }
  EXPECT_EQ(path_components("/a/b/"), (std::vector<std::string_view>{"a", "b"}));
}

TEST(PathComponents, EntryExecutableReadsBackslashAsSeparator) {
  struct Case { std::string in; std::optional<std::string> out; };
  // std::string("a\0b", 3) passes its length so the NUL stays in the text. "a..b" shows that only
  // a whole ".." component is refused, and "." gives "" rather than nothing.
  for (const auto& c : {Case{"Demo.exe", "Demo.exe"}, Case{"bin\\Demo.exe", "bin/Demo.exe"},
                        Case{".\\bin//./Demo.exe", "bin/Demo.exe"}, Case{"..\\Demo.exe", std::nullopt},
                        Case{"bin/../../x", std::nullopt}, Case{"\\Demo.exe", std::nullopt},
                        Case{"/opt/Demo.exe", std::nullopt}, Case{std::string("a\0b", 3), std::nullopt},
                        Case{"a..b/c..", "a..b/c.."}, Case{".", ""}}) {
    EXPECT_EQ(entry_relative_path(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace launcher::installation
