// The install flow: the launcher's setup program, carried inside the installer, is written into a private
// temporary folder, checked by its size and SHA-256, run silently for the chosen folder and removed again;
// then the legacy shortcuts go. The setup program is started by its path, only while that path still names
// the very file that was checked, or, when the folder needs administrator rights, through pkexec right
// after one more check.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

// The setup program's bytes and their lower-case hex SHA-256, both fixed when the installer was built.
struct SetupProgram {
  std::span<const std::byte> bytes;
  std::string_view sha256;
};

struct InstallSettings {
  SetupProgram setup;
  std::vector<std::string> args;  // the command line, for "/PID="
  // The program that runs another one with administrator rights ("pkexec", looked up in PATH).
  std::string elevator = "pkexec";
  // Whether the setup program needs administrator rights for a folder (needs_elevation() in practice).
  std::function<bool(std::string_view folder)> needs_elevation;
  // How long a handing-over process named by "/PID=" is waited for.
  std::chrono::milliseconds handover_wait{5000};
  // Where the private folder of the setup file is made, and where when that file system does not let
  // programs run.
  std::filesystem::path temp_folder;
  std::filesystem::path fallback_folder;
  std::function<void()> remove_legacy_shortcuts;
};

// True while a setup program runs; the close guard and exit_app read it. Process-wide.
std::atomic<bool>& install_in_progress();

inline constexpr std::string_view kSuccess = "Success";

// Waits until the process that handed over to the installer (the process id of "/PID=" in `settings.args`)
// has ended, for at most `settings.handover_wait`. No wait without such an id, or for a process that has
// already ended. Blocks: call it from a thread that may.
void wait_for_handing_over_process(const InstallSettings& settings);

// The page command `install_payload`: installs into `path` (trimmed of white space) and answers "Success",
// or fails with the message for the page. Blocks until the setup program has ended; a call made while
// another runs waits for it first. Call it from a thread that may block.
std::expected<std::string, std::string> install_payload(const InstallSettings& settings, std::string_view path);

// The first field of the clean-up failure message: "成功" after a successful run, else "失败(" and the
// failure message as a quoted text with backslash escapes and ")".
std::string outcome_marker(const std::expected<void, std::string>& outcome);

}  // namespace installer
