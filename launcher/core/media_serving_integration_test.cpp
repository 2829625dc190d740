// The pages load registered materials from media:// and from the loopback address.
#include <gtest/gtest.h>


#include "launcher/core/media_serving.hpp"
#include "tests/support/media_file.hpp"
#include "tests/support/page_script.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

constexpr const char* kScript = R"JS(
const b = window.__LAUNCHER__;
const token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const out = { bases: b.media };
const ranged = await fetch(b.media.fetchBase + token, { headers: { Range: "bytes=2-5" } });
out.ranged = [ranged.status, await ranged.text()];
const whole = await fetch(b.media.streamBase + token);
out.whole = [whole.status, (await whole.text()).length];
const missing = await fetch(b.media.fetchBase + "unknown");
out.missing = missing.status;
const video = document.createElement("video");
video.muted = true;
document.body.appendChild(video);
try {
  await new Promise((resolve, reject) => {
    video.onloadeddata = resolve;
    video.onerror = () => reject("error " + (video.error && video.error.code));
    setTimeout(() => reject("no data"), 15000);
    video.src = b.media.streamBase + "clip";
  });
  out.duration = video.duration;
  await new Promise((resolve, reject) => {
    video.onseeked = resolve;
    setTimeout(() => reject("no seek"), 15000);
    video.currentTime = 2;
  });
  out.seekedTo = video.currentTime;
} catch (e) { out.videoError = String(e); }
return out;
)JS";

TEST(MediaServing, PagesReachRegisteredFilesByTokenOnBothAddresses) {
  test_support::TempHome home;
  test_support::write_file(home.home() / "clip.mp4", "0123456789");
  shell::Application shell;
  App app;
  app.shell = &shell;
  app.download.media_tokens->insert("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                    test_support::media_file(home.home() / "clip.mp4"));
  const auto video = home.home() / "clip.webm";
  ASSERT_TRUE(test_support::make_test_video(video));
  app.download.media_tokens->insert("clip", test_support::media_file(video));
  register_media_scheme(shell, app);
  shell.set_setup_hook([&](shell::Application& self) -> std::expected<void, std::string> {
    start_media_server(self, app);
    return {};
  });
  const std::string result = test_support::run_page_script(shell, home.home() / "web", kScript);

  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["bases"]["fetchBase"], "media://localhost/");
  EXPECT_TRUE(out["bases"]["streamBase"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(out["ranged"], nlohmann::json::array({206, "2345"}));
  EXPECT_EQ(out["whole"], nlohmann::json::array({200, 10}));
  EXPECT_EQ(out["missing"], 404);
  // The video plays from the loopback address, and seeking asks for a range of it.
  EXPECT_FALSE(out.contains("videoError")) << out["videoError"];
  EXPECT_NEAR(out.value("duration", 0.0), 3.0, 0.1);
  EXPECT_NEAR(out.value("seekedTo", 0.0), 2.0, 0.1);
}

}  // namespace
}  // namespace launcher::core
