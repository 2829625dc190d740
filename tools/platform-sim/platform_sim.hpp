// A stand-in for the platform's web services on 127.0.0.1, for tests and `./dev run`: bootstrap, sign-in with
// device-bound sessions (exchange, refresh with token rotation, logout), the catalog, profile, entitlements,
// products and course categories, the release and content descriptions, signed download addresses and an
// asset host with byte ranges, the launcher manifest, all of which can be scripted to fail. Bearer tokens and device proofs are
// checked against the sessions it holds, every request is recorded, CORS preflights are answered and ETag is
// exposed. Route groups live in files of their own (auth_routes.cpp, account_routes.cpp, launcher_routes.cpp,
// launcher_update_routes.cpp, asset_host.cpp); control_api.cpp lets a test in another process steer it over
// "/__sim/".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/inno-standin/installer_payload.hpp"

namespace platform_sim {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A signed-in session: requests carrying its access token must carry proofs of its device's key.
struct Session {
  std::string access_token;
  std::string user_id;
  std::string device_id;
  std::string device_public_key;  // "p256:" + base64url(X) + "." + base64url(Y)
  std::string refresh_token{};    // empty for sessions given by add_session: they cannot be refreshed
  std::int64_t expires_at = 0;    // the access token's end on the simulator's clock; 0: never
  bool revoked = false;           // ended by the platform: its requests answer 401 "SESSION_INVALID"
};

// An account that can sign in with the "krvlogin" provider.
struct Account {
  std::string account_name;  // letters and digits
  std::string password;
  std::string user_id;
  std::string display_name;
  std::string department;
};

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, without the query
  std::string query;  // without "?"
  Headers headers;
  std::string body;
  int status = 0;       // the status answered; 0 while held or when the connection was dropped
  std::string refusal;  // why the simulator refused it, empty when it did not

  std::optional<std::string> header(std::string_view name) const;
};

// An answer given in place of the route's own.
struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
  bool drop_connection = false;  // the head promises the body, then the connection closes without it
  std::chrono::milliseconds delay{0};  // waited before the answer goes out
  // When set, only a request whose JSON body holds the string member `body_member` equal to `body_value`
  // gets this answer (a signing request for one file, say).
  std::string body_member{};
  std::string body_value{};
};

