/*
 * Bridge commands for the storage page: disk and drive details, cache statistics and clearing, the
 * size walk over installed applications, and access to cached materials. Commands that use the
 * local store resolve it first and reject if that fails. The cached-material commands share one
 * reader for their five string arguments and its scope check. Only the installed-applications walk
 * is registered as async, and it moves its responder into a blocking-pool task.
 */
#include <array>

#include <fmt/format.h>

#include "launcher/core/cached_materials.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/services/managed_states.hpp"
#include "launcher/settings/caches.hpp"
#include "launcher/settings/drives.hpp"
#include "platform/process.hpp"

namespace launcher::core {
namespace {

void get_disk_storage_info(App& app, shell::Call& call) {
  answer(call.responder, settings::get_disk_storage_info(app.native));
}

void get_system_drives(App& app, shell::Call& call) { answer(call.responder, settings::get_system_drives(app.native)); }

void get_installed_applications_storage(App& app, shell::Call& call) {
  // Resolving the store here rejects at once, on the calling thread, when no local store is
  // available, before any pool task is queued.
  auto store = services::resolve_local_store_arg(app.store);
  if (!store) return call.responder.reject(store.error());
  // The folder walks can take long; they run on the blocking pool and never hold the database lock.
  run_blocking(app, [store = app.store, responder = std::move(call.responder)]() mutable {
    answer(responder, settings::get_installed_applications_storage(*store));
  });
}

void get_cache_stats(App& app, shell::Call& call) { answer(call.responder, settings::get_cache_stats(app.native)); }

void clear_cache_categories(App& app, shell::Call& call) {
  auto categories = CommandArgs(call).required<std::vector<std::string>>("categories");
  // `categories` must be a list of strings. A missing or mistyped list rejects before the store is
  // resolved.
  if (!categories) return call.responder.reject(categories.error());
  auto store = services::resolve_local_store_arg(app.store);
  if (!store) return call.responder.reject(store.error());
  answer(call.responder, settings::clear_cache_categories(app.native, store->get(), *categories));
}

// The five arguments of the cached-material commands; a scope other than "release" or "content" is an
// argument error.
std::expected<CachedResourceRequest, std::string> read_cached_resource(const shell::Call& call) {
  const CommandArgs args(call);
  CachedResourceRequest request;
  // Each pair ties an argument name to the field it fills. The first missing or non-string
  // argument returns its error at once, so if both `gameId` and `scope` are missing, only the
  // `gameId` error is reported.
  for (auto [key, field] : {std::pair{"userId", &request.user_id}, std::pair{"gameId", &request.game_id},
                            std::pair{"releaseId", &request.release_id}, std::pair{"resourceId", &request.resource_id},
                            std::pair{"scope", &request.scope}}) {
    auto value = args.required<std::string>(key);
    if (!value) return std::unexpected(value.error());
    *field = std::move(*value);
  }
  // The scope is checked only after all five strings are read. The message names whichever command
  // called, for example `open_cached_manual` with the unknown scope echoed back.
  if (request.scope != "release" && request.scope != "content") {
    return std::unexpected(fmt::format("invalid args `scope` for command `{}`: unknown variant `{}`, expected "
                                       "`release` or `content`",
                                       call.name, request.scope));
  }
  return request;
}

void get_cached_resource_token(App& app, shell::Call& call) {
  auto request = read_cached_resource(call);
  if (!request) return call.responder.reject(request.error());
  auto store = services::resolve_local_store_arg(app.store);
  if (!store) return call.responder.reject(store.error());
  answer(call.responder, issue_cached_resource_token(store->get(), app.download, *request));
}

void open_cached_manual(App& app, shell::Call& call) {
  auto request = read_cached_resource(call);
  if (!request) return call.responder.reject(request.error());
  auto store = services::resolve_local_store_arg(app.store);
  if (!store) return call.responder.reject(store.error());
  // The opener hands the path to `xdg-open` as a detached process. It reports success as soon as
  // the process starts, not when the file is shown.
  answer(call.responder, open_manual_file(store->get(), app.download, *request, [](const std::string& path) {
           return platform::spawn_detached({"xdg-open", path}).has_value();
         }));
}

constexpr std::array kCommands = {
    CommandSpec{"get_cached_resource_token", RunOn::kUiThread, get_cached_resource_token},
    CommandSpec{"open_cached_manual", RunOn::kUiThread, open_cached_manual},
    CommandSpec{"get_cache_stats", RunOn::kUiThread, get_cache_stats},
    CommandSpec{"clear_cache_categories", RunOn::kUiThread, clear_cache_categories},
    CommandSpec{"get_disk_storage_info", RunOn::kUiThread, get_disk_storage_info},
    CommandSpec{"get_system_drives", RunOn::kUiThread, get_system_drives},
    CommandSpec{"get_installed_applications_storage", RunOn::kAsync, get_installed_applications_storage},
};

}  // namespace

std::span<const CommandSpec> storage_commands() { return kCommands; }

}  // namespace launcher::core
