#include "launcher/core/dispatcher.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "launcher/core/commands.hpp"

namespace launcher::core {
namespace {

const CommandSpec* find_linear(std::span<const CommandSpec> table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// The launcher's table grouped by name length, so a lookup is one index by length and a few whole-name
// comparisons within the group.
class CommandIndex {
 public:
  explicit CommandIndex(std::span<const CommandSpec> table) {
    for (const auto& command : table) {
      const auto length = command.name.size();
      if (length >= by_length_.size()) by_length_.resize(length + 1);
      by_length_[length].push_back(&command);
    }
  }

  const CommandSpec* find(std::string_view name) const {
    if (name.size() >= by_length_.size()) return nullptr;
    for (const CommandSpec* command : by_length_[name.size()]) {
      if (command->name == name) return command;
    }
    return nullptr;
  }

 private:
  std::vector<std::vector<const CommandSpec*>> by_length_;
};

bool run(const CommandSpec& command, App& app, shell::Call& call) {
  if (command.run == RunOn::kUiThread || app.runtime == nullptr) {
    command.handler(app, call);
    return true;
  }
  // The task owns the call from here; its handle is not kept.
  app.runtime->spawn([&app, handler = command.handler, task_call = std::move(call)]() mutable {
    handler(app, task_call);
  });
  return true;
}

}  // namespace

std::span<const CommandSpec> launcher_commands() { return command_table(); }

void run_blocking(App& app, std::move_only_function<void()> work) {
  if (app.runtime == nullptr) return work();
  app.runtime->spawn_blocking(std::move(work));
}

bool dispatch_command(std::span<const CommandSpec> table, App& app, shell::Call& call) {
  const CommandSpec* command = find_linear(table, call.name);
  return command != nullptr && run(*command, app, call);
}

bool dispatch_ui_command(App& app, shell::Call& call) {
  static const CommandIndex index(launcher_commands());
  const CommandSpec* command = index.find(call.name);
  return command != nullptr && run(*command, app, call);
}

}  // namespace launcher::core