inline ScriptedAnswer scripted(int status, std::string body, std::string content_type = "application/json") {
  ScriptedAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

// What the asset host does to the next GET, ranged or plain (a plain GET answers 200 with the whole file's
// bytes so changed, shortened or lengthened).
enum class AssetFault {
  kExpired401,         // 401, as for an address no longer valid
  kExpired403,         // 403, likewise
  kWrongByte,          // 206 with one byte of the range changed
  kShortBody,          // 206 whose body lacks the range's last byte
  kLongBody,           // 206 whose body has one byte more than the range
  kWholeFile200,       // 200 with the whole file, ignoring the range
  kWrongContentRange,  // 206 with the right bytes and a Content-Range one byte off
  kDropConnection,     // the head and half the body, then the connection is closed
};

class PlatformSim {
 public:
  struct Options {
    int port = 0;             // 0: a free port
    std::string path_prefix;  // "/api" puts every authority route under it; the asset host stays at "/assets"
  };

  explicit PlatformSim(Options options);
  PlatformSim() : PlatformSim(Options{}) {}
  ~PlatformSim();
  PlatformSim(const PlatformSim&) = delete;
  PlatformSim& operator=(const PlatformSim&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" followed by the path prefix: the authority base address.
  std::string base_url() const;
  // "http://127.0.0.1:<port>".
  std::string origin() const;

  void add_session(Session session);
  void add_account(Account account);
  // Ends every session of `user_id` on the platform's side; returns how many were live.
  int revoke_sessions(const std::string& user_id);
  // The lifetime of access tokens issued from now on (900 s unless set).
  void set_session_lifetime(std::chrono::seconds lifetime);
  // The live session whose refresh token is `refresh_token`, if any.
  std::optional<Session> session_by_refresh_token(const std::string& refresh_token) const;

  // The catalog of GET /v1/games: game objects, into which each user's entitlement of the game is embedded
  // (status "none" when the user has none).
  void set_games(nlohmann::ordered_json games);
  // The user's entitlements ({gameId, status, expiresAt?}) for GET /api/me/entitlements and the catalog.
  void set_entitlements(const std::string& user_id, nlohmann::ordered_json entitlements);
  // The products of GET /api/store/products?category=BuyGames.
  void set_products(nlohmann::ordered_json products);
  // The answer of GET /v1/course-categories.
  void set_course_categories(nlohmann::ordered_json categories);

  // The answers of GET /v1/games/{gameId}/resources and /v1/games/{gameId}/content. Every release answer
  // set is also kept in the game's library under its "releaseId".
  void set_release(const std::string& game_id, nlohmann::ordered_json answer);
  // Makes a release of the game's library its current one; false when the library has none of that id.
  bool set_current_release(const std::string& game_id, const std::string& release_id);
  // A release of the game's library that `make` adds (its answer and files) the first time it is made current,
  // so a release with large files costs nothing until it is wanted. Until then it is no base of a patch release.
  void add_release_maker(const std::string& game_id, const std::string& release_id, std::function<void()> make);
  void set_content(const std::string& game_id, nlohmann::ordered_json answer);

  // Files that POST /v1/fss/sign hands addresses for, in each of its request forms.
  void add_release_file(const std::string& game_id, const std::string& release_id, const std::string& resource_id,
                        std::string bytes);
  void add_content_file(const std::string& game_id, const std::string& content_id, const std::string& asset_id,
                        std::string bytes);
  void add_path_file(const std::string& resource_path, std::string bytes);

  // The answer of GET /v1/launcher/manifest?platform=P&channel=C: 204 while none is set (the start; nullopt
  // goes back to it), else `manifest` unchanged to a query that names its platform and channel, and 404 with
  // the code "LAUNCHER_MANIFEST_NOT_FOUND" to another. See launcher_releases.hpp for signed manifests.
  void set_launcher_manifest(std::optional<nlohmann::ordered_json> manifest);
  // 404 with the code "LAUNCHER_MANIFEST_NOT_FOUND" to every query, until a manifest is set.
  void set_launcher_manifest_not_found();

  // The next `times` requests of `method` to `path` (without the prefix) get `answer` instead.
  void script(std::string method, std::string path, ScriptedAnswer answer, int times = 1);
  // The next `times` asset GETs suffer `fault`; faults queue up in order.
  void push_asset_fault(AssetFault fault, int times = 1);
  // Every asset answer waits `delay` before its head, then sends its body in `chunk` bytes with `pause` between.
  void set_asset_pace(std::chrono::milliseconds delay, std::size_t chunk = 0, std::chrono::milliseconds pause = {});
  // The status of an address past its expiry (401 or 403; 403 by default).
  void set_expired_status(int status);
  // Moves the simulator's clock, which decides expiry and the freshness of proofs.
  void advance_clock(std::chrono::seconds by);
  // While held, every request is recorded and then waits; release lets them all go on.
  void hold_answers();
  void release_answers();
  // The same for the asset host alone: authority requests are answered meanwhile.
  void hold_asset_answers();
  void release_asset_answers();
  // The asset GETs that wait for release_asset_answers now (past the hold of every answer).
  std::size_t held_asset_requests() const;
  // Every signed address answers as expired once it has served `uses` asset GETs; nullopt lifts the limit.
  void set_address_uses(std::optional<int> uses);
  // Signed addresses name this origin ("http://127.0.0.1:8080") instead of the simulator's own, so another
  // server can host the files under "/assets/<id>".
  void set_asset_origin(std::string origin);

  // The answer of GET /v1/announcements, sent as it is (an empty array at the start).
  void set_announcements(nlohmann::ordered_json answer);
  // The preferences the user last stored with PUT /api/me/preferences, if any.
  std::optional<nlohmann::ordered_json> preferences(const std::string& user_id) const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // Waits until at least `count` requests have been recorded; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  // The payload and entry program of a release made by add_installable_release (patch releases start
  // from them); nullopt for another release.
  struct Installable {
    inno_standin::InstallerPayload payload;
    std::string entry_executable;
  };
  void keep_installable(const std::string& game_id, const std::string& release_id, Installable installable);
  std::optional<Installable> installable(const std::string& game_id, const std::string& release_id) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// True when `signature` (unpadded base64url of r and s) is a valid P-256 signature of `text` by `public_key`
// ("p256:X.Y"): the check the simulator makes of every device proof.
bool verify_device_signature(std::string_view public_key, std::string_view text, std::string_view signature);

// Puts the demonstration data in place: the accounts of `demo_accounts()`, a catalog of seven games with
// entitlements in every state (in force, expired, hidden, only through a product, a web course), an
// installable release of demo-physics-lab with a manual (its program starts the test application, which
// plays its demonstration over the launch connection), one of demo-optics-lab whose installer exits with
// code 2, one game's content, products, course categories and the older platform's catalog file.
void load_demo_catalog(PlatformSim& sim);

// Adds the demonstration materials of the pages: the physics lab's content with a video (playable when
// GStreamer can make one at start), its poster, a picture and a one-page manual of one solid colour.
void add_demo_materials(PlatformSim& sim);

// A valid one-page PDF filled with the colour `rgb` ("0.1 0.5 0.3", components from 0 to 1).
std::string one_colour_pdf(const std::string& rgb);

// Announcements in both of the platform's shapes, one of them expired: the demonstration list.
nlohmann::ordered_json demo_announcements();

// The demonstration accounts, which `platform-sim --demo` prints at start.
std::vector<Account> demo_accounts();

// A release description answer whose installer is `installer` (with piece hashes of `piece_size`), with the
// files registered for signing. For tests and the demonstration catalog.
nlohmann::ordered_json add_release(PlatformSim& sim, const std::string& game_id, const std::string& release_id,
                                   const std::string& version, const std::string& installer, std::size_t piece_size);

// A release that the launcher can install: its installer is the stand-in setup program carrying `payload`
// (pieces of `piece_size`), its files.json lists every payload file, and its installation names the
// payload's AppId, Inno Setup and `entry_executable`. The release becomes the game's current one and its
// files are registered for signing. For tests and the demonstration catalog.
nlohmann::ordered_json add_installable_release(PlatformSim& sim, const std::string& game_id,
                                               const std::string& release_id,
                                               const inno_standin::InstallerPayload& payload,
                                               const std::string& entry_executable,
                                               std::size_t piece_size = 1 << 20);

// What a direct patch gets wrong on purpose, for the tests of the launcher's checks.
enum class PatchFault {
  kNone,
  kWrongFormat,             // its format is not "hdiffpatch-wd-v5"
  kWrongToVersion,          // its toVersion is not the release's applicationVersion
  kOtherBase,               // made from other files than its base-files list describes: the tool refuses it
  kOutputDiffers,           // builds a version that differs from the release's installed-files list
  kProducesUninstallerLog,  // the release's files (and so the patch's output) include "unins000.dat"
};

// One direct patch of a release: from the version of `from_release_id` (a release of the same game made by
// add_installable_release or add_patch_release) to the release's own.
struct PatchOffer {
  std::string from_release_id;
  PatchFault fault = PatchFault::kNone;
};

// A release that the launcher can install (as add_installable_release) and that offers a direct patch for
// each of `offers`: format "hdiffpatch-wd-v5", toolVersion "5.1.1", the patch made with the folder-patch
// library from the base release's files to `payload`'s, and its base-files list (that release's
// files.json). The installed-files list has the id "files-installed", each base-files list
// "files-base-<fromVersion>", each patch "patch-from-<fromVersion>". The release becomes current.
nlohmann::ordered_json add_patch_release(PlatformSim& sim, const std::string& game_id, const std::string& release_id,
                                         inno_standin::InstallerPayload payload, const std::string& entry_executable,
                                         std::span<const PatchOffer> offers, std::size_t piece_size = 1 << 20);

// The next version of `payload`: version `version`, every file but the entry program (`entry_executable`)
// changed in a few bytes, the entry program the same program with a second line "# version <version>" in
// place of an earlier one (a script's only; other programs stay as they are), and a new file; with
// `large_asset`, the new file is random bytes, 3 MiB or four times the stand-in installer program, which
// makes any patch to it more than 60 % of the installer.
inno_standin::InstallerPayload next_version(const inno_standin::InstallerPayload& payload, const std::string& version,
                                            const std::string& entry_executable, bool large_asset = false);

}  // namespace platform_sim
