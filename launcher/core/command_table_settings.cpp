/*
 * Binds the device-settings and folder commands. Reads and saves pass app.native to the settings
 * layer on the UI thread; a save parses the settings object first and prefixes any parse error
 * with the argument and command name. The folder picker checks its arguments, opens the dialog and
 * waits for the choice, then hands the chosen path to the settings layer through a FolderPicker
 * that only returns it. Both folder commands run on the blocking pool.
 */
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/settings/device_settings.hpp"
#include "launcher/settings/device_settings_commands.hpp"
#include "launcher/settings/folder_commands.hpp"
#include "launcher/common/path_text.hpp"
#include "shell/dialogs.hpp"

namespace launcher::core {
namespace {

CommandResult get_device_settings(App& app, shell::CallRequest&) { return settings::get_device_settings(app.native); }

CommandResult save_device_settings(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const nlohmann::json value, CommandArgs(call).required<nlohmann::json>("settings"));
  auto record = settings::device_settings_from_json(value);
  // A parse failure is reported in the same `invalid args` form that CommandArgs uses.
  if (!record) {
    return std::unexpected(
        fmt::format("invalid args `settings` for command `save_device_settings`: {}", record.error()));
  }
  return settings::save_device_settings(app.native, *record);
}

// `minimumFreeBytes` is a JSON number; the pages send whole non-negative numbers.
std::expected<std::uint64_t, std::string> read_minimum_free_bytes(const CommandArgs& args) {
  // Read as a double, so the checks below decide integrality: 1.5 fails the floor test and -1 the
  // sign test.
  TRY_ASSIGN(const double number, args.required<double>("minimumFreeBytes"));
  // 1.8e19 lies below the largest uint64 value, so the cast below stays in range; a NaN fails the
  // equality test and is refused too.
  if (number < 0 || number != std::floor(number) || number > 1.8e19) {
    return std::unexpected(
        "invalid args `minimumFreeBytes` for command `select_settings_directory`: expected a non-negative integer");
  }
  return static_cast<std::uint64_t>(number);
}

// On the blocking pool: the dialog runs on the UI thread while this waits for the user's choice.
CommandResult select_settings_directory(App&, shell::CallRequest& call) {
  const CommandArgs args(call);
  TRY_ASSIGN(const std::optional<std::string> initial, args.optional<std::string>("initial"));
  TRY_ASSIGN(const std::uint64_t minimum, read_minimum_free_bytes(args));
  // The dialog would open at the text before the NUL.
  if (initial && common::holds_nul(*initial)) return std::unexpected("目录必须是非根绝对路径。");
  shell::ChosenPath start;
  // An absent initial leaves start default-constructed.
  if (initial) start = std::filesystem::path(*initial);
  auto chosen = shell::choose_folder_and_wait(start);
  // If the wait itself fails, the command rejects with the picker's wait message, the same text
  // its row names for an abnormal end.
  if (!chosen) return std::unexpected(settings::kFolderPickerWaitFailed);
  // The picker ignores its argument and returns the path already chosen, so the settings layer's
  // checks run on the user's choice without opening a second dialog.
  const settings::FolderPicker picked = [&chosen](auto) { return *chosen; };
  return settings::select_settings_directory(initial, minimum, picked);
}

// On the blocking pool: the folder may lie on a mount that does not answer.
CommandResult ensure_install_directory(App&, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string path, CommandArgs(call).required<std::string>("path"));
  return settings::ensure_install_directory(path);
}

// Only the picker row names its own rejection form and abnormal-end message.
constexpr std::array kCommands = {
    CommandEntry{"get_device_settings", RunClass::kUiThread, get_device_settings},
    CommandEntry{"save_device_settings", RunClass::kUiThread, save_device_settings},
    CommandEntry{"select_settings_directory", RunClass::kBlocking, select_settings_directory, Reject::kText,
                 settings::kFolderPickerWaitFailed},
    CommandEntry{"ensure_install_directory", RunClass::kBlocking, ensure_install_directory},
};

}  // namespace

std::span<const CommandEntry> settings_commands() { return kCommands; }

}  // namespace launcher::core
