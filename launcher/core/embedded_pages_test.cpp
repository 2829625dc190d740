/*
 * Checks the embedded page table against the pages' build output on disk, then checks how
 * serve_page_request answers from it. The entry page must carry a policy whose script hash is that
 * of the bundle it loads. Scripts and style sheets must carry no headers, and any other path must
 * get the entry page. A fixed base policy, kPolicy, is passed to every call, so the expected
 * policy header can be built by plain concatenation.
 */
#include "launcher/core/embedded_pages.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/base64.hpp"
#include "base/sha256.hpp"

namespace launcher::core {
namespace {

// A fixed base policy; serving the entry appends a script-src part to it that carries the table's
// hash.
const std::string kPolicy = "default-src 'self'; img-src 'self' data:";

// Returns an empty string when the header is absent, so a missing policy fails the non-empty
// checks below.
std::string header(const shell::HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// --- the table built from the real pages ---

TEST(EmbeddedPages, HoldExactlyTheBuildOutputAndDecodeToIt) {
  const auto& table = embedded_page_assets();
  std::set<std::string> built;
  // Each built file's key is "/" plus its relative path with forward slashes, and that asset must
  // decode to the file's exact bytes; the count check after the loop catches table entries that
  // have no file.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(LAUNCHER_PAGES_DIST)) {
    if (!entry.is_regular_file()) continue;
    const auto key = "/" + std::filesystem::relative(entry.path(), LAUNCHER_PAGES_DIST).generic_string();
    built.insert(key);
    const auto* asset = find_page_asset(table, key);
    ASSERT_NE(asset, nullptr) << key;
    auto decoded = decode_page_asset(*asset);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == read_file(entry.path())) << key;
  }
  EXPECT_EQ(built.size(), table.assets.size());
  EXPECT_TRUE(built.contains("/index.html"));
}

TEST(EmbeddedPages, EntryPolicyAdmitsExactlyTheServedBundle) {
  const auto& table = embedded_page_assets();
  const auto entry = serve_page_request(table, kPolicy, "/index.html");
  ASSERT_EQ(entry.status, 200);
  EXPECT_EQ(entry.content_type, "text/html; charset=utf-8");

  std::smatch script;
  // Takes the bundle's address from the entry's module script tag, so the test follows whatever
  // file name the build produced.
  ASSERT_TRUE(std::regex_search(entry.body, script, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re")));
  const auto bundle = serve_page_request(table, kPolicy, script[1].str());
  ASSERT_EQ(bundle.content_type, "text/javascript; charset=utf-8");
  const auto digest = base::sha256(bundle.body);
  const auto hash = "'sha256-" + base::base64_encode(digest) + "'";
  // 53 = 2 quotes + 7 for "sha256-" + 44 base64 characters of a 32-byte digest.
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(table.script_hash, hash);
  EXPECT_EQ(header(entry, "Content-Security-Policy"), kPolicy + "; script-src 'self' " + hash);
  // The entry page holds no inline style element.
  EXPECT_EQ(entry.body.find("<style"), std::string::npos);
}

TEST(EmbeddedPages, ScriptsAndStylesComeWithoutAPolicy) {
  const auto& table = embedded_page_assets();
  int checked = 0;
  for (const auto& asset : table.assets) {
    if (!asset.key.ends_with(".js") && !asset.key.ends_with(".css")) continue;
    const auto response = serve_page_request(table, kPolicy, asset.key);
    EXPECT_EQ(response.status, 200) << asset.key;
    EXPECT_TRUE(response.headers.empty()) << asset.key;
    EXPECT_EQ(response.content_type, asset.key.ends_with(".js") ? "text/javascript; charset=utf-8"
                                                               : "text/css; charset=utf-8");
    ++checked;
  }
  // Only a lower bound, so adding chunks does not break the test.
  EXPECT_GE(checked, 3);  // the entry, the workspace's chunk and the style sheet
}

TEST(EmbeddedPages, EveryOtherAddressYieldsThePageEntry) {
  const auto& table = embedded_page_assets();
  const auto entry = serve_page_request(table, kPolicy, "/index.html");
  // The list mixes an empty path, a directory-like path and a missing asset; each one falls back
  // to the entry page, policy included.
  for (const auto* path : {"", "/", "/index", "/catalog", "/assets/index-missing.js", "/a/b/c.png", "/assets/"}) {
    const auto response = serve_page_request(table, kPolicy, path);
    EXPECT_EQ(response.status, 200) << path;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << path;
    EXPECT_EQ(response.body, entry.body) << path;
    EXPECT_FALSE(header(response, "Content-Security-Policy").empty()) << path;
  }
}

}  // namespace
}  // namespace launcher::core
