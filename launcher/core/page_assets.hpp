// The pages built from launcher/pages and embedded into the program, and how the web view is served
// from them: lookup with fallbacks to the page entry, decoding, MIME types and each page's policy.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.hpp"

namespace launcher::core {

struct PageAsset {
  std::string_view key;     // the absolute path under the page origin, e.g. "/index.html"
  std::string_view stored;  // one brotli stream
  std::size_t decoded_size;
  // HTML only: hashes ("'sha256-…'") of the page's own inline scripts and styles.
  std::span<const std::string_view> inline_script_hashes;
  std::span<const std::string_view> inline_style_hashes;
};

struct PageAssetTable {
  std::span<const PageAsset> assets;
  // "'sha256-" + base64 of the SHA-256 of the script bundle + "'"; admitted on every page.
  std::string_view script_hash;
};

// The table generated from the pages' build output when the program was built.
const PageAssetTable& embedded_page_assets();

// The page entry that every address without an asset of its own falls back to.
inline constexpr std::string_view kPageEntry = "/index.html";

// Script and style elements of a served page that carry this text in place of a nonce get a fresh
// nonce in every response, and the policy of that response admits exactly those nonces.
inline constexpr std::string_view kNoncePlaceholder = "__LAUNCHER_NONCE__";

// The asset stored under exactly `key`, or null.
const PageAsset* find_page_asset(const PageAssetTable& table, std::string_view key);

// The asset's decoded bytes. Fails when the stored stream is damaged or does not decode to exactly
// `decoded_size` bytes.
std::expected<std::string, std::string> decode_page_asset(const PageAsset& asset);

// The MIME type for a key, by its extension; "application/octet-stream" for unknown ones.
std::string_view page_mime_type(std::string_view key);

// Sources that join a page's policy for one response.
struct PolicyAdditions {
  std::vector<std::string> script_nonces;  // bare nonce values
  std::vector<std::string> script_hashes;  // "'sha256-…'"
  std::vector<std::string> style_nonces;
  std::vector<std::string> style_hashes;
};

// `policy` ("name source source; name source …") with `additions` merged in. For script-src and
// style-src separately, and only when that kind has a nonce or hash: the directive is appended when
// missing, "'self'" is added when absent, then the nonces as "'nonce-<value>'", then the hashes; a source
// already present is not repeated. The result is joined by "; ".
std::string merge_page_policy(std::string_view policy, const PolicyAdditions& additions);

// Answers a request for `path` on the page origin out of `table`: the asset at `path`, else at
// `path` + ".html", else at `path` + "/index.html", else the page entry. HTML bodies get their nonce
// placeholders filled and a Content-Security-Policy header of `policy` merged with the table's script
// hash, the page's inline hashes and the nonces; other assets get no policy header. Answers 404 without a
// body when not even the page entry exists, 500 when the asset cannot be decoded.
shell::HttpResponse serve_page_request(const PageAssetTable& table, std::string_view policy, std::string_view path);

}  // namespace launcher::core
