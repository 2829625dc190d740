/*
 * Tests the launcher's configuration: the content security policy built from a set of hosts, the
 * test-only authority override read from the environment, the main window's description, the
 * per-page header that adds a script hash, the embedded window icon, and the backdrop colour taken
 * from a saved theme. save_page_theme writes WebKit's local-storage database directly, so
 * saved_theme_backdrop can be checked without a browser. The last test reads the embedded style
 * sheet and compares its backgrounds with the backdrop constants, so a colour changed on one side
 * fails here.
 */
#include "launcher/core/configuration.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "base/sqlite.hpp"
#include "build_settings.hpp"
#include "launcher/core/embedded_pages.hpp"
#include "shell/page_storage.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::core {
namespace {

// The expected text fixes the order of the five directives and where each host lands. The
// authority origin appears only in connect-src, the asset host appears in connect-src and img-src,
// and media-src allows any loopback port.
TEST(ContentSecurityPolicy, ListsTheFiveDirectivesInOrder) {
  // The output below shows the field order: authority origin, API host, test API host, asset host.
  const PolicyHosts hosts{"http://127.0.0.1:5080", "api.example.cn", "api-test.example.cn", "assets.example.cn"};
  EXPECT_EQ(content_security_policy(hosts),
            "default-src 'self'; "
            "connect-src ipc: http://ipc.localhost media: http://127.0.0.1:5080 https://api.example.cn "
            "https://api-test.example.cn https://assets.example.cn; "
            "img-src 'self' data: media: http://media.localhost https://assets.example.cn; "
            "media-src 'self' media: http://media.localhost http://127.0.0.1:*; "
            "frame-src 'self' media: http://media.localhost");
}

TEST(ContentSecurityPolicy, TakesTheBuildsHostsAndTheAuthorityAsAnOrigin) {
  const auto hosts = build_policy_hosts();
  EXPECT_EQ(hosts.api_host, build_settings::kApiHost);
  EXPECT_EQ(hosts.test_api_host, build_settings::kTestApiHost);
  EXPECT_EQ(hosts.asset_host, build_settings::kAssetHost);
  EXPECT_FALSE(hosts.authority_origin.empty());
  // The origin is a prefix of the build's authority URL with no trailing slash, so the policy can
  // follow it directly with a space.
  EXPECT_TRUE(std::string_view(build_settings::kAuthorityUrl).starts_with(hosts.authority_origin));
  EXPECT_FALSE(hosts.authority_origin.ends_with('/'));

  const auto policy = content_security_policy(hosts);
  // The authority origin stands between other sources and is followed by the https API hosts, as
  // in the first test.
  EXPECT_NE(policy.find(" " + hosts.authority_origin + " https://"), std::string::npos) << policy;
  // The shared policy has no script or style directive; only the page entry adds script-src (see
  // the main window test).
  EXPECT_EQ(policy.find("script-src"), std::string::npos);
  EXPECT_EQ(policy.find("style-src"), std::string::npos);
}

TEST(Configuration, TestBuildsTakeTheAuthorityFromTheEnvironment) {
  // Only builds with test hooks read LAUNCHER_TEST_AUTHORITY_URL, so other builds skip this test.
  if (!build_settings::kTestHooks) GTEST_SKIP() << "release builds never read it";
  // Without the variable there are no page settings at all, so the page gets no authorityBaseUrl.
  EXPECT_TRUE(build_configuration().page_settings.empty());
  setenv("LAUNCHER_TEST_AUTHORITY_URL", "http://127.0.0.1:6123", 1);
  const auto config = build_configuration();
  const auto hosts = build_policy_hosts();
  // The variable is removed as soon as both values are built, so the override does not reach other
  // tests in this process.
  unsetenv("LAUNCHER_TEST_AUTHORITY_URL");
  EXPECT_EQ(hosts.authority_origin, "http://127.0.0.1:6123");
  EXPECT_NE(config.content_security_policy.find("connect-src ipc: http://ipc.localhost media: http://127.0.0.1:6123 https://"),
            std::string::npos)
      << config.content_security_policy;
  // The override reaches the page unchanged as its only setting, authorityBaseUrl.
  EXPECT_EQ(config.page_settings, nlohmann::json({{"authorityBaseUrl", "http://127.0.0.1:6123"}}));
}

TEST(Configuration, DescribesTheLoginSizedFramelessMainWindow) {
  const auto config = build_configuration();
  const auto& window = config.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台");
  EXPECT_EQ(window.path, "/index.html");
  // 360 by 480 is the login-sized frame; the window is also undecorated, fixed in size, centred
  // and shown at once.
  EXPECT_EQ(window.width, 360);
  EXPECT_EQ(window.height, 480);
  EXPECT_FALSE(window.decorated);
  EXPECT_FALSE(window.resizable);
  EXPECT_FALSE(window.maximizable);
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.visible);

  // The configuration's policy is exactly the one built from the build's own hosts.
  EXPECT_EQ(config.content_security_policy, content_security_policy(build_policy_hosts()));
  // The entry for "/" has one header, whose value is the shared policy plus a script-src allowing
  // 'self' and the embedded script's hash. The header's name is not checked.
  const auto entry = config.pages("/");
  ASSERT_EQ(entry.headers.size(), 1u);
  EXPECT_EQ(entry.headers[0].second, config.content_security_policy + "; script-src 'self' " +
                                         std::string(embedded_page_assets().script_hash));
}

