// The pages load registered materials from media:// and from the loopback address.
#include <gtest/gtest.h>

#include "launcher/core/media_serving.hpp"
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
return out;
)JS";

TEST(MediaServing, PagesReachRegisteredFilesByTokenOnBothAddresses) {
  test_support::TempHome home;
  test_support::write_file(home.home() / "clip.mp4", "0123456789");
  shell::Application shell;
  App app;
  app.shell = &shell;
  app.download.media_tokens->insert("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                    home.home() / "clip.mp4");
  register_media_scheme(shell, app);
  std::string result;
  shell.set_setup_hook([&](shell::Application& self) -> std::expected<void, std::string> {
    start_media_server(self, app);
    return {};
  });
  shell.set_after_load_script(kScript, [&](std::string text) {
    result = std::move(text);
    shell.exit(0);
  });
  shell::AppSpec spec;
  spec.identifier = "media-test";
  spec.web_data_dir = home.home() / "web";
  spec.main_window = shell::WindowSpec{"main", "Test", "/index.html", 360, 480, false, false, false, true, true};
  spec.pages = [](std::string_view) { return shell::HttpResponse{200, "text/html", {}, "<!doctype html><p>x"}; };
  ASSERT_EQ(shell.run(std::move(spec)), 0);

  auto out = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(out.is_object()) << result;
  EXPECT_EQ(out["bases"]["fetchBase"], "media://localhost/");
  EXPECT_TRUE(out["bases"]["streamBase"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(out["ranged"], nlohmann::json::array({206, "2345"}));
  EXPECT_EQ(out["whole"], nlohmann::json::array({200, 10}));
  EXPECT_EQ(out["missing"], 404);
}

}  // namespace
}  // namespace launcher::core
