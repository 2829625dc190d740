// The launcher's log: launcher.log in the log folder, only ever appended to.
#pragma once

#include <filesystem>
#include <string_view>

namespace launcher::common {

inline constexpr std::string_view kLauncherLogFileName = "launcher.log";

// Appends "{seconds since 1970} {message}\n" to launcher.log in `log_dir`, creating the folder and the file
// when missing, in one write so concurrent writers never interleave within a line. A link in the place of
// the log folder or of the file is not followed, and anything but a regular file there (a FIFO, a socket)
// is never opened for writing nor waited on. Never fails towards the caller: a line that cannot be written
// is dropped at once.
void append_launcher_log(const std::filesystem::path& log_dir, std::string_view message);

}  // namespace launcher::common
