// The installer's seven page commands and its close guard. The page reaches the installer only through
// these; each answers with a plain JSON value (a text, a boolean or null) or rejects with a message text.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "installer/install_flow.hpp"
#include "platform/registry.hpp"
#include "shell/application.hpp"
#include "shell/call.hpp"

namespace installer {

inline constexpr std::array<std::string_view, 7> kCommandNames = {
    "exit_app",           "install_payload",      "should_auto_install",      "should_auto_restart",
    "default_install_path", "launch_installed_app", "select_install_directory"};

inline constexpr std::string_view kLaunched = "Launched";

// The exit code of an unattended install that failed: nobody is there to read the page, so whoever started
// the installer learns of it from the code and from standard error.
inline constexpr int kUnattendedFailureExit = 1;

// What the commands work from. Nothing else is shared between them, apart from install_in_progress().
struct Installer {
  std::vector<std::string> args;  // the command line after the program path
  InstallSettings install;
  platform::Registry registry;
  std::function<std::expected<std::filesystem::path, base::Error>()> data_home;
  // Ends the process at once with the code (exit_app); the call is never answered.
  std::function<void(int)> end_process;
};

// Takes the call when its name is one of kCommandNames (exact, case-sensitive) and answers it, at once or
// later (install_payload and launch_installed_app on the run time's blocking pool, select_install_directory
// when the picker closes); returns false and leaves the call alone for any other name. UI thread.
// launch_installed_app first waits for the launcher that handed over ("/PID=") to end, as the install does.
// exit_app takes an optional `failure` text, which the page passes when an unattended install failed: the
// text goes to standard error as a line of its own and the process ends with kUnattendedFailureExit
// instead of 0 (while a setup program runs, exit_app still only answers null).
bool dispatch_installer_command(Installer& installer, shell::Application& shell, shell::Call& call);

// The window-event hook: refuses a close request while a setup program runs; true means refused.
bool guard_close_request(shell::Application& shell, const std::string& label, shell::WindowEvent event);

// launch_installed_app: starts the launcher in `path` (trimmed) with that folder as its working folder, in
// a session of its own, without waiting for it. "Launched", or the message for the page.
std::expected<std::string, std::string> launch_installed_app(std::string_view path);

}  // namespace installer
