/*
 * Parses an absolute URL into a Url and serialises it back. parse_url strips controls, reads the
 * scheme, cuts off and percent-encodes the fragment and then the query, and takes one of five
 * branches: file, special scheme, "//" authority, "/" path, or opaque path. Hosts go through
 * parse_host: bracketed IPv6 through inet_pton and a compressed form; non-special hosts only
 * percent-encoded; special hosts percent-decoded, mapped by libidn2, checked for forbidden bytes
 * and read as IPv4 when the last label is numeric. href and origin build strings from the fields,
 * and curl_url_view reports how libcurl reads the same text.
 */
#include "base/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace base {
namespace {

// For these schemes is_special is true: a backslash also separates, an authority is required, the
// host is read as a domain or IPv4 address, and the query uses its own encode set.
constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char to_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}
bool one_of(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// The percent-encode sets, each a superset of the one before it.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool needs_encoding(unsigned char c, EncodeSet set) {
  // Checked before the switch, so C0 controls, DEL (0x7F) and every byte from 0x80 up are encoded
  // in each set. For '`', kPath says yes and kQuery says no.
  if (c <= 0x1F || c > 0x7E) return true;
  const char ch = static_cast<char>(c);
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return one_of(ch, " \"<>`");
    case EncodeSet::kQuery:
      return one_of(ch, " \"#<>");
    case EncodeSet::kSpecialQuery:
      return one_of(ch, " \"#<>'");
    case EncodeSet::kPath:
      return one_of(ch, " \"#<>?`{}");
    case EncodeSet::kUserinfo:
      return one_of(ch, " \"#<>?^`{}/:;=@[\\]|");
  }
  return false;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (needs_encoding(c, set)) {
      // Two uppercase hex digits per byte: a space becomes "%20", byte 0xC3 becomes "%C3".
      out += fmt::format("%{:02X}", c);
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = to_lower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits after it is copied as it is, so "%4" and "%zz" stay while "%41"
    // becomes 'A'; i + 2 < size keeps index i + 2 inside the text.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Always returns at least one part: "" gives {""} and "a." gives {"a", ""}, so callers may call
// back() without a check.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// One number of an IPv4 address: decimal, octal with a leading "0", or hexadecimal with "0x".
// Values are capped just above 2^32 so that overlong numbers cannot wrap around.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" alone leaves no digits and reads as 0; a single "0" stays decimal; "08" is octal and
  // fails on the digit 8.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hex_value(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    // Capping at 2^33 keeps an overlong number above every valid range, so the range checks in
    // parse_ipv4 still fail, and since value never exceeds 2^33, value * 16 cannot overflow.
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t{1} << 33);
  }
  return value;
}

// A single trailing dot is ignored, so "1.2.3.4." looks at "4". An all-digit last label counts
// even when it is no valid number (such as "089"), so parse_ipv4 then refuses the host instead of
// it passing as a domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, Error> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  // Only one trailing dot is dropped; "1.2.3.4.." keeps an empty last part, which ipv4_number
  // refuses.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return fail("invalid IPv4 number");
    numbers.push_back(*number);
  }
  // Every number but the last must fit one byte; the last one fills all the bytes left.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

