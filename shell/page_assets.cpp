/*
 * Serves bundled pages from a table of Brotli-compressed assets: serve_page_request resolves a
 * path to an asset or to the entry page, decodes it and types it by extension. Only HTML is
 * rewritten: fill_nonces puts a fresh nonce into each script and style start tag, and
 * merge_page_policy folds those nonces and the known hashes into the given policy. That policy is
 * sent as the response's Content-Security-Policy.
 */
#include "shell/page_assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/sha256.hpp"

namespace shell {
namespace {

// Compares ASCII letters without case, and different lengths never match, so ".JS" equals ".js"
// but not ".jsx".
bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Searches from `from` (clamped to the end) ignoring case, and returns an offset into the whole
// `text`, or npos.
std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
  const auto rest = text.substr(std::min(from, text.size()));
  const auto found = std::ranges::search(rest, needle, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
  return found.empty() ? std::string_view::npos : static_cast<std::size_t>(&*found.begin() - text.data());
}

// 128 random bits as hexadecimal text, which CSP's nonce grammar accepts as it is.
std::optional<std::string> fresh_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  return base::to_hex(bytes);
}

// Fills the nonce placeholders of script and style start tags, one fresh nonce per element. Element
// contents are skipped, so a script that merely contains the placeholder text is left alone.
std::optional<std::string> fill_nonces(std::string html, PolicyAdditions& additions) {
  std::size_t at = 0;
  // Each pass handles one tag, from '<' to the next '>'; a '<' with no later '>' ends the scan.
  while ((at = html.find('<', at)) != std::string::npos) {
    const std::size_t end = html.find('>', at);
    if (end == std::string::npos) break;
    std::size_t name_end = at + 1;
    while (name_end < end && std::isalpha(static_cast<unsigned char>(html[name_end]))) ++name_end;
    // The name is the lowered run of letters after '<', so "<SCRIPT" counts while "</script" and
    // "<!doctype" yield empty names.
    const std::string name = lower(std::string_view(html).substr(at + 1, name_end - at - 1));
    if (name != "script" && name != "style") {
      at = end + 1;
      continue;
    }
    // Only the first placeholder in the tag is replaced, and writing the tag back shifts the rest
    // of the text.
    std::string tag = html.substr(at, end - at);
    if (const auto mark = tag.find(kNoncePlaceholder); mark != std::string::npos) {
      auto nonce = fresh_nonce();
      if (!nonce) return std::nullopt;
      tag.replace(mark, kNoncePlaceholder.size(), *nonce);
      html.replace(at, end - at, tag);
      (name == "script" ? additions.script_nonces : additions.style_nonces).push_back(std::move(*nonce));
    }
    // Raw text up to the closing tag is no markup.
    const auto close = ifind(html, "</" + name, at + tag.size());
    // Resuming past "</" skips the element's contents; without a closing tag the rest of the text
    // counts as contents and the scan stops.
    at = close == std::string::npos ? html.size() : close + 2;
  }
  return html;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// The first token of each ';' part, lowered, is the name and the rest are sources as written.
// Blank parts vanish, so "a x ;; b y" gives two directives, and repeated names stay separate
// entries.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const auto semicolon = policy.find(';');
    std::string_view part = policy.substr(0, semicolon);
    policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
    Directive directive;
    while (!part.empty()) {
      const auto start = part.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      part.remove_prefix(start);
      const auto stop = std::min(part.find_first_of(" \t"), part.size());
      std::string token(part.substr(0, stop));
      part.remove_prefix(stop);
      if (directive.name.empty()) {
        directive.name = lower(token);
      } else {
        directive.sources.push_back(std::move(token));
      }
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
  }
  return directives;
}

// Extends the first directive named `name`, or appends a new one at the end; with nothing to add,
// none is created. 'self' goes first, then the 'nonce-' sources, then the hashes, each skipped if
// already listed, so "SCRIPT-SRC 'self' 'sha256-a'" plus 'sha256-a' stays as it was apart from the
// lowered name.
void merge_directive(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
                     const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto found = std::ranges::find(directives, name, &Directive::name);
  if (found == directives.end()) {
    directives.push_back({std::string(name), {}});
    found = directives.end() - 1;
  }
  auto& sources = found->sources;
  const auto add = [&sources](std::string source) {
    if (std::ranges::find(sources, source) == sources.end()) sources.push_back(std::move(source));
  };
  add("'self'");
  for (const auto& nonce : nonces) add("'nonce-" + nonce + "'");
  for (const auto& hash : hashes) add(hash);
}

}  // namespace

