/*
 * Bridge commands for the device settings page. Each handler reads its arguments through
 * CommandArgs and answers an argument error at once; otherwise it hands the work to the settings
 * module and answers with that result. Choosing a settings folder is registered as async and waits
 * for the folder dialog on the blocking pool, so the caller's responder moves into that task.
 */
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/settings/device_settings.hpp"
#include "launcher/settings/device_settings_commands.hpp"
#include "launcher/settings/folder_commands.hpp"
#include "shell/dialogs.hpp"

namespace launcher::core {
namespace {

void get_device_settings(App& app, shell::Call& call) {
  answer(call.responder, settings::get_device_settings(app.native));
}

void save_device_settings(App& app, shell::Call& call) {
  const CommandArgs args(call);
  auto value = args.required<nlohmann::json>("settings");
  if (!value) return answer(call.responder, std::unexpected(value.error()));
  // The value is taken as plain JSON first and checked as a settings record second, so a record of
  // the wrong shape, such as a numeric `language`, gets this command's own prefix.
  auto record = settings::device_settings_from_json(*value);
  if (!record) {
    return answer(call.responder,
                  std::unexpected(fmt::format("invalid args `settings` for command `save_device_settings`: {}",
                                              record.error())));
  }
  answer(call.responder, settings::save_device_settings(app.native, *record));
}

// `minimumFreeBytes` is a JSON number; the pages send whole non-negative numbers.
std::expected<std::uint64_t, std::string> read_minimum_free_bytes(const CommandArgs& args) {
  auto number = args.required<double>("minimumFreeBytes");
  if (!number) return std::unexpected(number.error());
  // Rejects negatives, fractions and anything above 1.8e19, which is below the largest
  // std::uint64_t (about 1.84e19), so the cast below is defined. NaN fails the floor comparison
  // and infinity fails the bound. For example, 1.5 fails as a fraction and 1024.0 passes as 1024.
  if (*number < 0 || *number != std::floor(*number) || *number > 1.8e19) {
    return std::unexpected(
        "invalid args `minimumFreeBytes` for command `select_settings_directory`: expected a non-negative integer");
  }
  return static_cast<std::uint64_t>(*number);
}

void select_settings_directory(App& app, shell::Call& call) {
  const CommandArgs args(call);
  auto initial = args.optional<std::string>("initial");
  if (!initial) return answer(call.responder, std::unexpected(initial.error()));
  auto minimum = read_minimum_free_bytes(args);
  if (!minimum) return answer(call.responder, std::unexpected(minimum.error()));
  // The dialog wait blocks, so it runs on the pool. The lambda keeps its own copies of the checked
  // arguments and takes the responder, because the call is left behind once this handler returns.
  run_blocking(app, [initial = *initial, minimum = *minimum, responder = std::move(call.responder)]() mutable {
    shell::ChosenPath start;
    if (initial) start = std::filesystem::path(*initial);
    auto chosen = shell::choose_folder_and_wait(start);
    if (!chosen) return responder.reject(std::string(settings::kFolderPickerWaitFailed));
    // The folder is already chosen, so the picker given to the settings module ignores its
    // argument and returns that same result.
    const settings::FolderPicker picked = [&chosen](auto) { return *chosen; };
    answer(responder, settings::select_settings_directory(initial, minimum, picked));
  });
}

void ensure_install_directory(App&, shell::Call& call) {
  const CommandArgs args(call);
  auto path = args.required<std::string>("path");
  if (!path) return answer(call.responder, std::unexpected(path.error()));
  answer(call.responder, settings::ensure_install_directory(*path));
}

constexpr std::array kCommands = {
    CommandSpec{"get_device_settings", RunOn::kUiThread, get_device_settings},
    CommandSpec{"save_device_settings", RunOn::kUiThread, save_device_settings},
    CommandSpec{"select_settings_directory", RunOn::kAsync, select_settings_directory},
    CommandSpec{"ensure_install_directory", RunOn::kUiThread, ensure_install_directory},
};

}  // namespace

std::span<const CommandSpec> settings_commands() { return kCommands; }

}  // namespace launcher::core