std::expected<std::string, Error> parse_ipv6(std::string_view text) {
  std::array<unsigned char, 16> bytes{};
  // The text is copied into a std::string so that inet_pton gets a NUL-terminated string; any
  // spelling it accepts is written out again in the single form below.
  if (inet_pton(AF_INET6, std::string(text).c_str(), bytes.data()) != 1) return fail("invalid IPv6 address");
  std::array<unsigned, 8> pieces{};
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t compress = 8, best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && pieces[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == compress) {
      // At the start "::" is needed because no ':' was written yet; elsewhere the piece before
      // already wrote its ':'. For 2001:db8:0:0:0:0:0:1 the run starts at 2 with length 5, giving
      // "[2001:db8::1]"; all zeros give "[::]".
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

// The explicit length of 17 makes the leading NUL part of the view; built from a plain const
// char*, the view would be empty.
constexpr std::string_view kForbiddenHost{"\0\t\n\r #/:<>?@[\\]^|", 17};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The label separators of international domain names: ".", and the ideographic, fullwidth and halfwidth
// full stops, which map to it.
std::vector<std::string_view> split_labels(std::string_view domain) {
  constexpr std::string_view kWideStops[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t width = domain[i] == '.' ? 1 : 0;
    for (auto stop : kWideStops) {
      if (domain.substr(i).starts_with(stop)) width = stop.size();
    }
    if (width == 0) {
      ++i;
      continue;
    }
    // Empty labels are kept, so "a..b" gives "a", "", "b", and a trailing dot gives a final empty
    // label that keeps the dot in the output.
    labels.push_back(domain.substr(start, i - start));
    i += width;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

// Domain to ASCII: a label of ASCII that does not claim to be an encoded one ("xn--") is only lower-cased,
// every other label goes through the UTS #46 mapping (non-transitional, so "ß" stays) and Punycode of
// libidn2. libidn2 checks labels by IDNA2008 as well, which refuses a few that browsers take (symbols such
// as "☃", hyphens at a label's ends or in its third and fourth places, labels over 63 bytes): refusing
// is the safe side, since an accepted host is always the one a browser would reach.
std::expected<std::string, Error> domain_to_ascii(std::string_view domain) {
  std::string out;
  bool first = true;
  for (auto label : split_labels(domain)) {
    if (!first) out += '.';
    first = false;
    // The "xn--" test is done on the lower-cased first four bytes, so an "XN--" label also goes to
    // libidn2 for checking.
    if (is_ascii(label) && !lower(label.substr(0, 4)).starts_with("xn--")) {
      out += lower(label);
      continue;
    }
    // libidn2 reads the label as a C string and would end it at the NUL, dropping the rest.
    if (label.find('\0') != std::string_view::npos) return fail("forbidden character in host");
    char* mapped = nullptr;
    // The label is copied into a std::string to get a NUL-terminated input; IDN2_NFC_INPUT makes
    // libidn2 normalise it to NFC before the mapping.
    const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(std::string(label).c_str()),
                                  reinterpret_cast<std::uint8_t**>(&mapped), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc != IDN2_OK) return fail(fmt::format("invalid international domain name ({})", idn2_strerror_name(rc)));
    // The result is lower-cased as well, and the buffer libidn2 allocated is freed with idn2_free.
    out += lower(mapped);
    idn2_free(mapped);
  }
  return out;
}

std::expected<std::string, Error> parse_host(std::string_view input, bool special) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("unclosed IPv6 address");
    // The brackets are removed before the IPv6 text is read; "[]" leaves empty text, which
    // inet_pton refuses.
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    for (char c : input) {
      if (one_of(c, kForbiddenHost)) return fail("forbidden character in host");
    }
    // A non-special host keeps its case and its percent escapes; only control bytes and bytes
    // above 0x7E are encoded.
    return percent_encode(input, EncodeSet::kC0Control);
  }
  // Decoding comes first and the byte check after mapping, so bytes that only appear through
  // decoding are caught: "a%2Fb" yields '/', and "%2541" yields "%41", whose '%' is refused.
  TRY_ASSIGN(const std::string domain, domain_to_ascii(percent_decode(input)));
  if (domain.empty()) return fail("empty host");
  for (char ch : domain) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x1F || c >= 0x7F || ch == '%' || one_of(ch, kForbiddenHost)) return fail("forbidden character in host");
  }
  // "example.123" ends in a number, so it fails as an IPv4 address instead of passing as a domain.
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_single_dot(std::string_view s) {
  // "%2e" is compared after lower-casing, so "%2E" also counts as a dot.
  return s == "." || lower(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  const auto l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Runs the path rules over `input` (which starts after the path's first separator) and appends the
// serialised path: one "/" before each segment, dot segments resolved.
std::string parse_path(std::string_view input, bool special) {
  std::vector<std::string> segments;
  std::string buffer;
  // The loop runs one step past the end so the last segment is flushed even without a separator
  // after it.
  for (std::size_t i = 0; i <= input.size(); ++i) {
    const bool end = i == input.size();
    if (end || input[i] == '/' || (special && input[i] == '\\')) {
      // "a/b/../c" gives "/a/c". A ".." or "." at the end leaves an empty segment, so "a/.." gives
      // "/" and "a/." gives "/a/".
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        // An empty buffer still becomes a segment: empty input gives "/", and "a//b" keeps
        // "/a//b".
        segments.push_back(percent_encode(buffer, EncodeSet::kPath));
      }
      buffer.clear();
    } else {
      buffer += input[i];
    }
  }
  std::string out;
  for (const auto& segment : segments) out += "/" + segment;
  return out;
}

bool is_separator(char c, bool special) {
  return c == '/' || (special && c == '\\');
}

// Splits "[userinfo@]host[:port]" into the URL's fields.
std::expected<void, Error> parse_authority(std::string_view authority, Url& url) {
  const bool special = url.is_special();
  // The last '@' ends the userinfo, so in "a@b@host" the userinfo is "a@b" and its inner '@' is
  // encoded as "%40".
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    // Only the first ':' splits user from password; later colons stay in the password and are
    // encoded as "%3A".
    const auto colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::kUserinfo);
    if (colon != std::string_view::npos) {
      url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("credentials without a host");
  }
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // Colons inside brackets are skipped, so "[::1]:8080" splits at the colon after ']'.
  for (std::size_t i = 0; i < authority.size() && colon == std::string_view::npos; ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) colon = i;
  }
  const auto host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) return fail("missing host");
  if (host_text.empty()) {
    url.host = "";
  } else {
    TRY_ASSIGN(url.host, parse_host(host_text, special));
  }
  if (colon == std::string_view::npos) return {};
  const auto port_text = authority.substr(colon + 1);
  std::uint32_t port = 0;
  for (char c : port_text) {
    if (!is_digit(c)) return fail("invalid port");
    // Capping at 70000 stops overflow on long digit strings, and any value above 65535 gets the
    // same error. An empty port ("host:") leaves port unset.
    port = std::min<std::uint32_t>(port * 10 + static_cast<unsigned>(c - '0'), 70000);
  }
  if (port > 65535) return fail("port out of range");
  if (!port_text.empty() && default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  return {};
}

