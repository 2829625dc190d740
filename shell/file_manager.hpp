// The desktop's file manager, reached through the org.freedesktop.FileManager1 interface on the session bus.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace shell {

// Asks the file manager to show `file` selected in its folder, and waits for its answer, at most
// `timeout` (a file manager that is not running yet is started by the bus). Fails when there is no
// session bus, no file manager answers or it refuses. Any thread.
std::expected<void, std::string> show_in_file_manager(const std::filesystem::path& file,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace shell
