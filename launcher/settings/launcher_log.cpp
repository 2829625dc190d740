/*
 * Appends one line, "<seconds since epoch> <message>", to the launcher log in `log_dir`, creating
 * the folder and file when missing; each failure is ignored silently.
 */
#include "launcher/settings/launcher_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace launcher::settings {

void append_launcher_log(const std::filesystem::path& log_dir, std::string_view message) {
  std::error_code error;
  std::filesystem::create_directories(log_dir, error);
  if (error) return;
  // O_APPEND writes every line at the file's end; 0600 applies only when the file is created.
  const int fd = open((log_dir / kLauncherLogFileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // Clamped at 0, so a clock set before the epoch never writes a negative stamp.
  const std::string line = fmt::format("{} {}\n", std::max<long long>(seconds, 0), message);
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

}  // namespace launcher::settings
