#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "base/sha256.hpp"
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// Answers can be held at the gate, so the pool must outlast many waiting requests.
constexpr std::size_t kServerThreads = 64;

// std::equal with both ranges returns false when the lengths differ, so a name matches only in
// full.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// An empty prefix is allowed. Otherwise, the prefix must begin with '/', must not end with '/',
// and may hold only letters, digits, '/', '_' and '-'. For example, "/api/v2" passes, while
// "/api/" and "api" are refused.
void check_prefix(const std::string& prefix) {
  if (prefix.empty()) return;
  const bool safe = prefix.front() == '/' && prefix.back() != '/' &&
                    prefix.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/_-") ==
                        std::string::npos;
  if (!safe) throw std::invalid_argument("path prefix must be \"/\" and letters, digits, \"_\" or \"-\"");
}

// Records the request as it arrives (its body and status follow once it is answered) and adds the CORS
// headers every answer carries.
httplib::Server::HandlerResponse on_arrival(PlatformSim::State& s, const httplib::Request& request,
                                            httplib::Response& response) {
  // The control API steers the simulator; its own requests would only clutter the record.
  if (request.target.starts_with("/__sim/")) return httplib::Server::HandlerResponse::Unhandled;
  // The query is kept apart from the path, so requests_to matches on the bare path.
  RecordedRequest record;
  record.method = request.method;
  const auto question = request.target.find('?');
  record.path = request.target.substr(0, question);
  if (question != std::string::npos) record.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    // The server library files the peer's addresses among the headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    record.headers.emplace_back(name, value);
  }
  {
    std::lock_guard lock(s.mutex);
    // A request's address identifies it only while it is being handled; on_answered erases the
    // entry once an answer exists.
    s.in_flight[&request] = s.requests.size();
    s.requests.push_back(std::move(record));
  }
  // Wakes wait_for_requests, which counts arrivals, not answers.
  s.changed.notify_all();
  const std::string origin = request.get_header_value("Origin");
  // Echoes the caller's origin, or "*" when there is none, and lets scripts read the ETag header.
  response.set_header("Access-Control-Allow-Origin", origin.empty() ? "*" : origin);
  response.set_header("Access-Control-Expose-Headers", "ETag");
  // The answer depends on the Origin header, so caches must key on it.
  if (!origin.empty()) response.set_header("Vary", "Origin");
  // Unhandled lets routing continue to the real routes.
  return httplib::Server::HandlerResponse::Unhandled;
}

// Requests that on_arrival did not record, or that clear_requests dropped, have no entry and are
// skipped. The stored index stays valid because requests only grows until it is cleared together
// with in_flight.
void on_answered(PlatformSim::State& s, const httplib::Request& request, const httplib::Response& response) {
  std::lock_guard lock(s.mutex);
  const auto found = s.in_flight.find(&request);
  if (found == s.in_flight.end()) return;
  auto& record = s.requests[found->second];
  record.status = response.status;
  record.body = request.body;
  s.in_flight.erase(found);
}

// Answers every OPTIONS request with 204, allows every method, and grants exactly the headers
// asked for, or a default list when none are named. Browsers may cache this for 600 seconds.
void answer_preflight(const httplib::Request& request, httplib::Response& response) {
  response.status = 204;
  response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  const std::string asked = request.get_header_value("Access-Control-Request-Headers");
  response.set_header("Access-Control-Allow-Headers",
                      asked.empty() ? "Authorization, Content-Type, If-Match, If-None-Match, X-Device-Timestamp, X-Device-Signature"
                                    : asked);
  response.set_header("Access-Control-Max-Age", "600");
}

// Scripts are keyed by "METHOD path", with the path after the prefix is removed. The first
// matching script in queue order is taken and erased, so a script queued three times answers three
// requests.
std::optional<ScriptedAnswer> take_script(PlatformSim::State& s, const httplib::Request& request) {
  const auto path = s.route_path(request);
  // A path outside the prefix can never receive a script.
  if (!path) return std::nullopt;
  const std::string key = request.method + " " + *path;
  const auto matches_body = [&request](const ScriptedAnswer& answer) {
    // A script with no body member matches any body. Otherwise, the body must be a JSON object
    // whose member is a string equal to body_value. Parsing without exceptions turns a malformed
    // body into a non-object, so it does not match.
    if (answer.body_member.empty()) return true;
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return false;
    const auto member = body.find(answer.body_member);
    return member != body.end() && member->is_string() && member->get<std::string>() == answer.body_value;
  };
  std::lock_guard lock(s.mutex);
  const auto found = std::find_if(s.scripts.begin(), s.scripts.end(),
                                  [&](const auto& entry) { return entry.first == key && matches_body(entry.second); });
  if (found == s.scripts.end()) return std::nullopt;
  ScriptedAnswer answer = found->second;
  s.scripts.erase(found);
  return answer;
}

