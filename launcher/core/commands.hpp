// The table of the launcher's page commands. Each group of commands lives in a file of its own
// (commands_<group>.cpp) that lists its rows and the handlers that read their arguments.
#pragma once

#include <span>

#include "launcher/core/dispatcher.hpp"

namespace launcher::core {

// All groups together.
std::span<const CommandSpec> command_table();

std::span<const CommandSpec> window_commands();    // main window, transitions, close, course window
std::span<const CommandSpec> settings_commands();  // device settings and managed folders
std::span<const CommandSpec> support_commands();   // log export, shell actions, build information
std::span<const CommandSpec> session_commands();   // refresh token, signed-in state, device key
std::span<const CommandSpec> download_commands();  // download tasks
std::span<const CommandSpec> storage_commands();   // drives, storage use, caches, cached materials

}  // namespace launcher::core
