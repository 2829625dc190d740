#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// The child writes far more than one read takes and exits at once: every line must still arrive,
// including a last one without a line break, and error output written just before the exit too.
TEST(ChildProcess, ReadsEverythingAChildWroteBeforeItExited) {
  test_support::ChildProcess child(
      {"/bin/sh", "-c", "seq 1 20000; printf tail; printf 'late error' >&2"});
  int count = 0;
  std::string last;
  while (auto line = child.wait_for_line("", 30s)) {
    if (*line != "tail") {
      EXPECT_EQ(*line, std::to_string(count + 1));
    }
    ++count;
    last = *line;
  }
  EXPECT_EQ(count, 20001);
  EXPECT_EQ(last, "tail");
  EXPECT_EQ(child.wait(30s), 0);
  EXPECT_EQ(child.stderr_text(), "late error");
}

TEST(ChildProcess, LinesWithAnotherPrefixAreSkipped) {
  test_support::ChildProcess child({"/bin/sh", "-c", "echo a=1; echo b=2; echo a=3"});
  EXPECT_EQ(child.wait_for_line("a=", 30s), "1");
  EXPECT_EQ(child.wait_for_line("a=", 30s), "3");
  EXPECT_EQ(child.wait_for_line("a=", 30s), std::nullopt);
}

}  // namespace
