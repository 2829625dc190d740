// The launcher's setup program: installs the launcher's program folder it carries into "/D=<folder>".
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "installer/setup/embedded_archive.hpp"
#include "installer/setup/setup_run.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto roots = platform::default_registry_roots();
  if (!roots) {
    std::fprintf(stderr, "setup: %s\n", roots.error().message.c_str());
    return installer::kSetupEntryFailed;
  }
  const platform::Registry registry(*roots);
  installer::SetupTargets targets{.registry = &registry,
                                  .hive = platform::RegistryHive::current_user,
                                  .menu_folder = {},
                                  .version = build_settings::kVersion};
  if (platform::running_as_root()) {
    // For every user of the machine: the first system-wide data folder (/usr/local/share unless
    // XDG_DATA_DIRS says otherwise; /usr/share belongs to the system's packages). A list that names no
    // absolute folder counts as unset.
    targets.hive = platform::RegistryHive::local_machine;
    const auto data_dirs = platform::system_data_dirs();
    targets.menu_folder =
        (data_dirs.empty() ? std::filesystem::path("/usr/local/share") : data_dirs.front()) / "applications";
  } else {
    auto data_home = platform::data_home();
    if (!data_home) {
      std::fprintf(stderr, "setup: %s\n", data_home.error().message.c_str());
      return installer::kSetupEntryFailed;
    }
    targets.menu_folder = *data_home / "applications";
  }
  const auto archive = installer::embedded_archive();
  const int code = installer::run_setup(
      args, std::string_view(reinterpret_cast<const char*>(archive.data()), archive.size()), targets);
  std::fflush(stderr);
  _exit(code);
}
