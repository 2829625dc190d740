// GET /v1/launcher/manifest: the signed manifest of the newest launcher for a platform and a channel, or
// none. A bearer token is optional; one that is sent must belong to a live session.
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

constexpr const char* kNotFound = "LAUNCHER_MANIFEST_NOT_FOUND";

// True only when the member exists, is a string and equals `value`; a missing member or one that
// is a number counts as a mismatch, so such a manifest is answered 404.
bool member_is(const nlohmann::ordered_json& manifest, const char* name, const std::string& value) {
  const auto found = manifest.find(name);
  return found != manifest.end() && found->is_string() && found->get<std::string>() == value;
}

void answer_manifest(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  // The token is checked only when an Authorization header is present; check_bearer writes its own
  // refusal, so a failed check just returns.
  if (request.has_header("Authorization") && !check_bearer(s, request, response)) return;
  const std::string platform = request.get_param_value("platform");
  const std::string channel = request.get_param_value("channel");
  if (platform.empty() || channel.empty()) {
    return answer_refusal(s, request, response, 400, "platform and channel are required");
  }
  std::optional<nlohmann::ordered_json> manifest;
  bool not_found = false;
  {
    // Both values are copied under the lock, so the matching and the answer below run without
    // holding the mutex.
    std::lock_guard lock(s.mutex);
    manifest = s.launcher_manifest;
    not_found = s.launcher_manifest_not_found;
  }
  // The not-found mode wins, then any mismatch: a stored manifest with channel "stable" queried
  // with channel=beta gets 404, not 204.
  if (not_found || (manifest && !(member_is(*manifest, "platform", platform) && member_is(*manifest, "channel", channel)))) {
    return answer_refusal(s, request, response, 404, "no launcher manifest for this platform and channel", kNotFound);
  }
  // With no manifest and no not-found mode, the answer is 204 with an empty body.
  if (!manifest) {
    response.status = 204;
    return;
  }
  answer_json(request, response, *manifest);
}

}  // namespace

// Setting a manifest, even std::nullopt, leaves not-found mode, so passing nullopt returns the
// route to 204.
void PlatformSim::set_launcher_manifest(std::optional<nlohmann::ordered_json> manifest) {
  std::lock_guard lock(state_->mutex);
  state_->launcher_manifest = std::move(manifest);
  state_->launcher_manifest_not_found = false;
}

// The stored manifest is dropped, so leaving this mode through set_launcher_manifest needs a
// manifest passed in again.
void PlatformSim::set_launcher_manifest_not_found() {
  std::lock_guard lock(state_->mutex);
  state_->launcher_manifest.reset();
  state_->launcher_manifest_not_found = true;
}

void add_launcher_update_routes(PlatformSim::State& s) {
  s.server.Get(s.options.path_prefix + "/v1/launcher/manifest",
               with_script_and_gate(s, [&s](const auto& request, auto& response) { answer_manifest(s, request, response); }));
}

}  // namespace platform_sim
