/*
 * Checks the installer's generated application context: that it describes one fixed, undecorated,
 * transparent window with web data that is not kept. It also checks that its page handler serves
 * each file of the built page unchanged, adding a Content-Security-Policy header only to
 * index.html.
 */
#include "installer/configuration.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/embedded_pages.hpp"
#include "tests/support/temp_home.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;

// Gives the value of the first header whose name equals `name` exactly, or an empty string when
// there is none, so a missing header compares equal to "".
std::string header(const shell::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(InstallerConfiguration, OneFramelessTransparentFixedWindowWithNothingKept) {
  const auto spec = generated_context();
  EXPECT_EQ(spec.identifier, "cn.orvalesk.installer");
  EXPECT_TRUE(spec.ephemeral_web_data);
  EXPECT_FALSE(spec.automation);
  const auto& window = spec.main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "Zentrova Installer");
  EXPECT_EQ(window.path, "/index.html");
  EXPECT_EQ(window.width, 600);
  EXPECT_EQ(window.height, 600);
  EXPECT_FALSE(window.decorated);
  EXPECT_FALSE(window.resizable);
  EXPECT_TRUE(window.transparent);
  EXPECT_TRUE(window.centered);
  EXPECT_FALSE(spec.default_icon_png.empty());
}

TEST(InstallerConfiguration, ServesExactlyTheBuiltPageUnderItsPolicy) {
  const auto spec = generated_context();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(INSTALLER_PAGES_DIST)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // The request key is the file's path relative to the built folder with a leading slash, e.g.
    // assets/app.js under INSTALLER_PAGES_DIST is asked for as "/assets/app.js".
    const std::string key = "/" + fs::relative(entry.path(), INSTALLER_PAGES_DIST).string();
    const auto response = spec.pages(key);
    ASSERT_EQ(response.status, 200) << key;
    const auto built = test_support::read_file(entry.path());
    if (key == "/index.html") {
      EXPECT_EQ(response.body, built);  // the page carries no nonce placeholder
      const auto policy = header(response, "Content-Security-Policy");
      // The served policy must be the fixed one extended by the built script's hash, and must name
      // no 'unsafe-…' source.
      EXPECT_TRUE(policy.starts_with(std::string(kContentSecurityPolicy))) << policy;
      EXPECT_NE(policy.find(std::string(embedded_installer_pages().script_hash)), std::string::npos) << policy;
      EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    } else {
      EXPECT_EQ(response.body, built) << key;
      EXPECT_EQ(header(response, "Content-Security-Policy"), "") << key;
    }
  }
  // The embedded table holds as many assets as the build produced.
  EXPECT_EQ(files, embedded_installer_pages().assets.size());
  // A request for "/" is answered with index.html.
  EXPECT_EQ(spec.pages("/").body, spec.pages("/index.html").body);
  EXPECT_EQ(spec.pages("/logo.svg").content_type, "image/svg+xml");
}

}  // namespace
}  // namespace installer
