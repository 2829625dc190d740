/*
 * Finds a page command by name in a command table and runs its handler, either inline or as a task
 * on the app's run time. The call is answered once, with the handler's value or its rejection.
 * dispatch_ui_command looks names up in a length-bucketed index built once over the launcher
 * table. Between hold_commands and release_commands it parks calls in app.held_calls instead of
 * running them. dispatch_command scans any table linearly for tests. An exception escaping a
 * handler is logged to stderr and turned into that command's abnormal-end rejection.
 */
#include "launcher/core/dispatcher.hpp"

#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "launcher/core/command_table.hpp"

namespace launcher::core {
namespace {

const CommandEntry* find_linear(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& command : table) {
    if (command.name.size() == name.size() && command.name == name) return &command;
  }
  return nullptr;
}

// The launcher's table grouped by name length, so a lookup is one index by length and a few whole-name
// comparisons within the group.
class CommandIndex {
 public:
  // Bucket n holds every command whose name has n bytes, so the vector grows to the longest name's
  // length plus one.
  explicit CommandIndex(std::span<const CommandEntry> table) {
    for (const auto& command : table) {
      const auto length = command.name.size();
      if (length >= by_length_.size()) by_length_.resize(length + 1);
      by_length_[length].push_back(&command);
    }
  }

  const CommandEntry* find(std::string_view name) const {
    // A name longer than any command cannot match, and this check also keeps the bucket index in
    // range.
    if (name.size() >= by_length_.size()) return nullptr;
    for (const CommandEntry* command : by_length_[name.size()]) {
      if (command->name == name) return command;
    }
    return nullptr;
  }

 private:
  std::vector<std::vector<const CommandEntry*>> by_length_;
};

// A kCommandError command turns the abnormal-end text into a LOCAL_OPERATION_FAILED CommandError;
// any other command rejects with the text itself.
Rejection abnormal_end(const CommandEntry& command, const char* what) {
  std::fprintf(stderr, "command %.*s failed: %s\n", static_cast<int>(command.name.size()), command.name.data(), what);
  if (command.reject == Reject::kCommandError) return services::error_local_operation_failed(std::string(command.abnormal_end));
  return command.abnormal_end;
}

// Runs the handler and answers the call with what it returns; an exception that escapes the handler ends
// only this call.
void run_and_answer(const CommandEntry& command, App& app, shell::Call& call) {
  // Both a returned result and a caught exception flow into one CommandResult, so the answer is
  // sent from one place.
  CommandResult result = [&]() -> CommandResult {
    try {
      return command.handler(app, call);
    } catch (const std::exception& error) {
      return std::unexpected(abnormal_end(command, error.what()));
    } catch (...) {
      return std::unexpected(abnormal_end(command, "unknown exception"));
    }
  }();
  if (result) {
    call.responder.resolve(*result);
  } else {
    call.responder.reject(result.error().to_json());
  }
}

bool run(const CommandEntry& command, App& app, shell::Call& call) {
  // UI-thread commands, and every command when the app has no run time, run and answer before this
  // returns.
  if (command.run == RunClass::kUiThread || app.runtime == nullptr) {
    run_and_answer(command, app, call);
    return true;
  }
  // The task owns the call from here; its handle is not kept.
  auto task = [&app, command, task_call = std::move(call)]() mutable { run_and_answer(command, app, task_call); };
  if (command.run == RunClass::kAsync) {
    app.runtime->spawn(std::move(task));
  } else if (command.lane.empty()) {
    app.runtime->spawn_blocking(std::move(task));
  } else {
    app.runtime->spawn_in_lane(command.lane, std::move(task));
  }
  // Once a command is found the call is taken, so the result is true on every path.
  return true;
}

}  // namespace

nlohmann::ordered_json Rejection::to_json() const {
  // A text rejection becomes a plain JSON string, and a CommandError becomes its own JSON object.
  if (const auto* message = std::get_if<std::string>(&value_)) return *message;
  return std::get<services::CommandError>(value_).to_json();
}

std::span<const CommandEntry> launcher_commands() { return command_table(); }

bool dispatch_command(std::span<const CommandEntry> table, App& app, shell::Call& call) {
  const CommandEntry* command = find_linear(table, call.name);
  return command != nullptr && run(*command, app, call);
}

bool dispatch_ui_command(App& app, shell::Call& call) {
  // Built on first use over the launcher table and kept for the life of the process.
  static const CommandIndex index(launcher_commands());
  const CommandEntry* command = index.find(call.name);
  if (command == nullptr) return false;
  // While commands are held, the call is moved into the list unanswered, and the return of true
  // tells the bridge it was taken.
  if (app.held_calls) {
    app.held_calls->push_back(std::move(call));
    return true;
  }
  return run(*command, app, call);
}

void hold_commands(App& app) {
  // A list that already exists is kept, so calls held earlier are not dropped.
  if (!app.held_calls) app.held_calls = std::make_unique<std::vector<shell::Call>>();
}

void release_commands(App& app) {
  // Moving the list out clears app.held_calls first, so each call re-dispatched below runs instead
  // of being held again.
  const auto held = std::move(app.held_calls);
  if (!held) return;
  for (auto& call : *held) (void)dispatch_ui_command(app, call);
}

}  // namespace launcher::core
