// Announcements, preferences and the profile change's precondition, driven over HTTP as the pages do.
#include <gtest/gtest.h>
#include <httplib.h>

#include "launcher/services/device_key.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {
namespace {

using launcher::services::DeviceKey;
using nlohmann::json;

// Each test has one session tying `token` to user-7, `device_id` and the public half of a device
// key kept in an in-memory secret store; get() signs with that key.
struct Fixture {
  PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  DeviceKey key{{std::make_shared<launcher::services::SecretKeyStore>(secrets)}};
  httplib::Client client{"127.0.0.1", sim.port()};
  std::string device_id = "5b0f0c4e-8a43-4c7e-9a57-0c1d2e3f4a5b";
  std::string token = "access-news";

  Fixture() { sim.add_session({token, "user-7", device_id, key.public_key_text().value()}); }

  // The signed text is "request", the device id, "GET", the exact target and the timestamp joined
  // by newlines. A query string belongs to the target, so it must be included here as sent.
  httplib::Result get(const std::string& target, httplib::Headers extra = {}) {
    const auto at = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    extra.emplace("Authorization", "Bearer " + token);
    extra.emplace("X-Device-Timestamp", at);
    // value() throws if the key cannot sign, which fails the test rather than sending an unsigned
    // request.
    extra.emplace("X-Device-Signature", key.sign("request\n" + device_id + "\nGET\n" + target + "\n" + at).value());
    return client.Get(target, extra);
  }
  // Only the bearer token is sent, which is enough for save_preferences, because it calls
  // check_bearer and not the device check.
  httplib::Result put_preferences(const std::string& body) {
    return client.Put("/api/me/preferences", {{"Authorization", "Bearer " + token}}, body, "application/json");
  }
};

TEST(NewsRoutes, AnnouncementsCarryBothShapesAndAnEntityTag) {
  Fixture f;
  f.sim.set_announcements(demo_announcements());
  auto first = f.get("/v1/announcements");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200) << first->body;
  const auto list = json::parse(first->body)["Announcements"];
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(list[0].contains("Title") && list[0].contains("Date"));
  EXPECT_TRUE(list[1].contains("title") && list[1].contains("publishedAt"));
  const auto tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());
  // Repeating the request with the received tag in If-None-Match is answered 304 while the list is
  // unchanged.
  EXPECT_EQ(f.get("/v1/announcements", {{"If-None-Match", tag}})->status, 304);

  // Replacing the list changes the tag, so the old tag no longer matches and the full 200 answer
  // returns.
  f.sim.set_announcements(json::array({{{"title", "新公告"}, {"publishedAt", "2026-04-01T00:00:00Z"}}}));
  auto changed = f.get("/v1/announcements", {{"If-None-Match", tag}});
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), tag);
  // A bearer token without the device timestamp and signature is refused 401.
  EXPECT_EQ(f.client.Get("/v1/announcements", {{"Authorization", "Bearer " + f.token}})->status, 401) << "no proof";
}

TEST(NewsRoutes, PreferencesAreMissingWithoutDetailUntilStored) {
  Fixture f;
  auto none = f.get("/api/me/preferences");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 404);
  // The 404 body is plain text; parsing without exceptions yields a discarded value, which
  // contains no "detail".
  EXPECT_FALSE(json::parse(none->body, nullptr, false).contains("detail"));

  // "[1]" is valid JSON but not an object, so it is refused 400 before anything is stored.
  EXPECT_EQ(f.put_preferences("[1]")->status, 400);
  const json record = {{"theme", "dark"}, {"fontSize", "24"}, {"version", 1}};
  auto saved = f.put_preferences(record.dump());
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(json::parse(saved->body), record);
  EXPECT_EQ(json::parse(f.get("/api/me/preferences")->body), record);
  // Read straight from the simulator's state under user-7, the user id the session maps the token
  // to.
  EXPECT_EQ(f.sim.preferences("user-7"), nlohmann::ordered_json(record));

  // The scripted 501 answers one request; the next one reaches the stored preferences again.
  f.sim.script("GET", "/api/me/preferences", scripted(501, ""));
  EXPECT_EQ(f.get("/api/me/preferences")->status, 501);
  EXPECT_EQ(f.get("/api/me/preferences")->status, 200);
}

TEST(NewsRoutes, AProfileChangeWithoutIfMatchIsRefused) {
  Fixture f;
  f.sim.add_account({"t007", "pw", "user-7", "周老师", "化学系"});
  // No If-Match header is sent, and the answer is 428 with code PRECONDITION_REQUIRED.
  auto answer = f.client.Patch("/api/me", {{"Authorization", "Bearer " + f.token}}, json{{"displayName", "周"}}.dump(),
                               "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 428);
  EXPECT_EQ(json::parse(answer->body)["code"], "PRECONDITION_REQUIRED");
}

}  // namespace
}  // namespace platform_sim
