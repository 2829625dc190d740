// The table of the launcher's page commands, with the handlers that read their arguments.
#pragma once

#include <span>

#include "launcher/core/dispatcher.hpp"

namespace launcher::core {

std::span<const CommandSpec> command_table();

}  // namespace launcher::core
