// base::parse_url against the URL parser of Node (the same standard the web view and the pages follow),
// over inputs where parsers commonly disagree. Lives here because spawning Node needs the platform layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "platform/process.hpp"

namespace {

constexpr const char* kNodeScript = R"js(
const out = [];
for (const input of JSON.parse(process.argv[1])) {
  try {
    const u = new URL(input);
    out.push({ok: true, href: u.href, origin: u.origin, protocol: u.protocol, username: u.username,
              password: u.password, hostname: u.hostname, port: u.port, pathname: u.pathname,
              search: u.search, hash: u.hash});
  } catch (e) {
    out.push({ok: false});
  }
}
process.stdout.write(JSON.stringify(out));
)js";

const std::vector<std::string> kInputs = {
    // Scheme and host case, default and explicit ports.
    "HTTPS://Example.COM:443/",
    "http://EXAMPLE.com:80",
    "http://example.com:8080/a",
    "https://h:0443/",
    "http://h:00080/",
    "ws://h:80/",
    "wss://h:443/",
    "ftp://h:21/",
    "ftp://h:2121/",
    "http://h:/",
    "http://h:65535/",
    "http://h:65536/",
    "http://h:8o/",
    "http://:80/",
    "http://h:1:2/",
    // Hosts: IPv4 in every notation, bad numbers, IPv6, percent-encoding, forbidden characters.
    "http://127.0.0.1/",
    "http://127.1/",
    "http://0x7f.1/",
    "http://0x7F.0.0.1/",
    "http://0177.0.0.1/",
    "http://2130706433/",
    "http://127.0.0.1./",
    "http://1.2.3.256/",
    "http://1.2.3.4.5/",
    "http://256.1/",
    "http://4294967295/",
    "http://4294967296/",
    "http://0x/",
    "http://1..2/",
    "http://09/",
    "http://1.2.3.09/",
    "http://example.123/",
    "http://example.0x1/",
    "http://123.example/",
    "http://[::1]/",
    "http://[0:0:0:0:0:0:0:1]:8080/",
    "http://[::FFFF:1.2.3.4]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[1::2::3]/",
    "http://[::1/",
    "http://[::1]x/",
    "http://%6Cocalhost/",
    "http://LOCALHOST./",
    "http://loc%00alhost/",
    "http://a b/",
    "http://a<b/",
    "http://a^b/",
    "http://a|b/",
    "http://a!b$c.com/",
    "http://a_b.com/",
    "http://a%b/",
    "http://a%25b/",
    "http:// localhost/",
    // International domain names: mapped and Punycode-encoded label by label, refused where both refuse.
    "https://\xE4\xBE\x8B\xE3\x81\x88.jp/",
    "http://B\xC3\xBC" "cher.DE/",
    "http://fa\xC3\x9F.de/",
    "http://\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3\xEF\xBC\x8E" "com/",
    "http://example\xE3\x80\x82" "com/",
    "http://e\xCC\x81.com/",
    "http://\xE2\x85\xAB.com/",
    "http://%E4%BE%8B.com/",
    "http://xn--bcher-kva.de/",
    "http://XN--BCHER-KVA.de/",
    "https://user@\xE4\xBE\x8B\xE3\x81\x88.jp:8443/p?q#f",
    "http://-x.\xE4\xBE\x8B\xE3\x81\x88.jp/",
    "http://ab--c.\xE4\xBE\x8B/",
    "http://a..\xE4\xBE\x8B./",
    "http://xn--abc.com/",
    "http://xn--/",
    "http://%C3.com/",
    "http://\xE4\xBE\x8B.123/",
    "http://a%2Fb.\xE4\xBE\x8B/",
    "http://a\xE2\x80\x8C" "b.com/",
    "foo://\xE4\xBE\x8B/",
    // Slashes and backslashes around the authority.
    "http:example.com/x",
    "http:/example.com/x",
    "http:///example.com/x",
    "http:\\\\example.com\\a\\b",
    "https:",
    "https://",
    "http://?x",
    "http://#x",
    // User name and password.
    "https://user@h/",
    "https://user:pass@h/",
    "https://:pass@h/",
    "https://@h/",
    "https://:@h/",
    "https://a@b@c/",
    "https://a:b:c@h/",
    "https://us er@h/",
    "https://u%40v@h/",
    "http://user@/",
    "http://@/",
    // Query and fragment, including empty ones.
    "https://h/?",
    "https://h/#",
    "https://h?#",
    "https://h/?a=1&b='x'#f",
    "https://h/?q#f?g",
    "foo://h/?'x'",
    "https://h/#a b<c>`d",
    "https://h/?a b\"c",
    // Paths: dot segments in every spelling, encoding, trailing slashes.
    "https://h/a/./b/../c",
    "https://h/a/%2e/b/%2E%2e/c",
    "https://h/a/..",
    "https://h/a/.",
    "https://h/..///",
    "https://h/a b/{c}/`d`/^e/\xC3\xA9",
    "https://h///",
    "https://h/a%2fb",
    "https://h/a\\b",
    // White space and control characters that the rules strip or remove.
    "  https://h/ \t",
    "ht\ttps://h/\n",
    "https://h/a\tb",
    "\x01https://h/",
    // Other schemes: file, opaque paths, non-special authorities, blob origins.
    "file:///etc/passwd",
    "file://localhost/x",
    "file://Host/x",
    "file:/x",
    "file:x",
    "file://h:80/",
    "mailto:a@b",
    "javascript:alert(1)",
    "data:text/plain,a b",
    "foo://Host:99/a/../b",
    "foo://",
    "foo:///x",
    "foo:/a/./b",
    "foo://h\\x/",
    "foo://u@/",
    "web+demo:/.//not-a-host/",
    "blob:https://h:8443/uuid",
    "blob:foo://h/x",
    "FTP://h/",
    "sc://\xC3\xBC/",
    // Not absolute URLs at all.
    "",
    "example.com",
    "/path",
    "//h/x",
    "1http://h/",
    "h!ttp://h/",
    ":foo",
    "http",
};

TEST(UrlDifferential, AgreesWithNode) {
  const std::string argument = nlohmann::json(kInputs).dump();
  auto output = platform::run_and_capture({"node", "-e", kNodeScript, argument});
  if (!output) GTEST_SKIP() << "node is not available: " << output.error().message;
  const auto results = nlohmann::json::parse(*output);
  ASSERT_EQ(results.size(), kInputs.size());

  for (std::size_t i = 0; i < kInputs.size(); ++i) {
    const auto& expected = results[i];
    const auto ours = base::parse_url(kInputs[i]);
    SCOPED_TRACE("input: " + kInputs[i]);
    ASSERT_EQ(ours.has_value(), expected["ok"].get<bool>()) << (ours ? ours->href() : ours.error().message);
    if (!ours) continue;
    EXPECT_EQ(ours->href(), expected["href"]);
    EXPECT_EQ(ours->origin(), expected["origin"]);
    EXPECT_EQ(ours->scheme + ":", expected["protocol"]);
    EXPECT_EQ(ours->username, expected["username"]);
    EXPECT_EQ(ours->password, expected["password"]);
    EXPECT_EQ(ours->host.value_or(""), expected["hostname"]);
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", expected["port"]);
    EXPECT_EQ(ours->path, expected["pathname"]);
    // Node's search and hash are empty for an empty query or fragment; href above tells those apart.
    EXPECT_EQ(ours->query && !ours->query->empty() ? "?" + *ours->query : "", expected["search"]);
    EXPECT_EQ(ours->fragment && !ours->fragment->empty() ? "#" + *ours->fragment : "", expected["hash"]);
  }
}

}  // namespace
