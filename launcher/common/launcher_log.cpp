/*
 * Appends one timestamped line to the launcher log. It opens the log folder below its parent and
 * then the file through platform helpers that refuse links, and quietly gives up as soon as either
 * open fails.
 */
#include "launcher/common/launcher_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/folder.hpp"

namespace launcher::common {

void append_launcher_log(const std::filesystem::path& log_dir, std::string_view message) {
  // A link planted as the log folder or as the log itself is never written through.
  const std::vector<std::string> folder = {log_dir.filename().string()};
  auto opened = platform::open_folder_below(log_dir.parent_path(), folder, true);
  if (!opened) return;
  auto file = platform::open_for_append(opened->get(), kLauncherLogFileName, 0600);
  if (!file) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // A clock set before 1970 gives a negative count, which is clamped so the line starts with "0".
  const std::string line = fmt::format("{} {}\n", std::max<long long>(seconds, 0), message);
  (void)!write(file->get(), line.data(), line.size());
}

}  // namespace launcher::common