void give_scripted(const ScriptedAnswer& scripted, httplib::Response& response) {
  // The delay sleeps on the server thread that handles this request.
  if (scripted.delay.count() > 0) std::this_thread::sleep_for(scripted.delay);
  response.status = scripted.status;
  for (const auto& [name, value] : scripted.headers) response.set_header(name, value);
  // The response is given one byte at least, because an empty promised body would need no bytes,
  // and the dropped connection would not show.
  if (!scripted.drop_connection) return response.set_content(scripted.body, scripted.content_type);
  // The head promises the body; the connection then closes without it.
  response.set_content_provider(std::max<std::size_t>(scripted.body.size(), 1), scripted.content_type,
                                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
}

}  // namespace

// Header names are compared without regard to case, and the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equal_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

// Simulated time is real time plus the total offset added by advance_clock.
std::int64_t PlatformSim::State::now() const {
  const auto real = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::lock_guard lock(mutex);
  return (real + clock_offset).count();
}

// Paths under /assets/ bypass the prefix. Other paths must start with the prefix, followed by '/'
// or the end of the path. With prefix "/api", "/api/v1/x" gives "/v1/x", "/api" gives "", and
// "/apix" gives nothing.
std::optional<std::string> PlatformSim::State::route_path(const httplib::Request& request) const {
  std::string path = request.target.substr(0, request.target.find('?'));
  const auto& prefix = options.path_prefix;
  if (path.starts_with("/assets/")) return path;
  if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) return std::nullopt;
  return path.substr(prefix.size());
}

// Stores the reason only while the request is still in flight.
void PlatformSim::State::refuse(const httplib::Request& request, std::string why) {
  std::lock_guard lock(mutex);
  if (const auto found = in_flight.find(&request); found != in_flight.end()) requests[found->second].refusal = std::move(why);
}

// The address signature hashes the simulator's random key, the file id and the expiry, joined by
// newlines. An address made by one simulator therefore does not verify in another, and changing
// the expiry breaks the signature.
std::string PlatformSim::State::sign_address(const std::string& file_id, std::int64_t expires) const {
  return base::sha256_hex(url_key + "\n" + file_id + "\n" + std::to_string(expires));
}

void answer_json(const httplib::Request& request, httplib::Response& response, const nlohmann::ordered_json& value,
                 int status) {
  const std::string body = value.dump();
  // The ETag is the first 32 hex characters of the body's hash, in quotes. It is set on every
  // answer, including the 304.
  const std::string tag = '"' + base::sha256_hex(body).substr(0, 32) + '"';
  response.set_header("ETag", tag);
  // Only a GET that would succeed with 200 may turn into a bodiless 304.
  if (request.method == "GET" && status == 200 && request.get_header_value("If-None-Match") == tag) {
    response.status = 304;
    return;
  }
  response.status = status;
  response.set_content(body, "application/json");
}

void answer_refusal(PlatformSim::State& state, const httplib::Request& request, httplib::Response& response, int status,
                    const std::string& detail, const std::string& code) {
  // The record gets "code: detail", or just the detail when there is no code. The body carries the
  // same parts separately.
  state.refuse(request, code.empty() ? detail : code + ": " + detail);
  response.status = status;
  nlohmann::ordered_json body{{"detail", detail}};
  if (!code.empty()) body["code"] = code;
  response.set_content(body.dump(), "application/json");
}

// Each random byte becomes two hex characters, so 16 bytes give a 32-character string.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  return base::to_hex(raw);
}

