/*
 * Turns a stored installation record into the view the pages get and sends it as the
 * installation-state event, with null in place of the view when the game has no record.
 */
#include "launcher/installation/installation_view.hpp"

#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/work_area.hpp"

namespace launcher::installation {

InstallationView build_installation_view(const services::InstallationRecord& record) {
  return {record.game_id, record.release_id, record.installed_version, record.verified_at,
          rollback_data_present(record)};
}

nlohmann::ordered_json serialize_installation_view(const InstallationView& view) {
  nlohmann::ordered_json json;
  json["gameId"] = view.game_id;
  json["releaseId"] = view.release_id;
  json["installedVersion"] = view.installed_version;
  json["verifiedAt"] = view.verified_at;
  json["rollbackAvailable"] = view.rollback_available;
  return json;
}

std::expected<void, std::string> emit_installation_state(const download_engine::EventSink& sink,
                                                         std::string_view game_id,
                                                         const std::optional<InstallationView>& view) {
  // With no sink there is no one to tell, which counts as success.
  if (!sink) return {};
  nlohmann::ordered_json payload;
  payload["gameId"] = std::string(game_id);
  payload["installation"] = view ? serialize_installation_view(*view) : nlohmann::ordered_json(nullptr);
  return sink(std::string(kInstallationStateEvent), payload);
}

void emit_recorded_installation_state(store::LocalStore& store, const download_engine::EventSink& sink,
                                      std::string_view game_id) {
  auto record = load_installation_record(store, game_id);
  // A record that cannot be read sends nothing, while a game without a record sends null as its
  // installation; the sink's result is dropped.
  if (!record) return;
  std::optional<InstallationView> view;
  if (*record) view = build_installation_view(**record);
  (void)emit_installation_state(sink, game_id, view);
}

}  // namespace launcher::installation
