// The table of the launcher's page commands. Each group of commands lives in a file of its own
// (command_table_<group>.cpp) that lists its rows and the handlers that read their arguments.
#pragma once

#include <span>

#include "launcher/core/dispatcher.hpp"

namespace launcher::core {

// All groups together.
std::span<const CommandEntry> command_table();

std::span<const CommandEntry> window_commands();    // main window, transitions, close, course window
std::span<const CommandEntry> settings_commands();  // device settings and managed folders
std::span<const CommandEntry> support_commands();   // log export, shell actions, build information
std::span<const CommandEntry> session_commands();   // refresh token, signed-in state, device key
std::span<const CommandEntry> download_commands();  // download tasks
std::span<const CommandEntry> storage_commands();   // drives, storage use, caches, cached materials
std::span<const CommandEntry> update_commands();    // the launcher's own update
std::span<const CommandEntry> installation_commands();  // install and uninstall of applications
std::span<const CommandEntry> launch_commands();    // launches and the record queries

// The pages remove the refresh token before their first request to the platform. The start removes it
// ahead of them on the token commands' lane (a conversation with the Secret Service takes tens of
// milliseconds), before any page command can run there, so that the pages' first delete_refresh_token
// answers at once when that removal succeeded and no token was saved since; otherwise the command removes
// it itself. Nothing without a run time: there the command does it when it comes.
void remove_refresh_token_at_start(App& app);

}  // namespace launcher::core
