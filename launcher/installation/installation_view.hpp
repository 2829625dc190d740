// What the pages see of an installation: the installation view, and the installation-state event that tells
// every page when an installation appears, changes or goes.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/download_engine/download_events.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::installation {

inline constexpr std::string_view kInstallationStateEvent = "installation-state";
inline constexpr std::string_view kCannotPublishInstallationState = "无法发布安装状态。";

struct InstallationView {
  std::string game_id;
  std::string release_id;
  std::string installed_version;
  std::int64_t verified_at = 0;
  bool rollback_available = false;  // rollback data of a direct patch lie in the work area

  bool operator==(const InstallationView&) const = default;
};

// The record's view; rollback_available reads the disk (rollback_data_present).
InstallationView build_installation_view(const services::InstallationRecord& record);

// {gameId, releaseId, installedVersion, verifiedAt, rollbackAvailable}, in this order.
nlohmann::ordered_json serialize_installation_view(const InstallationView& view);

// Sends installation-state {gameId, installation: the view, or null once the game has none}; fails with the
// sink's reason.
std::expected<void, std::string> emit_installation_state(const download_engine::EventSink& sink,
                                                         std::string_view game_id,
                                                         const std::optional<InstallationView>& view);

// Sends installation-state with the game's installation as now recorded, once an operation that a start
// found unfinished has been acted on; nothing when the record cannot be read.
void emit_recorded_installation_state(store::LocalStore& store, const download_engine::EventSink& sink,
                                      std::string_view game_id);

}  // namespace launcher::installation
