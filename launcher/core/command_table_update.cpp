#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/update/installer_download.hpp"
#include "launcher/update/installer_start.hpp"
#include "launcher/update/launcher_manifest.hpp"
#include "platform/paths.hpp"

namespace launcher::core {
namespace {

// The "manifest" argument; a manifest that cannot be read is the bridge's argument error, before any check.
std::expected<update::LauncherManifest, std::string> manifest_argument(const shell::CallRequest& call) {
  TRY_ASSIGN(const nlohmann::json value, CommandArgs(call).required<nlohmann::json>("manifest"));
  auto manifest = update::parse_launcher_manifest(value);
  if (!manifest) {
    return std::unexpected(fmt::format("invalid args `manifest` for command `{}`: {}", call.name, manifest.error()));
  }
  return manifest;
}

CommandResult verify_launcher_manifest(App&, shell::CallRequest& call) {
  TRY_ASSIGN(const auto manifest, manifest_argument(call));
  if (auto checked = update::verify_signed_launcher_manifest(manifest); !checked) return std::unexpected(checked.error());
  return nullptr;
}

// Both requests and the file work run in the blocking task this command gets.
CommandResult download_launcher_installer(App& app, shell::CallRequest& call) {
  const CommandArgs args(call);
  update::InstallerDownloadRequest request;
  TRY_ASSIGN(request.authority_base_url, args.required<std::string>("authorityBaseUrl"));
  TRY_ASSIGN(request.access_token, args.required<std::string>("accessToken"));
  TRY_ASSIGN(request.manifest, manifest_argument(call));
  update::InstallerDownloadContext context;
  context.updates_dir = app.native.updates_dir;
  context.http = app.download.http;
  TRY_ASSIGN(const std::string path, update::download_launcher_installer_task(context, request));
  return path;
}

// On success the launcher ends a little later through the shell's exit, past the close guard and without
// telling running applications: the installer waits for this process, and the page's call is answered first.
CommandResult launch_verified_launcher_installer(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto manifest, manifest_argument(call));
  const auto folder = platform::executable_dir();
  TRY(update::start_launcher_installer_task(app.native.updates_dir, manifest, folder.value_or(std::filesystem::path()),
                                            getpid()));
  update::exit_after_installer_start(update::kExitAfterInstallerStart, [shell = app.shell] {
    if (shell != nullptr) shell->exit(0);
  });
  return nullptr;
}

constexpr std::array kCommands = {
    CommandEntry{"verify_launcher_manifest", RunClass::kUiThread, verify_launcher_manifest},
    CommandEntry{"download_launcher_installer", RunClass::kBlocking, download_launcher_installer, Reject::kText,
                 "无法等待 Launcher 安装器下载。"},
    CommandEntry{"launch_verified_launcher_installer", RunClass::kBlocking, launch_verified_launcher_installer,
                 Reject::kText, "无法等待 Launcher 安装器启动。"},
};

}  // namespace

std::span<const CommandEntry> update_commands() { return kCommands; }

}  // namespace launcher::core
