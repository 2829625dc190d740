/*
 * Bridge commands for the support page: exporting redacted logs through a save dialog, revealing
 * the exported file, reporting build info, and opening folders and links. The build info is fixed
 * at compile time and shared by the export and the info command. Log export is the only async
 * command; it runs on the blocking pool with its own copy of the log directory and answers through
 * the moved responder.
 */
#include <array>

#include "build_settings.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/core/configuration.hpp"
#include "launcher/settings/log_export.hpp"
#include "launcher/settings/shell_actions.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_manager.hpp"

namespace launcher::core {
namespace {

// Released builds have a single channel and environment; the build id is the version.
constexpr settings::BuildInfo kBuildInfo{kProductName, kVersion, kVersion, "stable", "production"};

void export_redacted_logs(App& app, shell::Call& call) {
  run_blocking(app, [log_dir = app.native.log_dir, responder = std::move(call.responder)]() mutable {
    // A dialog that cannot be shown counts as a cancelled one.
    const settings::SavePathPicker pick = [](std::string_view name) -> shell::ChosenPath {
      // value_or turns a failed dialog wait into no path, which is the same value a cancel gives.
      return shell::choose_save_path_and_wait(std::string(name)).value_or(std::nullopt);
    };
    // No exception may leave a pool thread; one that ends the export early is reported as a lost task.
    try {
      answer(responder, settings::export_redacted_logs(log_dir, kBuildInfo, pick));
    } catch (...) {
      // Whatever was thrown, the page gets the module's fixed wait-failed text, not the
      // exception's.
      responder.reject(std::string(settings::kLogExportWaitFailed));
    }
  });
}

void reveal_exported_log(App&, shell::Call& call) {
  auto path = CommandArgs(call).required<std::string>("path");
  if (!path) return answer(call.responder, std::unexpected(path.error()));
  // The file-manager call is passed in as a function, so the settings module decides whether and
  // when to call it.
  answer(call.responder,
         settings::reveal_exported_log(*path, [](const auto& file) { return shell::show_in_file_manager(file); }));
}

void get_launcher_build_info(App&, shell::Call& call) {
  answer(call.responder, settings::build_info_json(kBuildInfo));
}

void open_directory(App&, shell::Call& call) {
  auto path = CommandArgs(call).required<std::string>("path");
  if (!path) return answer(call.responder, std::unexpected(path.error()));
  // This handler serves both `open_download_directory` and `open_local_directory`. The page
  // supplies the path, so the two names behave the same.
  answer(call.responder, settings::open_directory(*path));
}

void open_in_external_browser(App&, shell::Call& call) {
  auto url = CommandArgs(call).required<std::string>("url");
  if (!url) return answer(call.responder, std::unexpected(url.error()));
  answer(call.responder, settings::open_in_external_browser(*url));
}

void open_official_link(App&, shell::Call& call) {
  auto url = CommandArgs(call).required<std::string>("url");
  if (!url) return answer(call.responder, std::unexpected(url.error()));
  // The settings module receives the build's list of official link origins along with the link.
  answer(call.responder, settings::open_official_link(*url, build_settings::kOfficialLinkOrigins));
}

constexpr std::array kCommands = {
    CommandSpec{"export_redacted_logs", RunOn::kAsync, export_redacted_logs},
    CommandSpec{"reveal_exported_log", RunOn::kUiThread, reveal_exported_log},
    CommandSpec{"get_launcher_build_info", RunOn::kUiThread, get_launcher_build_info},
    CommandSpec{"open_download_directory", RunOn::kUiThread, open_directory},
    CommandSpec{"open_local_directory", RunOn::kUiThread, open_directory},
    CommandSpec{"open_in_external_browser", RunOn::kUiThread, open_in_external_browser},
    CommandSpec{"open_official_link", RunOn::kUiThread, open_official_link},
};

}  // namespace

std::span<const CommandSpec> support_commands() { return kCommands; }

}  // namespace launcher::core
