/*
 * Tests page serving on Brotli-compressed tables built in memory: lookup order and fallbacks,
 * error statuses, per-response nonces with their policy, policy merging on its own, and MIME types
 * by extension. The PageRequests fixture owns the bytes that its tables' assets view.
 */
#include "shell/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <vector>

namespace shell {
namespace {

const std::string kPolicy = "default-src 'self'; img-src 'self' data:";

// Returns the first header with exactly this name, or empty.
std::string header(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

std::string brotli(std::string_view bytes) {
  // Sized for Brotli's worst case, then cut to what was written.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

class PageRequests : public ::testing::Test {
 protected:
  void add(std::string key, std::string body, std::vector<std::string_view> script_hashes = {},
           std::vector<std::string_view> style_hashes = {}) {
    // Each Stored lives behind its own pointer so its strings keep their addresses as stored_
    // grows, while the assets view them.
    stored_.push_back(std::make_unique<Stored>(Stored{std::move(key), brotli(body), body.size(),
                                                      std::move(script_hashes), std::move(style_hashes)}));
  }
  // Rebuilds assets_ from everything added so far; the default bundle hash appears in the policies
  // the tests expect.
  PageAssetTable table(std::string_view script_hash = "'sha256-bundle'") {
    assets_.clear();
    for (const auto& s : stored_) {
      assets_.push_back({s->key, s->stored, s->size, s->script_hashes, s->style_hashes});
    }
    return PageAssetTable{assets_, script_hash};
  }

 private:
  struct Stored {
    std::string key, stored;
    std::size_t size;
    std::vector<std::string_view> script_hashes, style_hashes;
  };
  std::vector<std::unique_ptr<Stored>> stored_;
  std::vector<PageAsset> assets_;
};

// Expected bodies trace the order: "/docs" finds the file of that name before its index, and
// "/docs/index" reaches "/docs/index.html". "/app" and "/ABOUT" match nothing, since keys compare
// with case, so both get the entry.
TEST_F(PageRequests, LooksUpThePathThenHtmlThenFolderIndexThenTheEntry) {
  add("/index.html", "entry");
  add("/about.html", "about");
  add("/docs/index.html", "docs");
  add("/docs", "docs file");
  add("/app.js", "script");
  const auto pages = table();
  struct Case {
    const char* path;
    const char* body;
  };
  for (auto c : {Case{"/app.js", "script"}, Case{"/about", "about"}, Case{"/about.html", "about"},
                 Case{"/docs", "docs file"}, Case{"/docs/", "docs"}, Case{"/docs/index", "docs"},
                 Case{"/app", "entry"}, Case{"/", "entry"}, Case{"", "entry"}, Case{"/ABOUT", "entry"}}) {
    EXPECT_EQ(serve_page_request(pages, kPolicy, c.path).body, c.body) << c.path;
  }
}

TEST_F(PageRequests, AnswersAnErrorWithoutBodyWhenNothingCanBeServed) {
  add("/app.js", "script");
  // No "/index.html" exists, so there is no entry page to fall back on.
  auto response = serve_page_request(table(), kPolicy, "/missing");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());

  std::string damaged = brotli("<!doctype html>entry");
  // Half the stream cannot decode; 20 is the text's true length, so only the truncation causes the
  // 500.
  damaged.resize(damaged.size() / 2);
  const PageAsset broken[] = {{"/index.html", damaged, 20, {}, {}}};
  response = serve_page_request(PageAssetTable{broken, ""}, kPolicy, "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(response.headers.empty());

  const std::string entry = brotli("entry");  // the asset only views its bytes
  // "entry" decodes to 5 bytes, so a recorded 6 fails the size check.
  const PageAsset wrong_size[] = {{"/index.html", entry, 6, {}, {}}};
  EXPECT_FALSE(decode_page_asset(wrong_size[0]));
}

TEST_F(PageRequests, FillsEachNoncePlaceholderFreshAndAdmitsItsNonces) {
  // Five placeholders: the SCRIPT, script and style start tags get nonces, while the copy in the
  // first script's text and the link attribute stay.
  add("/index.html",
      R"(<!doctype html><html><head>)"
      R"(<SCRIPT nonce="__LAUNCHER_NONCE__">const a = "<script nonce='__LAUNCHER_NONCE__'>";</SCRIPT>)"
      R"(<script nonce="__LAUNCHER_NONCE__">b()</script>)"
      R"(<style nonce="__LAUNCHER_NONCE__">p{}</style>)"
      R"(<link rel="icon" data-x="__LAUNCHER_NONCE__" href="/i.png">)"
      R"(</head><body></body></html>)",
      {"'sha256-inline'"}, {"'sha256-style'"});
  const auto pages = table();
  const auto first = serve_page_request(pages, kPolicy, "/index.html");
  const auto second = serve_page_request(pages, kPolicy, "/index.html");

  std::vector<std::string> nonces;
  // Only double-quoted 32-hex-digit values match, so the untouched placeholders are not counted.
  const std::regex nonce_attribute(R"re(nonce="([0-9a-f]{32})")re");
  for (std::sregex_iterator it(first.body.begin(), first.body.end(), nonce_attribute), end; it != end; ++it) {
    nonces.push_back((*it)[1]);
  }
  ASSERT_EQ(nonces.size(), 3u) << first.body;
  EXPECT_NE(nonces[0], nonces[1]);
  // Placeholders outside script and style start tags stay as they are.
  EXPECT_NE(first.body.find(R"(<script nonce='__LAUNCHER_NONCE__'>)"), std::string::npos);
  EXPECT_NE(first.body.find(R"(data-x="__LAUNCHER_NONCE__")"), std::string::npos);
  // kPolicy is kept, then script-src gets 'self', both script nonces in document order, the bundle
  // hash and the inline hash; style-src gets the style nonce and its hash.
  EXPECT_EQ(header(first, "Content-Security-Policy"),
            kPolicy + "; script-src 'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] +
                "' 'sha256-bundle' 'sha256-inline'; style-src 'self' 'nonce-" + nonces[2] + "' 'sha256-style'");
  // Fresh nonces per request make the two bodies differ.
  EXPECT_NE(first.body, second.body);
}

TEST(MergePagePolicy, AddsSourcesOnlyWhereTheyAreNeeded) {
  struct Case {
    const char* policy;
    PolicyAdditions additions;
    const char* merged;
  };
  // Additions read {script nonces, script hashes, style nonces, style hashes}. An existing
  // script-src keeps its place and gets 'self' after its own sources. An uppercase name is lowered
  // and an already listed hash is not repeated. Blank parts are dropped, and an empty policy gains
  // just the new directive.
  const Case cases[] = {
      {"default-src 'self'", {}, "default-src 'self'"},
      {"default-src 'self'", {{}, {"'sha256-a'"}, {}, {}}, "default-src 'self'; script-src 'self' 'sha256-a'"},
      {"default-src 'self'", {{"n1"}, {"'sha256-a'", "'sha256-b'"}, {}, {}},
       "default-src 'self'; script-src 'self' 'nonce-n1' 'sha256-a' 'sha256-b'"},
      {"default-src 'self'", {{}, {}, {"n2"}, {}}, "default-src 'self'; style-src 'self' 'nonce-n2'"},
      {"script-src https://cdn.example; default-src 'none'", {{}, {"'sha256-a'"}, {}, {}},
       "script-src https://cdn.example 'self' 'sha256-a'; default-src 'none'"},
      {"SCRIPT-SRC 'self' 'sha256-a'", {{}, {"'sha256-a'"}, {}, {"'sha256-s'"}},
       "script-src 'self' 'sha256-a'; style-src 'self' 'sha256-s'"},
      {"  default-src   'self' ;; img-src data:  ", {}, "default-src 'self'; img-src data:"},
      {"", {{}, {"'sha256-a'"}, {}, {}}, "script-src 'self' 'sha256-a'"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_page_policy(c.policy, c.additions), c.merged) << c.policy;
}

TEST(PageMimeType, FollowsTheExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // "/dir.d/file" has its dot before the last slash, so it has no extension.
  for (auto c : {Case{"/index.html", "text/html; charset=utf-8"}, Case{"/a/b.JS", "text/javascript; charset=utf-8"},
                 Case{"/s.css", "text/css; charset=utf-8"}, Case{"/logo.png", "image/png"},
                 Case{"/hero.jpeg", "image/jpeg"}, Case{"/f.woff2", "font/woff2"}, Case{"/i.svg", "image/svg+xml"},
                 Case{"/noext", "application/octet-stream"}, Case{"/dir.d/file", "application/octet-stream"},
                 Case{"/x.unknown", "application/octet-stream"}}) {
    EXPECT_EQ(page_mime_type(c.key), c.type) << c.key;
  }
}

}  // namespace
}  // namespace shell
