#include "platform/test_steps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/file.hpp"

namespace platform {

// Reached only from test builds; a release build has no call to it, so its object stays out of the programs.
void detail::hooked_test_step(std::string_view step) {
  if (const char* exit_at = std::getenv("LAUNCHER_TEST_EXIT_AT"); exit_at != nullptr && step == exit_at) {
    ::_exit(kTestStepExitCode);
  }
  const char* hold_at = std::getenv("LAUNCHER_TEST_HOLD_AT");
  if (hold_at == nullptr) return;
  const std::string_view hold(hold_at);
  const auto equals = hold.find('=');
  if (equals == std::string_view::npos) return;
  bool named = false;
  for (std::size_t start = 0; start <= equals && !named;) {
    auto end = hold.find(',', start);
    if (end == std::string_view::npos || end > equals) end = equals;
    named = hold.substr(start, end - start) == step;
    start = end + 1;
  }
  if (!named) return;
  const std::string gate(hold.substr(equals + 1));
  (void)open_file(gate + ".reached", O_WRONLY | O_CREAT, 0600);
  while (::access(gate.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace platform