// Formats the seconds as UTC in the form YYYY-MM-DDTHH:MM:SSZ.
std::string iso_time(std::int64_t unix_seconds) {
  const std::time_t time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Every route built with this wrapper blocks while answers are held, until release_answers clears
// the hold and notifies. After that, a queued script takes the place of the route's own answer.
httplib::Server::Handler with_script_and_gate(PlatformSim::State& s, httplib::Server::Handler inner) {
  return [&s, inner = std::move(inner)](const httplib::Request& request, httplib::Response& response) {
    {
      std::unique_lock lock(s.mutex);
      s.changed.wait(lock, [&s] { return !s.held; });
    }
    // Byte ranges are answered by the asset host itself, byte for byte, so that its faults reach the client
    // unchanged; the server library would otherwise cut every answer, refusals included, to the range asked.
    const_cast<httplib::Request&>(request).ranges.clear();
    if (auto scripted = take_script(s, request)) return give_scripted(*scripted, response);
    inner(request, response);
  };
}

// The prefix is checked before any state is built, so a bad prefix throws early. The address key
// comes from 32 fresh random bytes written as 64 hex characters.
PlatformSim::PlatformSim(Options options) : state_(std::make_unique<State>()) {
  check_prefix(options.path_prefix);
  State& s = *state_;
  s.owner = this;
  s.options = std::move(options);
  unsigned char key[32];
  if (RAND_bytes(key, sizeof key) != 1) throw std::runtime_error("no random bytes");
  s.url_key = base::to_hex(key);

  s.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // An answer's head and body are separate writes: without this, on a connection the client keeps, the body
  // waits for the client's delayed acknowledgement of the head (tens of milliseconds), as no real server has it.
  s.server.set_tcp_nodelay(true);
  // Runs before routing for every request, including OPTIONS and control calls.
  s.server.set_pre_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    return on_arrival(s, request, response);
  });
  // After the route and before the answer is written, so a client that has its answer always finds the
  // request's body and status recorded.
  s.server.set_post_routing_handler([&s](const httplib::Request& request, httplib::Response& response) {
    on_answered(s, request, response);
  });
  // Every path gets the preflight answer for OPTIONS.
  s.server.Options(".*", answer_preflight);
  // Routes are matched in the order they are added, so the catch-all patterns must come after all
  // of these.
  add_control_api(s);
  add_installation_control(s);
  add_patch_control(s);
  add_auth_routes(s);
  add_account_routes(s);
  add_news_routes(s);
  add_launcher_routes(s);
  add_launcher_update_routes(s);
  add_asset_host(s);
  // Last, so that only a path no route takes reaches them: scripted answers, else 404.
  const auto not_found = with_script_and_gate(s, [&s](const httplib::Request& request, httplib::Response& response) {
    answer_refusal(s, request, response, 404, "not found");
  });
  // Wrapping the fallback means that paths no route handles still honour holds and scripted
  // answers.
  s.server.Get(".*", not_found).Post(".*", not_found).Put(".*", not_found).Patch(".*", not_found).Delete(".*", not_found);

  // The server library listens with a queue of 5 connections: when more clients connect at once than its
  // accepting thread takes in (a page that starts many downloads together), the kernel drops their
  // handshakes, and each of them waits a whole second for TCP to send it again, as no real server has it.
  // Listening again on the same socket lengthens the queue.
  int listener = -1;
  // The callback runs on the listening socket while it is bound, recording that socket's
  // descriptor for the second listen call.
  s.server.set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  // Port 0 asks for any free port. A fixed port that cannot be bound yields -1, which makes the
  // check below throw.
  s.port = s.options.port == 0 ? s.server.bind_to_any_port("127.0.0.1")
                               : (s.server.bind_to_port("127.0.0.1", s.options.port) ? s.options.port : -1);
  // The default options are restored so the callback no longer touches the captured descriptor.
  s.server.set_socket_options(httplib::default_socket_options);
  if (s.port <= 0 || ::listen(listener, SOMAXCONN) != 0) {
    throw std::runtime_error("the simulator cannot listen on 127.0.0.1");
  }
  // The server thread refers to State, which state_ owns, so it stays valid until the destructor
  // joins the thread.
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() does nothing to a server whose loop has not begun, and that loop would then never end.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Both holds are lifted first, because handlers blocked on changed would otherwise keep stop and
// join waiting forever.
PlatformSim::~PlatformSim() {
  release_answers();
  release_asset_answers();
  state_->server.stop();
  state_->thread.join();
}

