/*
 * Table-driven tests of the command-line helpers: each case pairs an argument list or a text with
 * the expected result, and a failing check prints the input that caused it. They cover case-blind
 * matching of whole switches, quote trimming at the ends only, the fixed precedence of the folder
 * options, and the process-id grammar.
 */
#include "installer/command_line.hpp"

#include <gtest/gtest.h>

namespace installer {
namespace {

TEST(CommandLine, SwitchesMatchWholeArgumentsInAnyCase) {
  struct Case {
    Arguments args;
    bool install, restart;
  };
  // The last case holds near misses, each differing from a switch by a suffix, a character or a
  // length, so neither answer turns on.
  for (const auto& c : {Case{{}, false, false}, Case{{"/s"}, true, false}, Case{{"/Update"}, true, true},
                        Case{{"--restart"}, false, true}, Case{{"/R"}, false, true}, Case{{"/S", "/R"}, true, true},
                        Case{{"/S=1", "-S", "/SILENT", "/RR", "/P"}, false, false}}) {
    EXPECT_EQ(should_auto_install(c.args), c.install) << testing::PrintToString(c.args);
    EXPECT_EQ(should_auto_restart(c.args), c.restart) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, TrimsQuotesAtBothEndsOnly) {
  // Both quotes at each end go; the one between the letters stays.
  EXPECT_EQ(trim_double_quotes(R"(""/opt/a"b"")"), R"(/opt/a"b)");
  EXPECT_EQ(trim_double_quotes(R"(""")"), "");
  EXPECT_EQ(trim_double_quotes("plain"), "plain");
}

TEST(CommandLine, FolderOptionTakesTheFirstThatIsGiven) {
  struct Case {
    Arguments args;
    std::optional<std::string> folder;
  };
  // "/DIR=" wins over "/D=" in either order, the first of two "/DIR=" wins, and spaces in a value
  // are kept.
  for (const auto& c : {
           Case{{"/dir=/home/u/Apps"}, "/home/u/Apps"},
           Case{{R"(/DIR="/opt/Quillon Tarnwick")"}, "/opt/Quillon Tarnwick"},
           Case{{"/D=/e/a", "/DIR=/f/b"}, "/f/b"},
           Case{{"/DIR=/f/b", "/D=/e/a"}, "/f/b"},
           Case{{"/DIR=/first", "/DIR=/second"}, "/first"},
           Case{{"--target-dir=/t", "/d=/e"}, "/e"},
           Case{{"--TARGET-DIR=/t"}, "/t"},
           // An empty /DIR= ends the search: /D= is not consulted.
           Case{{"/DIR=", "/D=/e/a"}, std::nullopt},
           Case{{"/DIR=  "}, "  "},
           Case{{"/S", "/P"}, std::nullopt},
       }) {
    EXPECT_EQ(install_folder_option(c.args), c.folder) << testing::PrintToString(c.args);
  }
}

TEST(CommandLine, ProcessIdIsDigitsWithAnOptionalPlus) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> pid;
  };
  // "4294967295" is the largest unsigned 32-bit value and passes; one more overflows.
  for (const auto& c : {Case{"42", 42}, Case{"+42", 42}, Case{"4294967295", 4294967295u}, Case{"", std::nullopt},
                        Case{"+", std::nullopt}, Case{"-42", std::nullopt}, Case{"42x", std::nullopt},
                        Case{" 42", std::nullopt}, Case{"++42", std::nullopt}, Case{"4294967296", std::nullopt}}) {
    EXPECT_EQ(parse_process_id(c.text), c.pid) << c.text;
  }
  // The lower-case "/pid=+7" comes first and matches; find_arg_value returns it raw, plus sign
  // included.
  const Arguments args{"/UPDATE", "/pid=+7", "/PID=9"};
  EXPECT_EQ(find_arg_value(args, "/PID="), "+7");
}

}  // namespace
}  // namespace installer
