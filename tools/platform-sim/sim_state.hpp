// The simulator's shared state and the helpers its route groups use; not part of its interface.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {

// Served as it was added: a request takes a reference to it, never a copy of its bytes, so a large file's many
// piece requests do not each copy and hash the whole file.
struct FileEntry {
  std::string bytes;
  std::string etag;  // the bytes' SHA-256, quoted
};

struct PlatformSim::State {
  PlatformSim* owner = nullptr;
  Options options;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string url_key;  // signs the asset addresses this simulator hands out

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> requests;
  std::map<const httplib::Request*, std::size_t> in_flight;
  std::map<std::string, Session> sessions;  // by access token
  std::map<std::string, Account> accounts;  // by account name
  std::chrono::seconds session_lifetime{900};
  nlohmann::ordered_json games = nlohmann::ordered_json::array();
  std::map<std::string, nlohmann::ordered_json> entitlements;  // by user id
  nlohmann::ordered_json products = nlohmann::ordered_json::array();
  nlohmann::ordered_json course_categories = nlohmann::ordered_json::object();
  std::map<std::string, std::string> profile_names;  // display names changed through PATCH /api/me, by user id
  std::map<std::string, nlohmann::ordered_json> releases;  // the current release of each game
  std::map<std::string, std::map<std::string, nlohmann::ordered_json>> release_library;  // game → release id → answer
  std::map<std::string, nlohmann::ordered_json> contents;
  std::map<std::string, std::string> file_ids;  // "release\n<game>\n<release>\n<resource>" and the like → id
  std::map<std::string, std::shared_ptr<const FileEntry>> files;  // by id
  std::deque<std::pair<std::string, ScriptedAnswer>> scripts;  // "<METHOD> <path>" → answer
  std::deque<AssetFault> asset_faults;
  std::chrono::milliseconds asset_delay{0};
  std::size_t asset_chunk = 0;
  std::chrono::milliseconds asset_pause{0};
  int expired_status = 403;
  std::chrono::seconds clock_offset{0};
  bool held = false;
  bool assets_held = false;
  std::size_t assets_waiting = 0;  // asset GETs waiting while assets_held
  std::optional<int> address_uses;
  std::map<std::string, int> uses_by_address;  // by the address's serial
  std::uint64_t issued = 0;                     // signed addresses handed out so far
  std::string asset_origin;  // empty: the simulator's own
  std::optional<nlohmann::ordered_json> launcher_manifest;  // none: 204
  bool launcher_manifest_not_found = false;
  std::map<std::string, std::map<std::string, Installable>> installables;  // game → release id → payload
  std::map<std::string, std::map<std::string, std::function<void()>>> release_makers;  // game → release id
  std::mutex making;  // held while a release maker runs, which takes `mutex` itself
  nlohmann::ordered_json announcements = nlohmann::ordered_json::array();  // the answer of GET /v1/announcements
  std::map<std::string, nlohmann::ordered_json> preferences;               // by user id

  std::int64_t now() const;  // the simulator's clock in Unix seconds; takes `mutex`
  // The request's path (as sent) without the prefix, or nullopt when it lies outside the prefix.
  std::optional<std::string> route_path(const httplib::Request& request) const;
  // Sets the refusal of the request being answered; the recorded status follows when the answer is sent.
  void refuse(const httplib::Request& request, std::string why);
  std::string sign_address(const std::string& file_id, std::int64_t expires) const;
};

// Writes `value` as the JSON answer with an ETag; a GET whose If-None-Match names that tag gets 304.
void answer_json(const httplib::Request& request, httplib::Response& response, const nlohmann::ordered_json& value,
                 int status = 200);
// A refusal as the platform words it: {"detail": text}, with "code" when one is given.
void answer_refusal(PlatformSim::State& state, const httplib::Request& request, httplib::Response& response,
                    int status, const std::string& detail, const std::string& code = "");

// Random bytes as lower-case hexadecimal, `bytes` of them.
std::string random_hex(std::size_t bytes);
// A time on the simulator's clock as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso_time(std::int64_t unix_seconds);

// True when a proof made at `seconds` is close enough to the simulator's clock.
bool proof_time_fresh(PlatformSim::State& state, std::int64_t seconds);
// True when `text` is a device public key text ("p256:X.Y") of a point on P-256.
bool valid_device_public_key(std::string_view text);

// Checks the bearer token: known, not revoked, not expired. Returns the session, or nullopt after answering
// the refusal itself.
std::optional<Session> check_bearer(PlatformSim::State& state, const httplib::Request& request,
                                    httplib::Response& response);

// Checks the bearer token (known, not revoked, not expired) and the device proof of a request whose signed
// path is `signed_path` followed by the request's query as sent. Returns the session, or nullopt after
// answering the refusal itself.
std::optional<Session> check_device_request(PlatformSim::State& state, const httplib::Request& request,
                                            httplib::Response& response, std::string_view signed_path);

// Wraps a route's handler: the request waits while answers are held, and a scripted answer for it wins.
httplib::Server::Handler with_script_and_gate(PlatformSim::State& state, httplib::Server::Handler inner);

void add_launcher_routes(PlatformSim::State& state);
void add_launcher_update_routes(PlatformSim::State& state);
void add_asset_host(PlatformSim::State& state);
void add_auth_routes(PlatformSim::State& state);
void add_account_routes(PlatformSim::State& state);
void add_news_routes(PlatformSim::State& state);
// True for a request of a local tool: from the loopback address and without an Origin header (no web page).
bool from_local_tool(const httplib::Request& request);
void add_control_api(PlatformSim::State& state);
void add_installation_control(PlatformSim::State& state);
void add_patch_control(PlatformSim::State& state);
// The JSON form of a recorded request, as the control API lists it.
nlohmann::ordered_json recorded_json(const RecordedRequest& request);

}  // namespace platform_sim
