// The sanitizer build's leak check with the project's suppressions sees a leak of ours that GTK calls into:
// the suppressions name the libraries' own allocating functions, never a library frame that calls our code.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/child_process.hpp"

namespace {

using namespace std::chrono_literals;

// The options ./dev test runs the sanitizer build with.
const std::string kLeakOptions =
    std::string("LSAN_OPTIONS=suppressions=") + LSAN_SUPPRESSIONS + ":print_suppressions=0:fast_unwind_on_malloc=0";
const std::string kSliceOption = "G_SLICE=always-malloc";

TEST(LeakCheck, ReportsALeakPlantedInAGtkSignalHandler) {
  test_support::ChildProcess child({PLANTED_LEAK_BINARY, "--plant"}, {kLeakOptions, kSliceOption});
  const auto code = child.wait(120s);
  const std::string report = child.stderr_text();
  EXPECT_NE(code, 0) << report;
  EXPECT_NE(report.find("Direct leak of 77 byte(s) in 1 object(s)"), std::string::npos) << report;
  EXPECT_NE(report.find("leak_on_show"), std::string::npos) << report;
  EXPECT_NE(report.find("SUMMARY: AddressSanitizer: 77 byte(s) leaked in 1 allocation(s)."), std::string::npos)
      << report;
}

// The same window without the plant: what GTK itself leaves unfreed is suppressed, so the report above is
// the plant alone.
TEST(LeakCheck, AGtkWindowAloneLeavesNothingReported) {
  test_support::ChildProcess child({PLANTED_LEAK_BINARY}, {kLeakOptions, kSliceOption});
  const auto code = child.wait(120s);
  EXPECT_EQ(code, 0) << child.stderr_text();
  EXPECT_EQ(child.stderr_text().find("LeakSanitizer"), std::string::npos) << child.stderr_text();
}

}  // namespace