const PageAsset* find_page_asset(const PageAssetTable& table, std::string_view key) {
  const auto found = std::ranges::find(table.assets, key, &PageAsset::key);
  return found == table.assets.end() ? nullptr : &*found;
}

// The buffer is exactly the recorded size, and a failure or a shorter result is an error; for
// example "entry" recorded as 6 bytes decodes to 5.
std::expected<std::string, std::string> decode_page_asset(const PageAsset& asset) {
  std::string decoded(asset.decoded_size, '\0');
  std::size_t size = decoded.size();
  const auto result =
      BrotliDecoderDecompress(asset.stored.size(), reinterpret_cast<const std::uint8_t*>(asset.stored.data()), &size,
                              reinterpret_cast<std::uint8_t*>(decoded.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.decoded_size) {
    return std::unexpected(fmt::format("page asset {} does not decode to {} bytes", asset.key, asset.decoded_size));
  }
  return decoded;
}

std::string_view page_mime_type(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  };
  // A dot before the last '/' is no extension, as in "/dir.d/file"; the extension keeps its dot
  // and is compared without case.
  const auto slash = key.rfind('/');
  const auto dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const auto extension = key.substr(dot);
  for (const auto& [known, type] : kTypes) {
    if (iequals(extension, known)) return type;
  }
  return "application/octet-stream";
}

std::string merge_page_policy(std::string_view policy, const PolicyAdditions& additions) {
  auto directives = parse_policy(policy);
  merge_directive(directives, "script-src", additions.script_nonces, additions.script_hashes);
  merge_directive(directives, "style-src", additions.style_nonces, additions.style_hashes);
  std::string text;
  for (const auto& directive : directives) {
    // Rejoining with "; " and single spaces normalises the policy even when nothing was added.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
  }
  return text;
}

HttpResponse serve_page_request(const PageAssetTable& table, std::string_view policy, std::string_view path) {
  const PageAsset* asset = nullptr;
  // Tried in order: the path, the path plus ".html", then the index below it with trailing slashes
  // dropped, so "/docs/" ends at "/docs/index.html". Keys compare with case, and no match, "/" or
  // an empty path falls to the entry page.
  if (!path.empty() && path != "/") {
    std::string_view folder = path;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    for (const auto& key : {std::string(path), std::string(path) + ".html", std::string(folder) + "/index.html"}) {
      if ((asset = find_page_asset(table, key)) != nullptr) break;
    }
  }
  if (asset == nullptr) asset = find_page_asset(table, kPageEntry);
  if (asset == nullptr) return HttpResponse{404, {}, {}, {}};

  auto body = decode_page_asset(*asset);
  if (!body) return HttpResponse{500, {}, {}, {}};
  const auto type = page_mime_type(asset->key);
  // Other types go out as decoded, without nonces or a policy.
  if (!type.starts_with("text/html")) return HttpResponse{200, std::string(type), {}, std::move(*body)};

  PolicyAdditions additions;
  auto html = fill_nonces(std::move(*body), additions);
  if (!html) return HttpResponse{500, {}, {}, {}};
  // Script hashes follow the filled nonces in this order: the table's bundle hash if there is one,
  // then the asset's inline hashes.
  if (!table.script_hash.empty()) additions.script_hashes.emplace_back(table.script_hash);
  additions.script_hashes.insert(additions.script_hashes.end(), asset->inline_script_hashes.begin(),
                                 asset->inline_script_hashes.end());
  additions.style_hashes.assign(asset->inline_style_hashes.begin(), asset->inline_style_hashes.end());
  return HttpResponse{200,
                             std::string(type),
                             {{"Content-Security-Policy", merge_page_policy(policy, additions)}},
                             std::move(*html)};
}

}  // namespace shell
