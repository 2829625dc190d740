// The installer (setupvane): one frameless, transparent window whose page installs the launcher through
// the installer's seven commands. The application context is built on a thread with an 8 MiB stack; a
// failed start ends the program with exit code 101.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "installer/commands.hpp"
#include "installer/configuration.hpp"
#include "installer/embedded_setup.hpp"
#include "installer/install_folder.hpp"
#include "platform/legacy_shortcuts.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"
#include "shell/application.hpp"

namespace {

constexpr int kFatalExit = 101;

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Blocking tasks may still run; _exit keeps them from racing static destructors.
  _exit(code);
}

installer::InstallSettings install_settings(const std::vector<std::string>& args) {
  installer::InstallSettings settings;
  settings.setup = {installer::embedded_setup_program(), installer::embedded_setup_program_sha256()};
  settings.args = args;
  settings.needs_elevation = [](std::string_view folder) {
    return installer::needs_elevation(folder, platform::running_as_root(), installer::folder_writable);
  };
  settings.temp_folder = platform::temp_dir();
  settings.remove_legacy_shortcuts = platform::remove_legacy_shortcuts;
  if (auto cache = platform::cache_home()) settings.fallback_folder = *cache / installer::kIdentifier;
  // Test builds: a stand-in for pkexec that records how it was called, used for every folder (tests run
  // as root, which never elevates otherwise).
  if constexpr (build_settings::kTestHooks) {
    if (const char* elevator = std::getenv("INSTALLER_TEST_PKEXEC"); elevator != nullptr) {
      settings.elevator = elevator;
      settings.needs_elevation = [](std::string_view) { return true; };
    }
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);

  std::optional<shell::AppOptions> context;
  auto built = platform::run_on_thread_with_stack(8 << 20, [&context] {
    try {
      context = installer::generated_context();
    } catch (const std::exception&) {
      context.reset();
    }
  });
  if (!built) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", built.error().message.c_str());
    finish(kFatalExit);
  }
  if (!context) {
    std::fputs("creating the application context failed\n", stderr);
    finish(kFatalExit);
  }
  if constexpr (build_settings::kTestHooks) {
    for (const auto& arg : args) context->automation = context->automation || arg == "--automation";
  }

  auto roots = platform::default_registry_roots();
  installer::Installer installer{
      .args = args,
      .install = install_settings(args),
      .registry = platform::Registry(roots.value_or(platform::RegistryRoots{})),
      .data_home = platform::data_home,
      .end_process = finish,
  };
  shell::Application shell;
  shell.set_command_handler(
      [&installer, &shell](shell::Call& call) { return installer::dispatch_installer_command(installer, shell, call); });
  shell.set_window_event_listener(installer::guard_close_request);
  auto ran = shell.run(std::move(*context));
  if (!ran) {
    std::fprintf(stderr, "running the application failed: %s\n", ran.error().c_str());
    finish(kFatalExit);
  }
  finish(*ran);
}
