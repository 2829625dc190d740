/*
 * Binds the four installation commands to the shell's call table. Each handler first checks the
 * shared store, running-games and registry states, then reads its arguments from the call by name,
 * and passes a filled argument record with an installation context to the matching routine in the
 * installation layer. Reading stops at the first missing or mistyped value through TRY_ASSIGN, so
 * later arguments are never read. Every row runs on the blocking pool, rejects as a command error
 * and names its own abnormal-end message, and installation_commands exposes the rows as a span
 * over static storage.
 */
#include <array>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/uninstall.hpp"
#include "launcher/installation/update.hpp"
#include "launcher/services/managed_states.hpp"

namespace launcher::core {
namespace {

namespace inst = launcher::installation;

// The shared states first, as the bridge resolves them before it reads any argument.
std::expected<inst::InstallationContext, std::string> installation_context(const App& app) {
  // Each TRY returns the resolver's error at once, so a missing store is reported before a missing
  // running-games state or registry.
  TRY(services::resolve_local_store_arg(app.store));
  TRY(services::resolve_running_games_arg(app.running_games));
  // The registry has no resolver here; a null pointer becomes a rejection naming the state and the
  // argument, checked only after both resolvers passed.
  if (!app.registry) return std::unexpected(std::string("state `Registry` is not registered for argument `registry`"));
  // The context is built only once all three states are known to be present.
  return installation_context_of(app);
}

CommandResult install_downloaded_package(App& app, shell::CallRequest& call) {
  // The states are checked before any argument, so a call with no states and bad arguments reports
  // the state.
  TRY_ASSIGN(const auto context, installation_context(app));
  const CommandArgs args(call);
  inst::InstallArgs install;
  TRY_ASSIGN(install.authority_base_url, args.required<std::string>("authorityBaseUrl"));
  TRY_ASSIGN(install.access_token, args.required<std::string>("accessToken"));
  TRY_ASSIGN(install.device_id, args.required<std::string>("deviceId"));
  TRY_ASSIGN(install.user_id, args.required<std::string>("userId"));
  TRY_ASSIGN(install.game_id, args.required<std::string>("gameId"));
  TRY_ASSIGN(install.task_id, args.required<std::string>("taskId"));
  // Only the target directory may be absent, which leaves the field empty; a value of the wrong
  // type still rejects the call.
  TRY_ASSIGN(install.target_install_directory, args.optional<std::string>("targetInstallDirectory"));
  return inst::install_downloaded_package(context, install);
}

CommandResult uninstall_installed_game(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto context, installation_context(app));
  TRY_ASSIGN(const auto game_id, CommandArgs(call).required<std::string>("gameId"));
  return inst::uninstall_installed_game(context, game_id);
}

CommandResult apply_installed_update(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto context, installation_context(app));
  const CommandArgs args(call);
  inst::UpdateArgs update;
  TRY_ASSIGN(update.authority_base_url, args.required<std::string>("authorityBaseUrl"));
  TRY_ASSIGN(update.access_token, args.required<std::string>("accessToken"));
  TRY_ASSIGN(update.device_id, args.required<std::string>("deviceId"));
  TRY_ASSIGN(update.user_id, args.required<std::string>("userId"));
  TRY_ASSIGN(update.game_id, args.required<std::string>("gameId"));
  // Unlike install, the update takes no optional argument: all six are required.
  TRY_ASSIGN(update.patch_resource_id, args.required<std::string>("patchResourceId"));
  return inst::apply_installed_update(context, update);
}

CommandResult rollback_installed_update(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto context, installation_context(app));
  TRY_ASSIGN(const auto game_id, CommandArgs(call).required<std::string>("gameId"));
  return inst::rollback_installed_update(context, game_id);
}

// All four wait for an installer, an uninstaller, the patch tool or a whole-folder hash without a time limit,
// so they hold a thread of the blocking pool, never a worker of the run time; their platform requests are
// made on that thread too.
constexpr auto kCE = Reject::kCommandError;
// Each row holds the command name, run class, handler, rejection form and abnormal-end message;
// the installation test finds these rows by name through launcher_commands.
constexpr std::array kCommands = {
    CommandEntry{"install_downloaded_package", RunClass::kBlocking, install_downloaded_package, kCE,
                 inst::kCannotWaitForInstaller},
    CommandEntry{"uninstall_installed_game", RunClass::kBlocking, uninstall_installed_game, kCE,
                 inst::kCannotWaitForUninstaller},
    CommandEntry{"apply_installed_update", RunClass::kBlocking, apply_installed_update, kCE,
                 inst::kCannotWaitForUpdate},
    CommandEntry{"rollback_installed_update", RunClass::kBlocking, rollback_installed_update, kCE,
                 inst::kCannotWaitForRollback},
};

}  // namespace

// The span views the constexpr array, so it stays valid for the whole run.
std::span<const CommandEntry> installation_commands() { return kCommands; }

}  // namespace launcher::core
