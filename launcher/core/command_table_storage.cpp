#include <array>

#include <fmt/format.h>

#include "base/error.hpp"
#include "launcher/core/cached_materials.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/command_table.hpp"
#include "launcher/services/managed_states.hpp"
#include "launcher/settings/caches.hpp"
#include "launcher/settings/drives.hpp"
#include "launcher/settings/shell_actions.hpp"

namespace launcher::core {
namespace {

// Every command here reads the free space of mounts, walks folders or hashes whole files, so all of them
// run on the blocking pool: a slow disk or a mount that does not answer never holds up the window.

CommandResult get_disk_storage_info(App& app, shell::CallRequest&) { return settings::get_disk_storage_info(app.native); }

CommandResult get_system_drives(App& app, shell::CallRequest&) { return settings::get_system_drives(app.native); }

// The folder walks never hold the database lock.
CommandResult get_installed_applications_storage(App& app, shell::CallRequest&) {
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  return settings::get_installed_applications_storage(store.get());
}

CommandResult get_cache_stats(App& app, shell::CallRequest&) { return settings::get_cache_stats(app.native); }

CommandResult clear_cache_categories(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto categories, CommandArgs(call).required<std::vector<std::string>>("categories"));
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  return settings::clear_cache_categories(app.native, store.get(), categories);
}

// The five arguments of the cached-material commands; a scope other than "release" or "content" is an
// argument error.
std::expected<CachedResourceRequest, std::string> read_cached_resource(const shell::CallRequest& call) {
  const CommandArgs args(call);
  CachedResourceRequest request;
  for (auto [key, field] : {std::pair{"userId", &request.user_id}, std::pair{"gameId", &request.game_id},
                            std::pair{"releaseId", &request.release_id}, std::pair{"resourceId", &request.resource_id},
                            std::pair{"scope", &request.scope}}) {
    TRY_ASSIGN(*field, args.required<std::string>(key));
  }
  if (request.scope != "release" && request.scope != "content") {
    return std::unexpected(fmt::format("invalid args `scope` for command `{}`: unknown variant `{}`, expected "
                                       "`release` or `content`",
                                       call.name, request.scope));
  }
  return request;
}

CommandResult get_cached_resource_token(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto request, read_cached_resource(call));
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  return issue_cached_resource_token(store.get(), app.download, request);
}

CommandResult open_cached_manual(App& app, shell::CallRequest& call) {
  TRY_ASSIGN(const auto request, read_cached_resource(call));
  TRY_ASSIGN(auto store, services::resolve_local_store_arg(app.store));
  return open_manual_file(store.get(), app.download, request, [&log_dir = app.native.log_dir](const std::string& path) {
    return settings::open_with_system(path, log_dir).has_value();
  });
}

// Statistics and clearing take turns in one lane, so statistics asked for after a clearing count what
// the clearing left.
constexpr std::string_view kCachesLane = "caches";

constexpr std::array kCommands = {
    CommandEntry{"get_cached_resource_token", RunClass::kBlocking, get_cached_resource_token, Reject::kCommandError},
    CommandEntry{"open_cached_manual", RunClass::kBlocking, open_cached_manual, Reject::kCommandError},
    CommandEntry{"get_cache_stats", RunClass::kBlocking, get_cache_stats, Reject::kText, kCommandFailedMessage,
                 kCachesLane},
    CommandEntry{"clear_cache_categories", RunClass::kBlocking, clear_cache_categories, Reject::kText,
                 kCommandFailedMessage, kCachesLane},
    CommandEntry{"get_disk_storage_info", RunClass::kBlocking, get_disk_storage_info},
    CommandEntry{"get_system_drives", RunClass::kBlocking, get_system_drives},
    CommandEntry{"get_installed_applications_storage", RunClass::kBlocking, get_installed_applications_storage,
                 Reject::kText, settings::kInstalledStorageWaitFailed},
};

}  // namespace

std::span<const CommandEntry> storage_commands() { return kCommands; }

}  // namespace launcher::core
