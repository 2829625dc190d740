// What a signed-in user reads of the platform: GET /v1/games (with the user's entitlement in each game),
// GET and PATCH /api/me, GET /api/me/entitlements, GET /api/store/products and GET /v1/course-categories.
// Every route checks the bearer token and, except the profile change (sent without one), the device proof;
// answers carry an ETag.
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

std::optional<Session> signed_in(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto path = s.route_path(request);
  if (!path) return std::nullopt;
  return check_device_request(s, request, response, *path);
}

nlohmann::ordered_json entitlements_of(PlatformSim::State& s, const std::string& user_id) {
  std::lock_guard lock(s.mutex);
  const auto found = s.entitlements.find(user_id);
  return found == s.entitlements.end() ? nlohmann::ordered_json::array() : found->second;
}

void games(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = signed_in(s, request, response);
  if (!session) return;
  const auto rights = entitlements_of(s, session->user_id);
  nlohmann::ordered_json list;
  {
    std::lock_guard lock(s.mutex);
    list = s.games;
    // A game lists the version of its current release, so switching that release changes the catalog too.
    for (auto& game : list) {
      const auto release = s.releases.find(game.value("gameId", ""));
      if (release == s.releases.end()) continue;
      const auto described = release->second.find("release");
      if (described == release->second.end() || !described->is_object()) continue;
      const auto version = described->find("applicationVersion");
      if (version != described->end() && version->is_string()) game["version"] = *version;
    }
  }
  for (auto& game : list) {
    nlohmann::ordered_json right = {{"status", "none"}};
    for (const auto& candidate : rights) {
      if (candidate.value("gameId", "") != game.value("gameId", "")) continue;
      right = {{"status", candidate.value("status", "none")}};
      if (candidate.contains("expiresAt")) right["expiresAt"] = candidate["expiresAt"];
    }
    game["entitlement"] = right;
  }
  answer_json(request, response, {{"games", list}});
}

std::optional<Account> account_of(PlatformSim::State& s, const std::string& user_id) {
  std::lock_guard lock(s.mutex);
  for (const auto& [name, account] : s.accounts) {
    if (account.user_id != user_id) continue;
    Account copy = account;
    if (const auto renamed = s.profile_names.find(user_id); renamed != s.profile_names.end()) {
      copy.display_name = renamed->second;
    }
    return copy;
  }
  return std::nullopt;
}

nlohmann::ordered_json profile(const Account& account) {
  return {{"id", account.user_id},
          {"accountName", account.account_name},
          {"displayName", account.display_name},
          {"department", account.department}};
}

void me(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = signed_in(s, request, response);
  if (!session) return;
  const auto account = account_of(s, session->user_id);
  if (!account) return answer_refusal(s, request, response, 404, "账号不存在。", "PROFILE_NOT_FOUND");
  answer_json(request, response, profile(*account));
}

// The pages send the profile change with the bearer token and the entity tag, without a device proof.
void update_me(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = check_bearer(s, request, response);
  if (!session) return;
  const auto account = account_of(s, session->user_id);
  if (!account) return answer_refusal(s, request, response, 404, "账号不存在。", "PROFILE_NOT_FOUND");
  // A change must name the profile it was made from.
  if (!request.has_header("If-Match")) {
    return answer_refusal(s, request, response, 428, "缺少 If-Match 请求头。", "PRECONDITION_REQUIRED");
  }
  // The entity tag of the profile as it stands now; a client that read an older one gets 412.
  httplib::Response current;
  answer_json(request, current, profile(*account));
  if (request.get_header_value("If-Match") != current.get_header_value("ETag")) {
    return answer_refusal(s, request, response, 412, "个人资料已在其他地方修改，请刷新后重试。", "PROFILE_CHANGED");
  }
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  const auto name = body.is_object() ? body.find("displayName") : body.end();
  if (name == body.end() || !name->is_string() || name->get<std::string>().empty() ||
      name->get<std::string>().size() > 64) {
    return answer_refusal(s, request, response, 400, "显示名称无效。", "INVALID_DISPLAY_NAME");
  }
  Account changed = *account;
  changed.display_name = name->get<std::string>();
  {
    std::lock_guard lock(s.mutex);
    s.profile_names[session->user_id] = changed.display_name;
  }
  answer_json(request, response, profile(changed));
}

void entitlements(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = signed_in(s, request, response);
  if (!session) return;
  answer_json(request, response, {{"entitlements", entitlements_of(s, session->user_id)}});
}

void products(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = signed_in(s, request, response);
  if (!session) return;
  if (request.get_param_value("category") != "BuyGames") return answer_json(request, response, {{"products", nlohmann::json::array()}});
  std::lock_guard lock(s.mutex);
  answer_json(request, response, {{"products", s.products}});
}

void course_categories(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = signed_in(s, request, response);
  if (!session) return;
  std::lock_guard lock(s.mutex);
  answer_json(request, response, s.course_categories);
}

// The page of a web course, opened in a course window of its own.
void web_course(const httplib::Request&, httplib::Response& response) {
  response.set_content(
      "<!doctype html><html lang=\"zh-CN\"><meta charset=\"utf-8\"><title>在线实训</title>"
      "<body><h1>在线实训演示课程</h1><p>这是平台模拟器提供的网页课程。</p></body></html>",
      "text/html; charset=utf-8");
}

}  // namespace

void add_account_routes(PlatformSim::State& s) {
  const std::string prefix = s.options.path_prefix;
  auto route = [&s](void (*handler)(PlatformSim::State&, const httplib::Request&, httplib::Response&)) {
    return with_script_and_gate(s, [&s, handler](const auto& request, auto& response) { handler(s, request, response); });
  };
  s.server.Get(prefix + "/v1/games", route(games));
  s.server.Get(prefix + "/v1/course-categories", route(course_categories));
  s.server.Get(prefix + "/api/me", route(me));
  s.server.Patch(prefix + "/api/me", route(update_me));
  s.server.Get(prefix + "/api/me/entitlements", route(entitlements));
  s.server.Get(prefix + "/api/store/products", route(products));
  s.server.Get("/web-courses/.*", web_course);
}

}  // namespace platform_sim
