// The launcher's entry point: one instance per user session, the configuration built on a thread with a
// large stack, then the shell's event loop.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "launcher/core/app.hpp"
#include "launcher/core/close_handling.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/media_serving.hpp"
#include "launcher/core/setup.hpp"
#include "platform/paths.hpp"
#include "platform/regular_file.hpp"
#include "platform/single_instance.hpp"
#include "platform/test_steps.hpp"
#include "platform/thread.hpp"
#include "shell/application.hpp"

namespace {

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Detached threads may still run; _exit keeps them from racing static destructors.
  _exit(code);
}

// Test builds only: runs the script named by LAUNCHER_TEST_SCRIPT in the main page once it has loaded and
// prints what it resolved with on one line of standard output, so end-to-end tests can drive the page.
void install_test_script(shell::Application& shell) {
  if constexpr (build_settings::kTestHooks) {
    const char* path = std::getenv("LAUNCHER_TEST_SCRIPT");
    if (path == nullptr) return;
    // A script no test writes past this bound; one that cannot be read runs as an empty script.
    constexpr std::size_t kMaxTestScriptBytes = 1 << 20;
    const auto script = platform::read_regular_file(path, kMaxTestScriptBytes).value_or(std::string());
    shell.set_after_load_script(script, [](const std::string& result) {
      std::printf("test-script-result %s\n", result.c_str());
      std::fflush(stdout);
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace launcher::core;
  std::signal(SIGPIPE, SIG_IGN);

  auto guard = platform::SingleInstanceGuard::acquire(kIdentifier);
  if (!guard) {
    if (guard.error().already_running) {
      std::fputs("Launcher 已在运行。\n", stderr);
    } else {
      std::fprintf(stderr, "Launcher 单实例门禁初始化失败：%s\n", guard.error().message.c_str());
    }
    finish(0);
  }

  App app;
  // Before anything can hold the main thread: a termination signal ends the launcher from here on.
  std::optional<std::filesystem::path> log_dir;
  if (auto resolved = launcher_log_dir()) log_dir = *resolved;
  watch_termination_signals(app, log_dir);
  shell::Application shell;
  register_media_scheme(shell, app);
  shell.set_setup_hook([&app](shell::Application& self) { return setup_launcher(app, self); });
  shell.set_window_event_listener(on_window_event);
  shell.set_command_handler([&app](shell::Call& call) { return dispatch_ui_command(app, call); });

  install_test_script(shell);

  std::optional<Configuration> config;
  auto built = platform::run_on_thread_with_stack(8 << 20, [&config] { config = build_configuration(); });
  if (!built) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }

  shell::AppOptions spec;
  spec.identifier = std::string(kIdentifier);
  auto data_home = platform::data_home();
  if (!data_home) {
    std::fprintf(stderr, "failed to run Orvalesk Launcher: %s\n", data_home.error().message.c_str());
    finish(1);
  }
  spec.web_data_dir = *data_home / kIdentifier;
  if (auto checked = check_web_view_folders(spec.web_data_dir, log_dir); !checked) {
    std::fprintf(stderr, "Failed to setup app: %s\n", checked.error().c_str());
    finish(1);
  }
  platform::test_step("start-web-view-folders-checked");
  spec.main_window = std::move(config->main_window);
  spec.main_window.backdrop = saved_theme_backdrop(spec.web_data_dir);
  spec.pages = std::move(config->pages);
  spec.default_icon_png.assign(config->icon_png.begin(), config->icon_png.end());
  spec.page_settings = std::move(config->page_settings);
  spec.frame_addresses = is_media_frame_address;
  app.icon_png = config->icon_png;
  // Test builds let a WebDriver session drive the main view when started for it.
  if constexpr (build_settings::kTestHooks) {
    for (int i = 1; i < argc; ++i) spec.automation = spec.automation || std::string_view(argv[i]) == "--automation";
  } else {
    (void)argc;
    (void)argv;
  }
  auto ran = shell.run(std::move(spec));
  // However the loop ended (the self-update's exit included), an update's or a rollback's folder switch
  // that is under way ends first, and none begins.
  app.switch_gate->close_and_wait();
  if (!ran) {
    std::fprintf(stderr, "failed to run Orvalesk Launcher: %s\n", ran.error().c_str());
    finish(1);
  }
  finish(*ran);
}
