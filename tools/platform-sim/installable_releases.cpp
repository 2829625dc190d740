// Releases the launcher can install (built with the stand-in setup program), and the control calls that
// the installation's tests use from another process:
//   POST /__sim/sessions          {accessToken, userId, deviceId, devicePublicKey}: a signed-in session
//   POST /__sim/releases/current  {gameId, releaseId}: makes a release of the game's library current
#include "base/sha256.hpp"
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// Only an "installer" entry is marked required; the files manifest is listed as optional.
nlohmann::ordered_json artifact(const std::string& id, const std::string& type, const std::string& path,
                                const std::string& bytes) {
  return {{"resourceId", id}, {"type", type}, {"relativePath", path}, {"size", bytes.size()},
          {"sha256", base::sha256_hex(bytes)}, {"required", type == "installer"}};
}

void answer(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// The body as a JSON object whose `names` are all texts, or nullopt after answering 400.
std::optional<nlohmann::json> texts_body(const httplib::Request& request, httplib::Response& response,
                                         std::initializer_list<const char*> names) {
  // Requests that do not come from a local tool get 403 before their body is even parsed.
  if (!from_local_tool(request)) {
    answer(response, 403, {{"detail", "the control API serves local tools only"}});
    return std::nullopt;
  }
  // With exceptions turned off, bad JSON parses to a discarded value, which is not an object and
  // so ends in 400.
  auto body = nlohmann::json::parse(request.body, nullptr, false);
  bool complete = body.is_object();
  // Every name must be present and hold a string; for example, a numeric userId fails the check.
  for (const char* name : names) complete = complete && body.contains(name) && body[name].is_string();
  if (!complete) {
    std::string list;
    // Builds a message such as "gameId, releaseId are required texts".
    for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
    answer(response, 400, {{"detail", list + " are required texts"}});
    return std::nullopt;
  }
  return body;
}

}  // namespace

nlohmann::ordered_json add_installable_release(PlatformSim& sim, const std::string& game_id,
                                               const std::string& release_id,
                                               const inno_standin::InstallerPayload& payload,
                                               const std::string& entry_executable, std::size_t piece_size) {
  // Builds the installer from the payload; a failure throws, so a catalog that is loading stops
  // with that message.
  auto installer = inno_standin::installer_bytes(payload);
  if (!installer) throw std::runtime_error(installer.error().message);
  const std::string files_json = inno_standin::files_json(payload);
  auto setup = artifact("installer", "installer", "setup.exe", *installer);
  setup["pieceSize"] = piece_size;
  setup["pieces"] = nlohmann::ordered_json::array();
  // Hashes each `piece_size` slice, with the last one possibly shorter: a 2.5 MiB installer in 1
  // MiB pieces gives three hashes. An empty installer gives no pieces.
  for (std::size_t at = 0; at < installer->size(); at += piece_size) {
    setup["pieces"].push_back(base::sha256_hex(std::string_view(*installer).substr(at, piece_size)));
  }
  // The stored file keys equal the `resourceId` values of the two artifacts in the description
  // below.
  sim.add_release_file(game_id, release_id, "installer", *installer);
  sim.add_release_file(game_id, release_id, "installed-files", files_json);
  nlohmann::ordered_json answer = {
      {"gameId", game_id},
      {"releaseId", release_id},
      {"release",
       {{"applicationVersion", payload.version},
        {"releaseNotes", ""},
        {"update", {{"required", false}, {"allowLaunchWhileUpdateAvailable", true}}},
        {"installation",
         {{"installerType", "inno-setup"}, {"innoAppId", payload.app_id}, {"entryExecutable", entry_executable}}},
        {"installedFiles", artifact("installed-files", "files-manifest", "files.json", files_json)},
        {"resources", nlohmann::ordered_json::array({setup})},
        {"patches", nlohmann::ordered_json::array()}}}};
  sim.set_release(game_id, answer);
  // The payload and entry executable are recorded along with the release once its description is
  // set.
  sim.keep_installable(game_id, release_id, {payload, entry_executable});
  return answer;
}

void add_installation_control(PlatformSim::State& s) {
  // The handler captures the state by reference, so the state must outlive the server.
  s.server.Post("/__sim/sessions", [&s](const httplib::Request& request, httplib::Response& response) {
    const auto body = texts_body(request, response, {"accessToken", "userId", "deviceId", "devicePublicKey"});
    if (!body) return;
    const std::string key = (*body)["devicePublicKey"];
    // The key is checked before the session is added, so a bad key gets 400 and leaves the session
    // table unchanged.
    if (!valid_device_public_key(key)) return answer(response, 400, {{"detail", "devicePublicKey is not a P-256 key"}});
    s.owner->add_session({(*body)["accessToken"], (*body)["userId"], (*body)["deviceId"], key});
    response.status = 204;
  });
  s.server.Post("/__sim/releases/current", [&s](const httplib::Request& request, httplib::Response& response) {
    const auto body = texts_body(request, response, {"gameId", "releaseId"});
    if (!body) return;
    // A false result from `set_current_release` means the game's library has no such release,
    // which is answered with 404.
    if (!s.owner->set_current_release((*body)["gameId"], (*body)["releaseId"])) {
      return answer(response, 404, {{"detail", "the game's library has no such release"}});
    }
    response.status = 204;
  });
}

}  // namespace platform_sim