int PlatformSim::port() const { return state_->port; }
std::string PlatformSim::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
// The origin plus the path prefix; with an empty prefix, it equals origin().
std::string PlatformSim::base_url() const { return origin() + state_->options.path_prefix; }

// Sessions are keyed by access token, and a second session with the same token replaces the first.
void PlatformSim::add_session(Session session) {
  std::lock_guard lock(state_->mutex);
  state_->sessions[session.access_token] = std::move(session);
}

void PlatformSim::add_account(Account account) {
  std::lock_guard lock(state_->mutex);
  state_->accounts[account.account_name] = std::move(account);
}

// Counts only sessions that this call revokes; sessions already revoked are not counted again.
int PlatformSim::revoke_sessions(const std::string& user_id) {
  std::lock_guard lock(state_->mutex);
  int revoked = 0;
  for (auto& [token, session] : state_->sessions) {
    if (session.user_id != user_id || session.revoked) continue;
    session.revoked = true;
    ++revoked;
  }
  return revoked;
}

void PlatformSim::set_session_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(state_->mutex);
  state_->session_lifetime = lifetime;
}

// An empty refresh token never matches, and revoked sessions are skipped.
std::optional<Session> PlatformSim::session_by_refresh_token(const std::string& refresh_token) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [token, session] : state_->sessions) {
    if (!refresh_token.empty() && session.refresh_token == refresh_token && !session.revoked) return session;
  }
  return std::nullopt;
}

void PlatformSim::set_games(nlohmann::ordered_json games) {
  std::lock_guard lock(state_->mutex);
  state_->games = std::move(games);
}

void PlatformSim::set_entitlements(const std::string& user_id, nlohmann::ordered_json entitlements) {
  std::lock_guard lock(state_->mutex);
  state_->entitlements[user_id] = std::move(entitlements);
}

void PlatformSim::set_products(nlohmann::ordered_json products) {
  std::lock_guard lock(state_->mutex);
  state_->products = std::move(products);
}

void PlatformSim::set_course_categories(nlohmann::ordered_json categories) {
  std::lock_guard lock(state_->mutex);
  state_->course_categories = std::move(categories);
}

void PlatformSim::set_release(const std::string& game_id, nlohmann::ordered_json answer) {
  std::lock_guard lock(state_->mutex);
  // A release with a string releaseId is also kept in the library, so set_current_release can
  // switch back to it later. The library gets a copy before the answer is moved into the current
  // release.
  if (const auto id = answer.find("releaseId"); id != answer.end() && id->is_string()) {
    state_->release_library[game_id][id->get<std::string>()] = answer;
  }
  state_->releases[game_id] = std::move(answer);
}

// The maker builds its release only when the release is first made current; a second maker for the
// same release replaces the first.
void PlatformSim::add_release_maker(const std::string& game_id, const std::string& release_id,
                                    std::function<void()> make) {
  std::lock_guard lock(state_->mutex);
  state_->release_makers[game_id][release_id] = std::move(make);
}

// Runs the release's maker at most once, since it is taken out and erased under the mutex. The
// maker then runs with the mutex released, because it may call methods that lock it. Returns false
// when neither the game nor the release is in the library.
bool PlatformSim::set_current_release(const std::string& game_id, const std::string& release_id) {
  {
    // A second caller waits here until the release is made.
    std::lock_guard making(state_->making);
    std::function<void()> make;
    {
      std::lock_guard lock(state_->mutex);
      if (auto game = state_->release_makers.find(game_id); game != state_->release_makers.end()) {
        if (auto maker = game->second.find(release_id); maker != game->second.end()) {
          make = std::move(maker->second);
          game->second.erase(maker);
        }
      }
    }
    if (make) make();
  }
  std::lock_guard lock(state_->mutex);
  const auto library = state_->release_library.find(game_id);
  if (library == state_->release_library.end()) return false;
  const auto release = library->second.find(release_id);
  if (release == library->second.end()) return false;
  state_->releases[game_id] = release->second;
  return true;
}

void PlatformSim::set_content(const std::string& game_id, nlohmann::ordered_json answer) {
  std::lock_guard lock(state_->mutex);
  state_->contents[game_id] = std::move(answer);
}