TEST(Configuration, WindowIconIsASixteenPixelRgbaPng) {
  const auto config = build_configuration();
  ASSERT_FALSE(config.icon_png.empty());
  // The bytes are decoded as PNG; anything else fails at the write or at the close.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  ASSERT_NE(loader, nullptr);
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, config.icon_png.data(), config.icon_png.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 16);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  EXPECT_EQ(gdk_pixbuf_get_n_channels(icon), 4);
  // 16 × 16 pixels at 4 bytes each gives 1024 bytes, which also pins 8 bits per channel.
  EXPECT_EQ(gdk_pixbuf_get_byte_length(icon), 1024u);
  g_object_unref(loader);
}

// The pages' local storage below `web_data_dir` as WebKit keeps it (values in UTF-16LE): another page item,
// and `theme` when given.
void save_page_theme(const std::filesystem::path& web_data_dir, const std::optional<std::string>& theme) {
  // The database goes in the "localstorage" folder under the web view's data folder, which
  // shell::web_view_data_dir derives from the given path.
  const auto folder = shell::web_view_data_dir(web_data_dir) / "localstorage";
  std::filesystem::create_directories(folder);
  auto db = base::sqlite::Connection::open((folder / "app_localhost_0.localstorage").string(),
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(db);
  // A repeated key replaces the earlier row, and the value is a BLOB that must not be null.
  ASSERT_TRUE(
      db->exec("CREATE TABLE ItemTable (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB NOT NULL ON CONFLICT FAIL)"));
  // The font-size item is always written, so a missing theme means a database that lacks that key,
  // not a missing file.
  std::vector<std::pair<std::string, std::string>> items{{"orvalesk.font-size", "24"}};
  if (theme) items.emplace_back("orvalesk.theme", *theme);
  for (const auto& [key, value] : items) {
    std::vector<std::byte> utf16;
    // Each char becomes its own byte followed by a zero byte. That is UTF-16LE only for ASCII
    // values: "dark" becomes the 8 bytes 'd' 0 'a' 0 'r' 0 'k' 0.
    for (const char c : value) utf16.insert(utf16.end(), {static_cast<std::byte>(c), std::byte{0}});
    auto insert = db->prepare("INSERT INTO ItemTable VALUES (?1, ?2)");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(insert->bind_text(1, key));
    ASSERT_TRUE(insert->bind_blob(2, utf16));
    ASSERT_TRUE(insert->run());
  }
}

// Only the exact lowercase "dark" and "light" give a backdrop. "system", the differently cased
// "Dark" and an unsaved theme all give the empty string.
TEST(Configuration, TheBackdropIsThePageBackgroundOfTheSavedTheme) {
  struct Case {
    std::optional<std::string> saved;
    std::string_view backdrop;
  };
  for (const auto& c : {Case{"dark", kDarkPageBackground}, Case{"light", kLightPageBackground}, Case{"system", ""},
                        Case{"Dark", ""}, Case{std::nullopt, ""}}) {
    test_support::TempDir web_data;
    save_page_theme(web_data.path(), c.saved);
    EXPECT_EQ(saved_theme_backdrop(web_data.path()), c.backdrop) << c.saved.value_or("none saved");
  }
  // A folder with no local storage at all gives no backdrop.
  test_support::TempDir fresh;
  EXPECT_EQ(saved_theme_backdrop(fresh.path()), "");
  test_support::TempDir damaged;
  // A file that is not SQLite also yields the empty string rather than an error.
  test_support::write_file(shell::web_view_data_dir(damaged.path()) / "localstorage" / "app_localhost_0.localstorage",
                           "not a database");
  EXPECT_EQ(saved_theme_backdrop(damaged.path()), "");
}

// The backdrop shows until the page paints its own background: the two are the same colour.
TEST(Configuration, NamesThePageBackgroundsOfTheEmbeddedStyleSheet) {
  std::string sheet;
  for (const auto& asset : embedded_page_assets().assets) {
    // The sheet is the decoded text of the .css asset (the last one if there are several); a
    // failed decode leaves it empty.
    if (asset.key.ends_with(".css")) sheet = decode_page_asset(asset).value_or("");
  }
  const auto background = [&sheet](const std::string& theme) {
    std::smatch found;
    // The pattern matches a ":root[data-theme=…]" block, with or without quotes round the name. It
    // captures the first lowercase six-digit "--bg" colour before that block's closing brace.
    const std::regex block(":root\\[data-theme=\"?" + theme + "\"?\\]\\s*\\{[^}]*--bg:\\s*(#[0-9a-f]{6})");
    // With no match, the failure message says the block is missing instead of showing an empty
    // colour.
    return std::regex_search(sheet, found, block) ? found[1].str() : std::string("none in the sheet");
  };
  EXPECT_EQ(background("light"), kLightPageBackground);
  EXPECT_EQ(background("dark"), kDarkPageBackground);
}

}  // namespace
}  // namespace launcher::core
