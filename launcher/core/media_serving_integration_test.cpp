// The pages load registered materials from media:// and from the loopback address.
#include <gtest/gtest.h>


#include "launcher/core/configuration.hpp"
#include "launcher/core/media_serving.hpp"
#include "tests/support/media_file.hpp"
#include "tests/support/page_script.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/platform_sim.hpp"

namespace launcher::core {
namespace {

// Runs in the page and reads both bases from window.__LAUNCHER__.media. It asks the scheme base
// for bytes 2-5 of the ten-byte file and fetches the file whole from the loopback base. It then
// asks for a token that is not in the table. Finally a video element loads "clip" from the
// loopback base and seeks to 2 s. Each wait is bounded at 15 s, and a video failure lands in
// videoError instead of throwing.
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

// Both tokens are inserted before the scheme is registered and the server is started, so either
// route finds them.
TEST(MediaServing, PagesReachRegisteredFilesByTokenOnBothAddresses) {
  test_support::TempHome home;
  test_support::write_file(home.home() / "clip.mp4", "0123456789");
  shell::Application shell;
  App app;
  app.shell = &shell;
  // This 64-digit token is well formed. "clip" is not, yet the table still serves it on both
  // bases, so the token's form matters only to the frame check.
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

  // Parsing without exceptions yields a discarded value on bad text, which fails is_object and
  // prints the raw result.
  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["bases"]["fetchBase"], "media://localhost/");
  EXPECT_TRUE(out["bases"]["streamBase"].get<std::string>().starts_with("http://127.0.0.1:"));
  // Ten bytes "0123456789" with Range bytes=2-5 give the four bytes at offsets 2 to 5, "2345",
  // answered as partial content.
  EXPECT_EQ(out["ranged"], nlohmann::json::array({206, "2345"}));
  EXPECT_EQ(out["whole"], nlohmann::json::array({200, 10}));
  EXPECT_EQ(out["missing"], 404);
  // The video plays from the loopback address, and seeking asks for a range of it.
  EXPECT_FALSE(out.contains("videoError")) << out["videoError"];
  // The generated test video is expected to last about three seconds; seeking to 2 s needs the
  // loopback server to answer ranges.
  EXPECT_NEAR(out.value("duration", 0.0), 3.0, 0.1);
  EXPECT_NEAR(out.value("seekedTo", 0.0), 2.0, 0.1);
}

TEST(MediaServing, FrameAddressIsAMediaTokenAlone) {
  const std::string token(64, 'a');
  struct Case {
    std::string uri;
    bool allowed;
  };
  // Only the bare token and the token with a fragment pass. A query, a 65th digit, upper-case
  // digits, a short name, a doubled slash, another host and another scheme are each refused.
  for (const auto& c : {Case{"media://localhost/" + token, true}, Case{"media://localhost/" + token + "#page=2", true},
                        Case{"media://localhost/" + token + "?x", false}, Case{"media://localhost/" + token + "0", false},
                        Case{"media://localhost/" + std::string(64, 'A'), false}, Case{"media://localhost/clip", false},
                        Case{"media://localhost//" + token, false}, Case{"media://other/" + token, false},
                        Case{"app://localhost/" + token, false}}) {
    EXPECT_EQ(is_media_frame_address(c.uri), c.allowed) << c.uri;
  }
}

// Fetches the manual's token, then loads it and "clip" into frames and reports each frame's
// address. Last, it tries to move the page itself to the manual.
constexpr const char* kFrameScript = R"JS(
const b = window.__LAUNCHER__;
const token = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const out = {};
try { out.fetched = (await fetch(b.media.fetchBase + token)).status; } catch (e) { out.fetched = String(e); }
// A frame that shows another origin's document hides its address; a refused one stays on about:blank. A
// frame holding a PDF fires no load event, so the address is watched instead.
const frameHref = async (src, wait) => {
  const frame = document.createElement("iframe");
  frame.src = src;
  document.body.appendChild(frame);
  const until = Date.now() + wait;
  let href;
  do {
    await new Promise((resolve) => setTimeout(resolve, 50));
    try { href = frame.contentWindow.location.href; } catch (e) { return "another origin"; }
  } while (Date.now() < until);
  return href;
};
out.manual = await frameHref(b.media.fetchBase + token, 20000);
out.notAToken = await frameHref(b.media.fetchBase + "clip", 1000);
location.href = b.media.fetchBase + token;
await new Promise((resolve) => setTimeout(resolve, 500));
out.href = location.href;
return out;
)JS";

// The shell runs with its own options here, so that frame_addresses is is_media_frame_address and
// the page carries the launcher's content security policy. The script's result ends the run with
// exit code 0.
TEST(MediaServing, AManualShowsInAFrameOfThePagesButNeverReplacesThem) {
  test_support::TempHome home;
  test_support::write_file(home.home() / "manual.pdf", platform_sim::one_colour_pdf("0 0.6 0.2"));
  test_support::write_file(home.home() / "clip.mp4", "0123456789");
  shell::Application shell;
  App app;
  app.shell = &shell;
  app.download.media_tokens->insert("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                    test_support::media_file(home.home() / "manual.pdf"));
  app.download.media_tokens->insert("clip", test_support::media_file(home.home() / "clip.mp4"));
  register_media_scheme(shell, app);
  std::string result;
  shell.set_after_load_script(kFrameScript, [&](std::string text) {
    result = std::move(text);
    shell.exit(0);
  });
  shell::AppOptions spec;
  spec.identifier = "media-frame-test";
  spec.web_data_dir = home.home() / "web";
  spec.main_window = {.title = "Test", .width = 360, .height = 480, .decorated = false, .resizable = false, .maximizable = false};
  spec.frame_addresses = is_media_frame_address;
  const std::string policy = content_security_policy(build_policy_hosts());
  spec.pages = [&policy](std::string_view) {
    return shell::HttpResponse{200, "text/html", {{"Content-Security-Policy", policy}}, "<!doctype html><p>x"};
  };
  ASSERT_EQ(shell.run(std::move(spec)), 0);

  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["fetched"], 200) << "the policy admits fetch on the media base";
  EXPECT_EQ(out["manual"], "another origin");
  EXPECT_EQ(out["notAToken"], "about:blank");
  EXPECT_EQ(out["href"], "app://localhost/index.html");
}

}  // namespace
}  // namespace launcher::core
