#include <array>

#include "launcher/core/commands.hpp"

namespace launcher::core {

std::span<const CommandSpec> support_commands() { return {}; }

}  // namespace launcher::core
