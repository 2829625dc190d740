// GET /v1/announcements and GET/PUT /api/me/preferences. The announcements are sent as the platform's older
// and newer services send them, both shapes in one list, with an ETag. Preferences are kept per user; a user
// without any gets 404 with no JSON body, as the platform answers. Reads check the bearer token and the
// device proof; the preferences upload is sent with the bearer token alone.
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

void announcements(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto path = s.route_path(request);
  if (!path || !check_device_request(s, request, response, *path)) return;
  nlohmann::ordered_json answer;
  {
    std::lock_guard lock(s.mutex);
    answer = s.announcements;
  }
  answer_json(request, response, answer);
}

void preferences(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto path = s.route_path(request);
  if (!path) return;
  const auto session = check_device_request(s, request, response, *path);
  if (!session) return;
  std::optional<nlohmann::ordered_json> stored;
  {
    std::lock_guard lock(s.mutex);
    if (const auto found = s.preferences.find(session->user_id); found != s.preferences.end()) stored = found->second;
  }
  if (!stored) {
    response.status = 404;
    response.set_content("no preferences stored", "text/plain");
    return;
  }
  answer_json(request, response, *stored);
}

void save_preferences(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const auto session = check_bearer(s, request, response);
  if (!session) return;
  auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
  if (!body.is_object()) return answer_refusal(s, request, response, 400, "偏好设置格式无效。", "INVALID_PREFERENCES");
  {
    std::lock_guard lock(s.mutex);
    s.preferences[session->user_id] = body;
  }
  answer_json(request, response, body);
}

}  // namespace

void add_news_routes(PlatformSim::State& s) {
  const std::string prefix = s.options.path_prefix;
  auto route = [&s](void (*handler)(PlatformSim::State&, const httplib::Request&, httplib::Response&)) {
    return with_script_and_gate(s, [&s, handler](const auto& request, auto& response) { handler(s, request, response); });
  };
  s.server.Get(prefix + "/v1/announcements", route(announcements));
  s.server.Get(prefix + "/api/me/preferences", route(preferences));
  s.server.Put(prefix + "/api/me/preferences", route(save_preferences));
}

void PlatformSim::set_announcements(nlohmann::ordered_json answer) {
  std::lock_guard lock(state_->mutex);
  state_->announcements = std::move(answer);
}

std::optional<nlohmann::ordered_json> PlatformSim::preferences(const std::string& user_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->preferences.find(user_id);
  if (found == state_->preferences.end()) return std::nullopt;
  return found->second;
}

nlohmann::ordered_json demo_announcements() {
  // Older elements (Title, Content, Date) beside newer ones (title, detail, publishedAt); one has expired.
  return {{"Announcements",
           {{{"Title", "平台寒假期间服务安排"},
             {"Content", "寒假期间平台照常开放，技术支持时间调整为每日 9:00-17:00。"},
             {"Date", "2026-01-10T08:00:00Z"}},
            {{"id", "notice-physics-lab"},
             {"title", {{"zh-CN", "物理实验室虚拟仿真上线新版"}, {"en", "Physics lab update"}}},
             {"detail", "物理实验室虚拟仿真已更新到新版本，新增光学实验模块与实验报告导出。"},
             {"publishedAt", "2026-02-20T02:30:00Z"},
             {"resourceGameId", "demo-physics-lab"}},
            {{"id", "notice-maintenance"},
             {"title", "系统维护通知"},
             {"summary", "本周六凌晨进行例行维护"},
             {"detail", "本周六 02:00-04:00 进行例行维护，期间下载服务可能短暂中断。"},
             {"publishedAt", "2026-03-02T01:00:00Z"}},
            {{"title", "已结束的报名活动"},
             {"detail", "该活动已结束。"},
             {"publishedAt", "2025-09-01T00:00:00Z"},
             {"expiresAt", "2025-10-01T00:00:00Z"}}}}};
}

}  // namespace platform_sim
