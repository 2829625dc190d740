// Routes every page command by its exact name to the code that carries it out, on the thread its row
// names, and answers the call with what that code returns.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "launcher/core/app.hpp"
#include "launcher/services/command_error.hpp"
#include "shell/call.hpp"

namespace launcher::core {

// What a command's call rejects with: a message text, or a CommandError ({code, message}) for the commands
// that report their own failures that way.
class Rejection {
 public:
  Rejection(std::string message) : value_(std::move(message)) {}
  Rejection(std::string_view message) : value_(std::string(message)) {}
  Rejection(const char* message) : value_(std::string(message)) {}
  Rejection(services::CommandError error) : value_(std::move(error)) {}

  // The JSON value the page's promise rejects with.
  nlohmann::ordered_json to_json() const;
  const std::variant<std::string, services::CommandError>& value() const { return value_; }
  bool operator==(const Rejection&) const = default;

 private:
  std::variant<std::string, services::CommandError> value_;
};

// A command's answer: its result (objects keep the order of their members; null for commands without a
// value), or its rejection.
using CommandResult = std::expected<nlohmann::ordered_json, Rejection>;

// Reads the call's arguments, does the work and returns the answer. The dispatcher sends the answer, so
// every call is answered exactly once.
using CommandHandler = CommandResult (*)(App& app, shell::CallRequest& call);

// Where a command runs.
enum class RunClass {
  kUiThread,  // carried out to the end before the dispatcher returns: window operations and quick reads
  kAsync,     // a task on the run time's workers: waits on the network or on the UI thread
  kBlocking,  // a task on the run time's blocking pool: disk walks, whole-file hashes, free space of
              // mounts, dialogs, D-Bus, child processes
};

// How a command reports its own failures: as a message text, or as a CommandError (argument errors are
// message texts for every command).
enum class Reject { kText, kCommandError };

// What a command rejects with when it ends abnormally (an exception escaped it) and it names no message
// of its own for that.
inline constexpr std::string_view kCommandFailedMessage = "命令执行失败。";

struct CommandEntry {
  std::string_view name;
  RunClass run;
  CommandHandler handler;
  Reject reject = Reject::kText;
  // The message of an abnormal end; a kCommandError command rejects with it as LOCAL_OPERATION_FAILED.
  std::string_view abnormal_end = kCommandFailedMessage;
  // Blocking commands of one lane run one at a time, in the order the pages sent them; empty for none.
  std::string_view lane = {};
};

// The launcher's commands. A command that is not built is simply absent.
std::span<const CommandEntry> launcher_commands();

// Takes the call when its name is one of launcher_commands() by exact, case-sensitive equality and returns
// true; returns false and leaves the call untouched otherwise (the bridge then rejects it with
// "Command {} not found"). Keys of the arguments that are not arguments of the command, such as the names
// of shared states, are never read. Without a run time (a launcher without a window system, in tests)
// every command runs before the dispatcher returns.
bool dispatch_ui_command(App& app, shell::Call& call);

// From hold_commands() on, dispatch_ui_command() keeps every command it takes, unanswered; release_commands()
// runs the kept ones in the order they came and lets the next ones run at once. Setup holds them while the
// database opens. UI thread.
void hold_commands(App& app);
void release_commands(App& app);

// dispatch_ui_command() over another table, for tests.
bool dispatch_command(std::span<const CommandEntry> table, App& app, shell::Call& call);

}  // namespace launcher::core
