// Bootstrap and sign-in: GET /v1/bootstrap, POST /v1/auth/exchange, /v1/auth/refresh and /v1/auth/logout.
// A session is bound to the device key sent at the exchange; refresh and logout carry a proof of that key in
// their bodies, and every refresh replaces both tokens.
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// Returns a pointer into `body`, or null when the member is absent; the pointer stays valid only
// as long as `body` does.
const nlohmann::json* member(const nlohmann::json& body, const char* name) {
  const auto found = body.find(name);
  return found == body.end() ? nullptr : &*found;
}

// A missing member and a member that is not text both give an empty string, so callers treat a
// wrong type the same as an absent member.
std::string text_of(const nlohmann::json& body, const char* name) {
  const auto* value = member(body, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// The sign-in answer shared by the exchange and the refresh routes; `expiresAt` is the session's
// expiry given as ISO time.
nlohmann::ordered_json session_answer(const Session& session, const Account& account) {
  return {{"accessToken", session.access_token},
          {"refreshToken", session.refresh_token},
          {"tokenType", "Bearer"},
          {"expiresAt", iso_time(session.expires_at)},
          {"user", {{"id", account.user_id}, {"accountName", account.account_name}, {"displayName", account.display_name}}}};
}

// A linear search by user id that takes no lock of its own; refresh calls it while holding
// `s.mutex`. It returns the stored account without the renames kept in `profile_names`.
std::optional<Account> account_of_user(PlatformSim::State& s, const std::string& user_id) {
  for (const auto& [name, account] : s.accounts) {
    if (account.user_id == user_id) return account;
  }
  return std::nullopt;
}

// A fresh pair of tokens for `session`, with the current lifetime. Takes `s.mutex`'s holder's word that it is
// held.
Session issue(PlatformSim::State& s, Session session, std::int64_t now) {
  // Both tokens are new random values, so the old pair of a session passed in no longer names it.
  session.access_token = "at-" + random_hex(24);
  session.refresh_token = "rt-" + random_hex(24);
  // The lifetime is read at issue time, so a lifetime changed through the control API affects only
  // tokens issued afterwards.
  session.expires_at = now + s.session_lifetime.count();
  session.revoked = false;
  // Sessions are keyed by access token, so a refresh token is found only by scanning all sessions.
  s.sessions[session.access_token] = session;
  return session;
}

// The bootstrap route needs no token. Its asset origin names the loopback address with the
// simulator's own port.
void bootstrap(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  answer_json(request, response,
              {{"schemaVersion", 1},
               {"environment", "simulator"},
               {"serverTime", iso_time(s.now())},
               {"traceId", random_hex(8)},
               {"api", {{"version", "v1"}, {"basePath", "/v1"}}},
               {"capabilities",
                {{"krvLogin", true}, {"catalog", true}, {"store", true}, {"announcements", true}, {"fss", true},
                 {"launcherManifest", true}}},
               {"providers", nlohmann::ordered_json::array({{{"id", "krvlogin"}, {"displayName", "教师账号 / 学工号"}}})},
               {"content", {{"assetOrigin", "http://127.0.0.1:" + std::to_string(s.port)}}}});
}

// The checks run in order: the body shape and provider, then a device id of 1 to 128 characters,
// then the credentials, and finally the device key.
void exchange(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || text_of(body, "provider") != "krvlogin") {
    return answer_refusal(s, request, response, 400, "登录请求格式无效。", "INVALID_REQUEST");
  }
  const std::string device_id = text_of(body, "deviceId");
  if (device_id.empty() || device_id.size() > 128) {
    return answer_refusal(s, request, response, 400, "设备标识无效。", "INVALID_DEVICE_ID");
  }
  const std::string public_key = text_of(body, "devicePublicKey");
  const auto now = s.now();
  std::unique_lock lock(s.mutex);
  const auto found = s.accounts.find(text_of(body, "username"));
  if (found == s.accounts.end() || found->second.password != text_of(body, "password")) {
    // The lock is dropped before answering, so the refusal is recorded without holding the shared
    // mutex.
    lock.unlock();
    // The platform answers a wrong account or password with a bare 401.
    s.refuse(request, "wrong account or password");
    response.status = 401;
    return;
  }
  const Account account = found->second;
  lock.unlock();
  // A session is bound to the device key; without a usable one it could never be refreshed.
  if (!valid_device_public_key(public_key)) {
    return answer_refusal(s, request, response, 403, "当前设备缺少有效的安全密钥，无法登录。", "DEVICE_KEY_INVALID");
  }
  lock.lock();
  // The session carries the user, the device id and the public key; issue adds the tokens and the
  // expiry and stores it.
  const Session session = issue(s, Session{{}, account.user_id, device_id, public_key}, now);
  lock.unlock();
  answer_json(request, response, session_answer(session, account));
}

// Finds the live session of the body's refresh token and checks the body's proof for `purpose`. Answers the
// refusal itself and returns nullopt when anything fails.
std::optional<Session> check_session_proof(PlatformSim::State& s, const httplib::Request& request,
                                           httplib::Response& response, const nlohmann::json& body,
                                           const std::string& purpose) {
  // An empty refresh token is never matched, even against a session whose refresh token is empty.
  const std::string refresh_token = text_of(body, "refreshToken");
  std::optional<Session> session;
  {
    std::lock_guard lock(s.mutex);
    // Every session is scanned, and when several match, the last one found wins.
    for (const auto& [token, candidate] : s.sessions) {
      if (!refresh_token.empty() && candidate.refresh_token == refresh_token) session = candidate;
    }
  }
  if (!session) {
    answer_refusal(s, request, response, 401, "刷新令牌无效或已使用。", "REFRESH_TOKEN_INVALID");
    return std::nullopt;
  }
  // Revoked sessions stay stored with a flag set, which lets them answer with their own
  // SESSION_INVALID code rather than REFRESH_TOKEN_INVALID.
  if (session->revoked) {
    answer_refusal(s, request, response, 401, "该账号已在其他设备登录，当前会话已失效。", "SESSION_INVALID");
    return std::nullopt;
  }
  const auto* timestamp = member(body, "deviceTimestamp");
  const std::string signature = text_of(body, "deviceSignature");
  // The signed text is purpose, device id, refresh token and timestamp, joined by newlines, as in
  // "refresh\nD\nR\nT". Because the purpose is part of it, a proof made for logout does not verify
  // for a refresh.
  const bool proven = text_of(body, "deviceId") == session->device_id && timestamp != nullptr &&
                      timestamp->is_number_integer() && proof_time_fresh(s, timestamp->get<std::int64_t>()) &&
                      verify_device_signature(session->device_public_key,
                                              purpose + "\n" + session->device_id + "\n" + refresh_token + "\n" +
                                                  std::to_string(timestamp->get<std::int64_t>()),
                                              signature);
  if (!proven) {
    answer_refusal(s, request, response, 401, "设备安全证明无效。", "DEVICE_PROOF_INVALID");
    return std::nullopt;
  }
  return session;
}

void refresh(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return answer_refusal(s, request, response, 400, "续期请求格式无效。", "INVALID_REQUEST");
  const auto session = check_session_proof(s, request, response, body, "refresh");
  if (!session) return;
  const auto now = s.now();
  std::unique_lock lock(s.mutex);
  // The account is looked up under the same lock that rotates the tokens.
  const auto account = account_of_user(s, session->user_id);
  // Rotation: the old pair is gone the moment the new one exists, so a replayed refresh token fails.
  s.sessions.erase(session->access_token);
  const Session renewed = issue(s, *session, now);
  lock.unlock();
  // This refusal comes after the rotation, so the old pair has already been erased when the
  // account is missing.
  if (!account) return answer_refusal(s, request, response, 401, "账号不存在。", "SESSION_INVALID");
  answer_json(request, response, session_answer(renewed, *account));
}

void logout(PlatformSim::State& s, const httplib::Request& request, httplib::Response& response) {
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) return answer_refusal(s, request, response, 400, "注销请求格式无效。", "INVALID_REQUEST");
  const auto session = check_session_proof(s, request, response, body, "logout");
  if (!session) return;
  // Logout also requires the bearer header to carry this same session's access token, besides the
  // proof in the body.
  if (request.get_header_value("Authorization") != "Bearer " + session->access_token) {
    return answer_refusal(s, request, response, 401, "访问令牌与会话不符。", "ACCESS_TOKEN_MISMATCH");
  }
  {
    std::lock_guard lock(s.mutex);
    // The session is erased, which is different from being revoked, so a later refresh with its
    // token gets REFRESH_TOKEN_INVALID.
    s.sessions.erase(session->access_token);
  }
  response.status = 204;
}

}  // namespace

// Every route passes through with_script_and_gate, so a scripted answer or a hold applies to these
// routes as well.
void add_auth_routes(PlatformSim::State& s) {
  const std::string prefix = s.options.path_prefix;
  auto route = [&s](void (*handler)(PlatformSim::State&, const httplib::Request&, httplib::Response&)) {
    return with_script_and_gate(s, [&s, handler](const auto& request, auto& response) { handler(s, request, response); });
  };
  s.server.Get(prefix + "/v1/bootstrap", route(bootstrap));
  s.server.Post(prefix + "/v1/auth/exchange", route(exchange));
  s.server.Post(prefix + "/v1/auth/refresh", route(refresh));
  s.server.Post(prefix + "/v1/auth/logout", route(logout));
}

}  // namespace platform_sim