namespace {
// Each key keeps its file id: a new key gets 'f' followed by the map size after insertion, so the
// first file is f1 and the second f2. Adding bytes again under an existing key replaces the entry,
// keeping the id. The kind prefix and newline separators keep release, content and path keys
// apart.
void add_file(PlatformSim::State& s, const std::string& key, std::string bytes) {
  std::string etag = '"' + base::sha256_hex(bytes) + '"';
  auto file = std::make_shared<const FileEntry>(FileEntry{std::move(bytes), std::move(etag)});
  std::lock_guard lock(s.mutex);
  auto& id = s.file_ids[key];
  // The id is empty only when operator[] has just created the entry.
  if (id.empty()) id = 'f' + std::to_string(s.file_ids.size());
  s.files[id] = std::move(file);
}
}  // namespace

void PlatformSim::add_release_file(const std::string& game_id, const std::string& release_id,
                                   const std::string& resource_id, std::string bytes) {
  add_file(*state_, "release\n" + game_id + "\n" + release_id + "\n" + resource_id, std::move(bytes));
}

void PlatformSim::add_content_file(const std::string& game_id, const std::string& content_id,
                                   const std::string& asset_id, std::string bytes) {
  add_file(*state_, "content\n" + game_id + "\n" + content_id + "\n" + asset_id, std::move(bytes));
}

void PlatformSim::add_path_file(const std::string& resource_path, std::string bytes) {
  add_file(*state_, "path\n" + resource_path, std::move(bytes));
}

// Appends one copy per use, so a times value of zero or less queues nothing.
void PlatformSim::script(std::string method, std::string path, ScriptedAnswer answer, int times) {
  std::lock_guard lock(state_->mutex);
  for (int i = 0; i < times; ++i) state_->scripts.emplace_back(method + " " + path, answer);
}

void PlatformSim::push_asset_fault(AssetFault fault, int times) {
  std::lock_guard lock(state_->mutex);
  for (int i = 0; i < times; ++i) state_->asset_faults.push_back(fault);
}

void PlatformSim::set_asset_pace(std::chrono::milliseconds delay, std::size_t chunk, std::chrono::milliseconds pause) {
  std::lock_guard lock(state_->mutex);
  state_->asset_delay = delay;
  state_->asset_chunk = chunk;
  state_->asset_pause = pause;
}

void PlatformSim::set_expired_status(int status) {
  std::lock_guard lock(state_->mutex);
  state_->expired_status = status;
}

void PlatformSim::advance_clock(std::chrono::seconds by) {
  std::lock_guard lock(state_->mutex);
  state_->clock_offset += by;
}

void PlatformSim::hold_answers() {
  std::lock_guard lock(state_->mutex);
  state_->held = true;
}

// Notifies after unlocking, so woken handlers can take the mutex at once.
void PlatformSim::release_answers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->held = false;
  }
  state_->changed.notify_all();
}

void PlatformSim::hold_asset_answers() {
  std::lock_guard lock(state_->mutex);
  state_->assets_held = true;
}

// Reports zero whenever asset answers are not held, whatever the waiting count holds.
std::size_t PlatformSim::held_asset_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->assets_held ? state_->assets_waiting : 0;
}

void PlatformSim::release_asset_answers() {
  {
    std::lock_guard lock(state_->mutex);
    state_->assets_held = false;
  }
  state_->changed.notify_all();
}

void PlatformSim::set_address_uses(std::optional<int> uses) {
  std::lock_guard lock(state_->mutex);
  state_->address_uses = uses;
}

void PlatformSim::set_asset_origin(std::string origin) {
  std::lock_guard lock(state_->mutex);
  state_->asset_origin = std::move(origin);
}

// Returns a copy, so callers can read it without holding the lock.
std::vector<RecordedRequest> PlatformSim::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Matches the bare path, prefix included and query excluded.
std::vector<RecordedRequest> PlatformSim::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  for (auto& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

// in_flight is cleared with the records, because its indices would otherwise point into the new
// records.
void PlatformSim::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
  state_->in_flight.clear();
}

// Returns true once at least count requests have arrived; returns false if the timeout passes
// first.
bool PlatformSim::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace platform_sim
