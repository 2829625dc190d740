// The control API under "/__sim/", through which a test or a check in another process steers the simulator:
//   GET    /__sim/requests[?path=P]   the recorded requests (optionally only those to path P)
//   DELETE /__sim/requests            forgets them
//   POST   /__sim/script              {method, path, status?, body?, contentType?, headers?, drop?, delayMs?, times?,
//                                      matchBody?: {member: text}} (only requests whose JSON body holds it)
//   POST   /__sim/clock               {advanceSeconds}; GET answers {now}
//   POST   /__sim/sessions/revoke     {userId} or {accountName}: answers {revoked}
//   POST   /__sim/sessions/lifetime   {seconds}: the lifetime of access tokens issued from then on
//   POST   /__sim/hold, /__sim/release     {assets?: true} for the asset host alone
// It answers only peers on the loopback address and never a request that a web page sent (one with an Origin
// header), so pages the simulator serves to cannot steer it.
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {

// Loopback is recognised by the text of the peer address, either an IPv4 address starting with
// "127." or "::1". A browser marks its requests with an Origin header.
bool from_local_tool(const httplib::Request& request) {
  const bool loopback = request.remote_addr.starts_with("127.") || request.remote_addr == "::1";
  return loopback && !request.has_header("Origin");
}

namespace {

// Sends `body` as JSON with the given status.
void answer(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void bad_request(httplib::Response& response, const std::string& why) { answer(response, 400, {{"detail", why}}); }

using ControlHandler = void (*)(PlatformSim& sim, PlatformSim::State& s, const nlohmann::json& body,
                                const httplib::Request& request, httplib::Response& response);

// With no "path" parameter, every recorded request is listed; otherwise only those that
// requests_to selects for that path.
void list_requests(PlatformSim& sim, PlatformSim::State&, const nlohmann::json&, const httplib::Request& request,
                   httplib::Response& response) {
  const std::string path = request.get_param_value("path");
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& recorded : path.empty() ? sim.requests() : sim.requests_to(path)) list.push_back(recorded_json(recorded));
  answer(response, 200, list);
}

void clear_requests(PlatformSim& sim, PlatformSim::State&, const nlohmann::json&, const httplib::Request&,
                    httplib::Response& response) {
  sim.clear_requests();
  response.status = 204;
}

// Only the method and path are required. The other members fall back to status 200, no body,
// content type application/json, no delay and one use.
void add_script(PlatformSim& sim, PlatformSim::State&, const nlohmann::json& body, const httplib::Request&,
                httplib::Response& response) {
  if (!body.contains("method") || !body["method"].is_string() || !body.contains("path") || !body["path"].is_string()) {
    return bad_request(response, "method and path are required texts");
  }
  ScriptedAnswer scripted;
  scripted.status = body.value("status", 200);
  if (const auto found = body.find("body"); found != body.end()) {
    // A body that is not text is sent as its JSON dump, so {"body": {"a": 1}} answers with
    // {"a":1}.
    scripted.body = found->is_string() ? found->get<std::string>() : found->dump();
  }
  scripted.content_type = body.value("contentType", std::string("application/json"));
  if (const auto headers = body.find("headers"); headers != body.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // Header values that are not text are skipped without an error.
      if (value.is_string()) scripted.headers.emplace_back(name, value.get<std::string>());
    }
  }
  scripted.drop_connection = body.value("drop", false);
  if (const auto match = body.find("matchBody"); match != body.end()) {
    // matchBody must hold exactly one member whose value is text, for example {"kind": "x"}.
    if (!match->is_object() || match->size() != 1 || !match->begin().value().is_string()) {
      return bad_request(response, "matchBody must hold one member with a text");
    }
    scripted.body_member = match->begin().key();
    scripted.body_value = match->begin().value().get<std::string>();
  }
  scripted.delay = std::chrono::milliseconds(body.value("delayMs", 0));
  const int times = body.value("times", 1);
  // The ranges are checked only after everything has been read, so a bad status, times or delay
  // leaves no script in place.
  if (scripted.status < 100 || scripted.status > 599 || times < 1 || scripted.delay.count() < 0) {
    return bad_request(response, "status must be 100 to 599, times at least 1, delayMs not negative");
  }
  sim.script(body["method"].get<std::string>(), body["path"].get<std::string>(), std::move(scripted), times);
  response.status = 204;
}

// GET and POST share this handler. A POST first advances the clock, then both answer the current
// time.
void clock(PlatformSim& sim, PlatformSim::State& s, const nlohmann::json& body, const httplib::Request& request,
           httplib::Response& response) {
  if (request.method == "POST") {
    const auto by = body.find("advanceSeconds");
    if (by == body.end() || !by->is_number_integer()) return bad_request(response, "advanceSeconds must be a whole number");
    // Any whole number is accepted, negative ones included.
    sim.advance_clock(std::chrono::seconds(by->get<std::int64_t>()));
  }
  answer(response, 200, {{"now", s.now()}});
}

// A userId takes precedence. An accountName is resolved under the lock, and an unknown name ends
// in the same 400 as no name at all.
void revoke(PlatformSim& sim, PlatformSim::State& s, const nlohmann::json& body, const httplib::Request&,
            httplib::Response& response) {
  std::string user_id = body.value("userId", std::string());
  if (const std::string name = body.value("accountName", std::string()); user_id.empty() && !name.empty()) {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.accounts.find(name); found != s.accounts.end()) user_id = found->second.user_id;
  }
  if (user_id.empty()) return bad_request(response, "userId or a known accountName is required");
  // The answer carries whatever revoke_sessions returns for that user.
  answer(response, 200, {{"revoked", sim.revoke_sessions(user_id)}});
}

