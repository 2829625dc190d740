// Routes every page command by its exact name to the code that carries it out.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "launcher/core/app.hpp"
#include "shell/call.hpp"

namespace launcher::core {

enum class RunOn {
  kUiThread,  // carried out to the end before the dispatcher returns
  kAsync,     // moved into a task of the async run time; the dispatcher returns at once (the task may in
              // turn hand its blocking work to the blocking pool)
};

struct CommandSpec {
  std::string_view name;
  RunOn run;
  // Reads the arguments, does the work and answers the call's responder (or hands it on).
  void (*handler)(App& app, shell::Call& call);
};

// The launcher's commands. A command that is not built is simply absent.
std::span<const CommandSpec> launcher_commands();

// Takes the call when its name is one of launcher_commands() by exact, case-sensitive equality and returns
// true; returns false and leaves the call untouched otherwise (the bridge then rejects it with
// "Command {} not found"). Keys of the arguments that are not arguments of the command, such as the names
// of shared states, are never read.
bool dispatch_ui_command(App& app, shell::Call& call);

// Hands an asynchronous command's blocking work to the run time's blocking pool; without a run time (a
// launcher without a window system, in tests) runs it at once.
void run_blocking(App& app, std::move_only_function<void()> work);

// dispatch_ui_command() over another table, for tests.
bool dispatch_command(std::span<const CommandSpec> table, App& app, shell::Call& call);

}  // namespace launcher::core
