/*
 * Joins the nine command groups into one table, built once on the first call in the order listed;
 * the static vector outlives every span handed out.
 */
#include "launcher/core/command_table.hpp"

#include <vector>

namespace launcher::core {

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> all;
    for (auto group : {window_commands(), settings_commands(), support_commands(), session_commands(),
                       download_commands(), storage_commands(), update_commands(), installation_commands(),
                       launch_commands()}) {
      all.insert(all.end(), group.begin(), group.end());
    }
    return all;
  }();
  return table;
}

}  // namespace launcher::core
