#include "launcher/update/installer_start.hpp"

#include <fmt/format.h>

#include <system_error>
#include <thread>

#include "base/guarded.hpp"
#include "launcher/update/installer_files.hpp"
#include "platform/process.hpp"
#include "platform/test_steps.hpp"

namespace launcher::update {

std::vector<std::string> installer_arguments(const std::filesystem::path& installer,
                                             const std::filesystem::path& launcher_folder, pid_t launcher_pid) {
  std::vector<std::string> argv = {installer.string(), "/UPDATE", "/P", "/R"};
  if (!launcher_folder.empty()) argv.push_back("/DIR=" + launcher_folder.string());
  argv.push_back(fmt::format("/PID={}", launcher_pid));
  return argv;
}

std::expected<void, std::string> start_launcher_installer_task(const std::filesystem::path& updates_dir,
                                                               const LauncherManifest& manifest,
                                                               const std::filesystem::path& launcher_folder,
                                                               pid_t launcher_pid) {
  // No lock: a download never writes the installer's name in place (it renames a finished file over it or
  // deletes it), and the start refuses whatever has taken the name of the file proven, so this never waits
  // for a download.
  auto checked = open_checked_installer(updates_dir, manifest);
  if (!checked) return std::unexpected(std::move(checked).error());
  platform::test_step("installer-start-checked");
  platform::ProcessOptions options;
  options.argv = installer_arguments(checked->path, launcher_folder, launcher_pid);
  // Started by its path, and only while that path still names the open file that was proven.
  options.program_file = checked->file.get();
  options.new_session = true;
  options.input = platform::ChildStream::kInherit;
  options.output = platform::ChildStream::kInherit;
  options.error = platform::ChildStream::kInherit;
  auto started = platform::Process::start(options);
  if (!started) return std::unexpected(std::string(kInstallerNotStarted));
  // Dropping the process leaves the installer running; the launcher never waits for it.
  return {};
}

void exit_after_installer_start(std::chrono::milliseconds delay, std::function<void()> exit_launcher) {
  try {
    std::thread([delay, exit_launcher] {
      base::run_guarded("exit after the installer's start", [&] {
        std::this_thread::sleep_for(delay);
        exit_launcher();
      });
    }).detach();
  } catch (const std::system_error&) {
    exit_launcher();
  }
}

}  // namespace launcher::update
