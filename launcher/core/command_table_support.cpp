#include <array>

#include "base/error.hpp"
#include "build_settings.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/settings/log_export.hpp"
#include "launcher/settings/shell_actions.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_manager.hpp"

namespace launcher::core {
namespace {

// Released builds have a single channel and environment; the build id is the version.
constexpr settings::BuildInfo kBuildInfo{kProductName, kVersion, kVersion, "stable", "production"};

// On the blocking pool: the save dialog runs on the UI thread while this waits, then the logs are copied.
CommandResult export_redacted_logs(App& app, shell::CallRequest&) {
  // A dialog that cannot be shown counts as a cancelled one.
  const settings::SavePathPicker pick = [](std::string_view name) -> shell::ChosenPath {
    return shell::choose_save_path_and_wait(std::string(name)).value_or(std::nullopt);
  };
  return settings::export_redacted_logs(app.native.log_dir, kBuildInfo, pick);
}

// On the blocking pool: the file manager answers over D-Bus.
CommandResult reveal_exported_log(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string path, CommandArgs(call).required<std::string>("path"));
  return settings::reveal_exported_log(
      path, [](const auto& file) { return shell::show_in_file_manager(file); }, app.native.log_dir);
}

CommandResult get_launcher_build_info(App&, shell::CallRequest&) { return settings::build_info_json(kBuildInfo); }

// The opening commands wait on the blocking pool for the system's opener to answer, so one that fails is
// reported to the page.
CommandResult open_directory(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string path, CommandArgs(call).required<std::string>("path"));
  return settings::open_directory(path, app.native.log_dir);
}

CommandResult open_in_external_browser(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string url, CommandArgs(call).required<std::string>("url"));
  return settings::open_in_external_browser(url, app.native.log_dir);
}

CommandResult open_official_link(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const std::string url, CommandArgs(call).required<std::string>("url"));
  return settings::open_official_link(url, build_settings::kOfficialLinkOrigins, app.native.log_dir);
}

constexpr std::array kCommands = {
    CommandEntry{"export_redacted_logs", RunClass::kBlocking, export_redacted_logs, Reject::kText,
                 settings::kLogExportWaitFailed},
    CommandEntry{"reveal_exported_log", RunClass::kBlocking, reveal_exported_log},
    CommandEntry{"get_launcher_build_info", RunClass::kUiThread, get_launcher_build_info},
    CommandEntry{"open_download_directory", RunClass::kBlocking, open_directory},
    CommandEntry{"open_local_directory", RunClass::kBlocking, open_directory},
    CommandEntry{"open_in_external_browser", RunClass::kBlocking, open_in_external_browser},
    CommandEntry{"open_official_link", RunClass::kBlocking, open_official_link},
};

}  // namespace

std::span<const CommandEntry> support_commands() { return kCommands; }

}  // namespace launcher::core
