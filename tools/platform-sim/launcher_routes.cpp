// The release and content descriptions of a game and POST /v1/fss/sign in its four forms: a release file, a
// content asset, a resource path (the pages), and the launcher's own installer ("launcher-update", with an
// optional bearer token and no device proof).
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {

namespace {

constexpr std::int64_t kMaxTtlSeconds = 3600;

// The release or the content of the game the path names; a game without one gets the platform's refusal,
// worded for the user, with `missing_code`.
void answer_game(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response,
                 const std::map<std::string, nlohmann::ordered_json>& answers, const char* missing_detail,
                 const char* missing_code) {
  const auto path = s.route_path(request);
  if (!path || !check_device_request(s, request, response, *path)) return;
  std::optional<nlohmann::ordered_json> found;
  {
    std::lock_guard lock(s.mutex);
    if (const auto it = answers.find(request.matches[1]); it != answers.end()) found = it->second;
  }
  if (!found) return answer_refusal(s, request, response, 404, missing_detail, missing_code);
  answer_json(request, response, *found);
}

std::optional<std::string> text_member(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The file key of a signing request, or nullopt when its members fit none of the forms.
std::optional<std::string> file_key(const nlohmann::json& body, const std::string& purpose) {
  if (auto path = text_member(body, "resourcePath")) {
    if (purpose != "resource-download" && purpose != "launcher-update") return std::nullopt;
    return "path\n" + *path;
  }
  const auto game = text_member(body, "gameId");
  if (!game) return std::nullopt;
  if (purpose == "resource-download") {
    const auto release = text_member(body, "releaseId");
    const auto resource = text_member(body, "resourceId");
    if (release && resource) return "release\n" + *game + "\n" + *release + "\n" + *resource;
  } else if (purpose == "content-download") {
    const auto content = text_member(body, "contentId");
    const auto asset = text_member(body, "assetId");
    if (content && asset) return "content\n" + *game + "\n" + *content + "\n" + *asset;
  }
  return std::nullopt;
}

bool known_token(PlatformSim::State& s, const std::string& authorization) {
  if (!authorization.starts_with("Bearer ")) return false;
  std::lock_guard lock(s.mutex);
  return s.sessions.contains(authorization.substr(7));
}

void sign(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return answer_refusal(s, request, response, 400, "the body is not a JSON object");
  const std::string purpose = text_member(body, "purpose").value_or("");
  if (purpose == "launcher-update") {
    const std::string authorization = request.get_header_value("Authorization");
    if (!authorization.empty() && !known_token(s, authorization)) {
      return answer_refusal(s, request, response, 401, "访问令牌无效。");
    }
  } else if (!check_device_request(s, request, response, s.route_path(request).value_or(""))) {
    return;
  }
  const auto key = file_key(body, purpose);
  if (!key) return answer_refusal(s, request, response, 400, "the body fits no signing request");
  const auto ttl = body.find("ttlSeconds");
  if (ttl == body.end() || !ttl->is_number_integer() || ttl->get<std::int64_t>() < 1 ||
      ttl->get<std::int64_t>() > kMaxTtlSeconds) {
    return answer_refusal(s, request, response, 400, "ttlSeconds must be a whole number from 1 to 3600");
  }
  std::string id;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.file_ids.find(*key); found != s.file_ids.end()) id = found->second;
  }
  if (id.empty()) return answer_refusal(s, request, response, 404, "文件不存在。");
  const std::int64_t expires = s.now() + ttl->get<std::int64_t>();
  std::string origin;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(s.mutex);
    origin = s.asset_origin.empty() ? "http://127.0.0.1:" + std::to_string(s.port) : s.asset_origin;
    serial = ++s.issued;
  }
  // The serial tells apart addresses signed within the same second, whose uses are counted separately.
  const std::string url = origin + "/assets/" + id + "?expires=" + std::to_string(expires) + "&serial=" +
                          std::to_string(serial) + "&signature=" + s.sign_address(id, expires);
  answer_json(request, response, {{"signedUrl", url}, {"expiresAt", expires}});
}

}  // namespace

void add_launcher_routes(PlatformSim::State& s) {
  const std::string prefix = s.options.path_prefix;
  s.server.Get(prefix + R"(/v1/games/([^/]+)/resources)",
               with_script_and_gate(s, [&s](const auto& request, auto& response) {
                 answer_game(s, request, response, s.releases, "该课程暂无发布版本。", "RELEASE_NOT_FOUND");
               }));
  s.server.Get(prefix + R"(/v1/games/([^/]+)/content)",
               with_script_and_gate(s, [&s](const auto& request, auto& response) {
                 answer_game(s, request, response, s.contents, "该课程暂无介绍内容。", "CONTENT_NOT_AVAILABLE");
               }));
  s.server.Post(prefix + "/v1/fss/sign",
                with_script_and_gate(s, [&s](const auto& request, auto& response) { sign(s, request, response); }));
}

}  // namespace platform_sim
