// The test application's own inputs: a scenario file it cannot read ends it at once with its exit code for a
// bad scenario and a message naming the file, and the file is left where it is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace {

constexpr int kBadScenario = 6;

TEST(TestApp, AScenarioThatCannotBeReadEndsItAtOnceNamingTheFile) {
  test_support::TempDir dir;
  const auto scenario = dir.path() / "scenario.json";
  for (const auto kind : test_support::kOddEntries) {
    SCOPED_TRACE(test_support::odd_entry_name(kind));
    test_support::place_odd_entry(scenario, kind, R"({"demo": {"steps": [{"do": "exit", "code": 0}]}})");
    const auto run = platform::run_captured(
        {.argv = test_support::without_dac_override({TEST_APP_PROGRAM}),
         .environment = std::vector<std::string>{"ORVLESK_LAUNCHER_GAME_ID=demo",
                                                 "ORVLESK_TEST_APP_SCENARIO=" + scenario.string()}},
        std::chrono::seconds(10));
    ASSERT_TRUE(run) << "no answer within 10 s";
    EXPECT_EQ(run->exit_status, kBadScenario) << run->error;
    EXPECT_TRUE(run->error.starts_with("test-app: scenario file cannot be read: ")) << run->error;
    EXPECT_TRUE(run->error.ends_with("：" + scenario.string() + "\n")) << run->error;
    EXPECT_TRUE(test_support::odd_entry_still_there(scenario, kind));
  }
}

}  // namespace
