// How long tests wait for what takes real time (a process, a page, a download). A sanitizer build runs the
// programs several times slower, so its preset sets LAUNCHER_TEST_WAIT_SCALE and every wait of the test
// support stretches by that one factor: a limit written in a test is the limit of an ordinary build.
#pragma once

#include <chrono>

#ifndef LAUNCHER_TEST_WAIT_SCALE
#define LAUNCHER_TEST_WAIT_SCALE 1
#endif

namespace test_support {

inline constexpr int kWaitScale = LAUNCHER_TEST_WAIT_SCALE;
static_assert(kWaitScale >= 1, "a wait scale below 1 would shorten every wait");

// `limit` as long as this build needs it.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit) {
  return limit * kWaitScale;
}

}  // namespace test_support
