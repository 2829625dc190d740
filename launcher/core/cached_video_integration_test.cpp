// A video the launcher downloaded plays in its page: content download from the simulator, the token of the
// verified file, then playback and a seek from the loopback address.
#include <gtest/gtest.h>


#include "base/sha256.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/media_serving.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/download_test_fixture.hpp"
#include "tests/support/dispatch_call.hpp"
#include "tests/support/page_script.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

namespace de = download_engine;

// Page script: it fetches the token of cached resource intro in content scope, points a muted
// video at media.streamBase plus that token, waits for loadeddata, then seeks to 2 s and waits for
// seeked. Each wait's promise is made before src or currentTime is set, so an event that fires at
// once is not missed. Each wait rejects on the element's error event, with its code, or after 15
// s, so a failure comes back as a text instead of hanging the test.
constexpr const char* kPlay = R"JS(
const b = window.__LAUNCHER__;
const token = await b.invoke("get_cached_resource_token", { userId: "user-1", gameId: "course-1",
  releaseId: "content-1", resourceId: "intro", scope: "content" });
const video = document.createElement("video");
video.muted = true;
document.body.appendChild(video);
const wait = (event) => new Promise((resolve, reject) => {
  video.addEventListener(event, resolve, { once: true });
  video.addEventListener("error", () => reject("error " + (video.error && video.error.code)), { once: true });
  setTimeout(() => reject("no " + event), 15000);
});
const loaded = wait("loadeddata");
video.src = b.media.streamBase + token;
await loaded;
const seeked = wait("seeked");
video.currentTime = 2;
await seeked;
return { token, duration: video.duration, at: video.currentTime };
)JS";

TEST(CachedVideo, ADownloadedVideoPlaysAndSeeksInThePage) {
  test_support::TempHome home;
  const auto clip = home.home() / "clip.webm";
  // The later checks expect this clip to last about 3 s; its bytes are what the simulator serves
  // and what the content record hashes.
  ASSERT_TRUE(test_support::make_test_video(clip));
  const std::string video = test_support::read_file(clip);

  platform_sim::PlatformSim sim;
  auto secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  de::testing::EventRecorder events;
  App app;
  app.secrets = secrets;
  app.device_key = &key;
  app.event_sink = events.sink();
  ASSERT_TRUE(prepare_launcher(app, 1'700'000'000));
  // The session binds the test token, user and device to this device key's public key, the key
  // command_context signs proofs with.
  sim.add_session({std::string(de::testing::kToken), "user-1", std::string(de::testing::kDevice),
                   key.public_key_text().value()});
  sim.add_content_file("course-1", "content-1", "intro", video);
  // Size and sha256 are taken from the same bytes the simulator serves, so the downloaded file
  // matches its record.
  sim.set_content("course-1", {{"gameId", "course-1"},
                               {"contentId", "content-1"},
                               {"status", "published"},
                               {"manifest", nlohmann::ordered_json::object()},
                               {"isActive", true},
                               {"importedAt", "2024-01-01T00:00:00Z"},
                               {"updatedAt", "2024-01-01T00:00:00Z"},
                               {"assets",
                                {{{"assetId", "intro"}, {"type", "video"}, {"sortOrder", 0}, {"size", video.size()},
                                  {"sha256", base::sha256_hex(video)}, {"mimeType", "video/webm"},
                                  {"title", "Introduction"}}}}});

  // Without a run time the dispatcher carries out the download command inline; the job runs on its thread.
  const auto started = test_support::call_command(
      app, "start_content_download",
      {{"authorityBaseUrl", sim.base_url()}, {"accessToken", std::string(de::testing::kToken)},
       {"deviceId", std::string(de::testing::kDevice)}, {"userId", "user-1"}, {"gameId", "course-1"},
       {"contentId", "content-1"}, {"assetId", "intro"}});
  ASSERT_TRUE(started.ok) << started.value;
  // The file must be complete before the page asks for its token; the job thread gets up to 20 s.
  ASSERT_TRUE(app.download.engine->wait_until_idle(std::chrono::seconds(20)));

  // The shell is built only after the download: the media scheme, the page command handler and, at
  // shell setup, the media server all take this App.
  shell::Application shell;
  app.shell = &shell;
  app.runtime = &shell.runtime();
  register_media_scheme(shell, app);
  shell.set_command_handler([&app](shell::Call& call) { return dispatch_ui_command(app, call); });
  shell.set_setup_hook([&](shell::Application& self) -> std::expected<void, std::string> {
    start_media_server(self, app);
    return {};
  });
  const std::string result = test_support::run_page_script(shell, home.home() / "web", kPlay);

  // Parsing without exceptions gives a discarded value on bad text, which is not an object, so the
  // assertion prints the raw result.
  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  // The token is the download's task id, with the flag true; the release downloads in the download
  // command tests use false.
  EXPECT_EQ(out["token"], de::download_task_id("user-1", "course-1", true, "content-1", "intro"));
  EXPECT_NEAR(out["duration"].get<double>(), 3.0, 0.1);
  EXPECT_NEAR(out["at"].get<double>(), 2.0, 0.1);
}

}  // namespace
}  // namespace launcher::core
