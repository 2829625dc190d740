// The launcher's uninstaller: removes what the setup program recorded in the folder this program lies in.
#include <unistd.h>

#include <cstdio>

#include "installer/setup/setup_run.hpp"
#include "platform/paths.hpp"

int main() {
  auto folder = platform::executable_dir();
  auto roots = platform::default_registry_roots();
  if (!folder || !roots) {
    std::fprintf(stderr, "uninstall: %s\n", (!folder ? folder.error() : roots.error()).message.c_str());
    return installer::kSetupNoRecord;
  }
  const int code = installer::run_uninstall(*folder, platform::Registry(*roots));
  std::fflush(stderr);
  _exit(code);
}
