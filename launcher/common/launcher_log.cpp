#include "launcher/common/launcher_log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platform/file.hpp"

namespace launcher::common {

void append_launcher_log(const std::filesystem::path& log_dir, std::string_view message) {
  std::error_code error;
  std::filesystem::create_directories(log_dir, error);
  if (error) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  (void)platform::append_to_file(log_dir / kLauncherLogFileName,
                                 fmt::format("{} {}\n", std::max<long long>(seconds, 0), message), 0600);
}

}  // namespace launcher::common