void lifetime(PlatformSim& sim, PlatformSim::State&, const nlohmann::json& body, const httplib::Request&,
              httplib::Response& response) {
  const auto seconds = body.find("seconds");
  // A lifetime of at least one second is required; zero, negatives and fractions are refused.
  if (seconds == body.end() || !seconds->is_number_integer() || seconds->get<std::int64_t>() < 1) {
    return bad_request(response, "seconds must be a whole number of at least 1");
  }
  sim.set_session_lifetime(std::chrono::seconds(seconds->get<std::int64_t>()));
  response.status = 204;
}

// The body's "assets" flag chooses between holding only the asset host and holding the answers in
// general.
void hold(PlatformSim& sim, PlatformSim::State&, const nlohmann::json& body, const httplib::Request&,
          httplib::Response& response) {
  body.value("assets", false) ? sim.hold_asset_answers() : sim.hold_answers();
  response.status = 204;
}

void release(PlatformSim& sim, PlatformSim::State&, const nlohmann::json& body, const httplib::Request&,
             httplib::Response& response) {
  body.value("assets", false) ? sim.release_asset_answers() : sim.release_answers();
  response.status = 204;
}

}  // namespace

// Headers are folded into one JSON object, so when a name repeats, the value seen last is kept.
nlohmann::ordered_json recorded_json(const RecordedRequest& request) {
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
  for (const auto& [name, value] : request.headers) headers[name] = value;
  return {{"method", request.method}, {"path", request.path},     {"query", request.query},   {"headers", headers},
          {"body", request.body},     {"status", request.status}, {"refusal", request.refusal}};
}

// Each handler first passes the local-tool check. An empty body becomes an empty object, so
// handlers can call find and value without checking for it.
void add_control_api(PlatformSim::State& s) {
  // The handlers reach the simulator through its public operations, which share `s`.
  auto route = [&s](ControlHandler handler) {
    return [&s, handler](const httplib::Request& request, httplib::Response& response) {
      if (!from_local_tool(request)) return answer(response, 403, {{"detail", "the control API serves local tools only"}});
      nlohmann::json body = nlohmann::json::object();
      if (!request.body.empty()) {
        body = nlohmann::json::parse(request.body, nullptr, false);
        if (!body.is_object()) return bad_request(response, "the body is not a JSON object");
      }
      // The handler receives the owning simulator through `s.owner` and uses its public
      // operations, together with the shared state.
      handler(*s.owner, s, body, request, response);
    };
  };
  s.server.Get("/__sim/requests", route(list_requests));
  s.server.Delete("/__sim/requests", route(clear_requests));
  s.server.Post("/__sim/script", route(add_script));
  s.server.Get("/__sim/clock", route(clock));
  s.server.Post("/__sim/clock", route(clock));
  s.server.Post("/__sim/sessions/revoke", route(revoke));
  s.server.Post("/__sim/sessions/lifetime", route(lifetime));
  s.server.Post("/__sim/hold", route(hold));
  s.server.Post("/__sim/release", route(release));
}

}  // namespace platform_sim
