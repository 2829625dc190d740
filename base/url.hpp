// Absolute URLs read the way web browsers read them (the WHATWG URL rules), so that a check made here
// sees the same scheme, host and port as the pages and the platform do.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// A parsed URL. Every text is in its serialised form: percent-encoded where the rules encode, the
// scheme and a special scheme's domain in lower case, IPv4 and IPv6 hosts in their canonical notation.
struct Url {
  std::string scheme;                 // without ":", lower case
  std::string username;               // empty when none
  std::string password;               // empty when none
  std::optional<std::string> host;    // none when the URL has no authority; IPv6 hosts in brackets
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default port
  std::string path;                   // "/a/b" form, or the opaque path of a URL such as "mailto:x"
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"; present and empty for a URL ending in "?"
  std::optional<std::string> fragment;  // without "#"; present and empty for a URL ending in "#"

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // The whole URL as text, as a browser's `href` gives it.
  std::string href() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp (and for a blob: URL, its inner URL's
  // origin); "null" for every other URL.
  std::string origin() const;
};

// The default port of a special scheme, or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses `input` as an absolute URL (no base). Fails where a browser's URL parser fails, and also for the
// few international domain names that IDNA2008 refuses while browsers take them (symbols such as "☃",
// misplaced hyphens or over-long labels beside an international label).
std::expected<Url, Error> parse_url(std::string_view input);

// How libcurl's URL parser reads `text`: scheme, host and port (the scheme's default when none is
// written). Fails when libcurl refuses the text. Lets a caller make sure the HTTP client will reach the
// host that a check accepted.
struct CurlUrlView {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};
std::expected<CurlUrlView, Error> curl_url_view(const std::string& text);

}  // namespace base
