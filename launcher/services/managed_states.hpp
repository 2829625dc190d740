// Looking up the shared states a command takes. The App hands them to the commands directly; the states it
// holds by value (NativeSupport, DownloadRuntime) always exist, while a state it holds by pointer may be
// missing when a command runs outside the normal start (tests, a half-finished setup).
#pragma once

#include <fmt/format.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/services/runtime_state.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::services {

// The state, or the bridge's rejection "state `{type}` is not registered for argument `{arg_key}`" when it
// is missing. Runs before any input check of the command.
template <class T>
std::expected<std::reference_wrapper<T>, std::string> resolve_state_arg(const std::shared_ptr<T>& state,
                                                                        std::string_view type_name,
                                                                        std::string_view arg_key) {
  if (!state) return std::unexpected(fmt::format("state `{}` is not registered for argument `{}`", type_name, arg_key));
  return std::ref(*state);
}

inline std::expected<std::reference_wrapper<store::LocalStore>, std::string> resolve_local_store_arg(
    const std::shared_ptr<store::LocalStore>& store) {
  return resolve_state_arg(store, "store::LocalStore", "store");
}

inline std::expected<std::reference_wrapper<RunningGames>, std::string> resolve_running_games_arg(
    const std::shared_ptr<RunningGames>& running_games) {
  return resolve_state_arg(running_games, "RunningGames", "runningGames");
}

}  // namespace launcher::services
