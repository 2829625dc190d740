#include "launcher/common/launcher_log.hpp"

#include <gtest/gtest.h>

#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::common {
namespace {

using namespace std::chrono_literals;

// A line that cannot be written is dropped at once: a FIFO at the log's name is never opened to wait for a
// reader, nor anything else but a regular file written through, and whatever stands there stays as it was.
TEST(AppendLauncherLog, DropsTheLineAtOnceWhenTheLogIsNoRegularFile) {
  for (const auto kind : test_support::kOddEntries) {
    test_support::TempDir dir;
    const auto logs = dir.path() / "logs";
    std::filesystem::create_directories(logs);
    const auto log = logs / kLauncherLogFileName;
    test_support::place_odd_entry(log, kind, "1 earlier\n");
    {
      const test_support::WithoutDacOverride as_a_user;
      const auto answered = test_support::answer_within(10s, [logs] {
        append_launcher_log(logs, "launcher started");
        return true;
      });
      EXPECT_TRUE(answered) << odd_entry_name(kind) << ": no answer";
    }
    EXPECT_TRUE(test_support::odd_entry_still_there(log, kind)) << odd_entry_name(kind);
    if (kind == test_support::OddEntry::unreadable) {
      EXPECT_EQ(test_support::read_file(log), "1 earlier\n");
    }
  }
}

}  // namespace
}  // namespace launcher::common