// Everything after "file:".
std::expected<void, Error> parse_file_rest(std::string_view rest, Url& url) {
  url.host = "";
  // Only "//" (or backslashes) after "file:" start a host; "file:/a" and "file:a" have the empty
  // host.
  if (rest.size() >= 2 && is_separator(rest[0], true) && is_separator(rest[1], true)) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/\\?#");
    const auto host_text = rest.substr(0, end);
    if (!host_text.empty()) {
      TRY_ASSIGN(url.host, parse_host(host_text, true));
      // "localhost" is stored as the empty host.
      if (url.host == "localhost") url.host = "";
    }
    rest.remove_prefix(host_text.size());
  }
  if (!rest.empty() && is_separator(rest[0], true)) rest.remove_prefix(1);
  url.path = parse_path(rest, true);
  return {};
}

}  // namespace

bool Url::is_special() const {
  // The comparison is exact and case-sensitive; parse_url lower-cases the scheme before it is
  // used.
  return std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), scheme) != std::end(kSpecialSchemes);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // Credentials and their "@" are written only when the username or the password is not empty; a
    // port is written only when set, since parse_authority drops the default one.
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  } else if (!opaque_path && path.starts_with("//")) {
    // Without this, the path's first segment would be read back as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL in its path, but only when that URL is http or https;
  // anything else, an unparseable path included, gives "null".
  if (scheme == "blob" && opaque_path) {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file" || !host) return "null";
  return port ? fmt::format("{}://{}:{}", scheme, *host, *port) : fmt::format("{}://{}", scheme, *host);
}

std::expected<Url, Error> parse_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces are dropped, tabs and line breaks removed everywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  std::size_t colon = 0;
  // The scheme must start with an ASCII letter and go on with letters, digits, '+', '-' or '.' up
  // to a ':'; "1a:b" and "ab" both fail here.
  if (text.empty() || !is_alpha(text[0])) return fail("not an absolute URL");
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || one_of(text[colon], "+-."))) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return fail("not an absolute URL");

  Url url;
  url.scheme = lower(std::string_view(text).substr(0, colon));
  std::string_view rest = std::string_view(text).substr(colon + 1);
  const bool special = url.is_special();

  // The fragment is cut off first, so a '?' after the '#' stays in the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::kFragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    rest = rest.substr(0, question);
  }

  if (url.scheme == "file") {
    TRY(parse_file_rest(rest, url));
    return url;
  }
  if (special) {
    while (!rest.empty() && is_separator(rest[0], true)) rest.remove_prefix(1);
    const auto end = rest.find_first_of("/\\");
    TRY(parse_authority(rest.substr(0, end), url));
    // std::min handles an authority with no separator after it, where end is npos.
    rest.remove_prefix(std::min(end, rest.size()));
    if (!rest.empty()) rest.remove_prefix(1);
    // A special URL always gets a path of at least "/", since parse_path turns empty input into
    // one empty segment.
    url.path = parse_path(rest, true);
    return url;
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find('/');
    TRY(parse_authority(rest.substr(0, end), url));
    if (end == std::string_view::npos) return url;
    url.path = parse_path(rest.substr(end + 1), false);
    return url;
  }
  if (rest.starts_with('/')) {
    url.path = parse_path(rest.substr(1), false);
    return url;
  }
  // Anything else, such as "mailto:a@b", keeps the rest as one opaque path with only controls and
  // non-ASCII bytes encoded.
  url.opaque_path = true;
  url.path = percent_encode(rest, EncodeSet::kC0Control);
  return url;
}

std::expected<CurlUrlView, Error> curl_url_view(const std::string& text) {
  // The handle is released by curl_url_cleanup on every return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return fail("out of memory");
  if (const auto rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::expected<std::string, Error> {
    char* value = nullptr;
    if (const auto rc = curl_url_get(handle.get(), which, &value, flags); rc != CURLUE_OK) {
      return fail(curl_url_strerror(rc));
    }
    // The string is copied out before curl_free releases the buffer libcurl allocated.
    std::string out(value);
    curl_free(value);
    return out;
  };
  CurlUrlView view;
  TRY_ASSIGN(view.scheme, part(CURLUPART_SCHEME, 0));
  TRY_ASSIGN(view.host, part(CURLUPART_HOST, 0));
  // CURLU_DEFAULT_PORT makes libcurl return the scheme's default port when the URL names none; if
  // it has neither, curl_url_get fails and that error is returned.
  TRY_ASSIGN(const std::string port, part(CURLUPART_PORT, CURLU_DEFAULT_PORT));
  view.port = static_cast<std::uint16_t>(std::stoul(port));
  return view;
}

}  // namespace base
