// Test builds only: named steps of a change on disk at which a test can end the process, as a kill there
// would, or hold it until the test lets it go. In a release build a call is an empty inline function, so
// neither the call nor its step name reaches the program.
#pragma once

#include <string_view>

#include "build_settings.hpp"

namespace platform {

// The exit code of a process ended at a step.
inline constexpr int kTestStepExitCode = 86;

namespace detail {
void hooked_test_step(std::string_view step);
}  // namespace detail

// At `step`: when LAUNCHER_TEST_EXIT_AT names it, ends the process at once with kTestStepExitCode (no
// destructor, no flush: as close to a kill as a process can do to itself); when LAUNCHER_TEST_HOLD_AT is
// "<step>[,<step>...]=<gate>" and names it, creates "<gate>.reached" and waits until the file <gate>
// exists. Otherwise returns at once.
inline void test_step(std::string_view step) {
  if constexpr (build_settings::kTestHooks) detail::hooked_test_step(step);
}

}  // namespace platform
