/*
 * Builds the start-up configuration: the main window's options, the content security policy for
 * the embedded pages, the handler that serves those pages under that policy, the icon, and the
 * settings handed to the pages. The policy is assembled directive by directive from fixed sources
 * plus the build's hosts, and an empty host drops out. The authority address comes from the build
 * settings unless a test build's environment replaces it. That replacement also reaches the pages
 * through page_settings.
 */
#include "launcher/core/configuration.hpp"

#include <cstdlib>
#include <utility>

#include "base/url.hpp"
#include "build_settings.hpp"
#include "launcher/core/embedded_pages.hpp"
#include "shell/page_storage.hpp"

namespace launcher::core {
namespace {

// A blue disc with a white "Q" ring, drawn for this launcher.
constexpr unsigned char kWindowIconPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xf3, 0xff,
    0x61, 0x00, 0x00, 0x00, 0xd1, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x60, 0xc0, 0x02, 0xf4,
    0xf3, 0xdf, 0x1a, 0x00, 0x71, 0x01, 0x10, 0x37, 0x40, 0x31, 0x88, 0x6d, 0xc0, 0x40, 0x08, 0x40,
    0x35, 0xee, 0x07, 0xe2, 0xff, 0x38, 0xf0, 0x7e, 0x9c, 0x06, 0x41, 0x35, 0xbf, 0xc7, 0xa3, 0x19,
    0x86, 0xdf, 0x63, 0x18, 0x82, 0x4d, 0xb3, 0x67, 0xe3, 0xfb, 0xff, 0xb5, 0x4b, 0xbf, 0x80, 0x31,
    0x88, 0x8d, 0xd7, 0x10, 0x74, 0x67, 0x2f, 0x39, 0xf0, 0xfd, 0x3f, 0x3a, 0x00, 0x89, 0xa1, 0x7b,
    0x07, 0xd9, 0x76, 0x0c, 0xcd, 0x4f, 0xdf, 0xfe, 0xfd, 0x3f, 0x7d, 0xfb, 0x37, 0x30, 0x06, 0xb1,
    0x71, 0x18, 0x62, 0xc0, 0x00, 0x0d, 0x61, 0xb8, 0xb3, 0x61, 0x9a, 0x6d, 0x2a, 0xde, 0xc1, 0x15,
    0x82, 0xd8, 0x30, 0x43, 0xd0, 0xbc, 0x53, 0xc0, 0x00, 0x8d, 0x26, 0xb0, 0x00, 0xc8, 0xbf, 0x20,
    0x00, 0xb2, 0x15, 0x3d, 0xf0, 0x40, 0x62, 0x20, 0x00, 0x52, 0x83, 0x24, 0xde, 0x40, 0x94, 0x01,
    0x61, 0x5d, 0x1f, 0xe0, 0x5e, 0xc3, 0x66, 0x00, 0x5e, 0x2f, 0x80, 0x34, 0x7f, 0xfa, 0xf6, 0x0f,
    0x1e, 0x98, 0xd8, 0xbc, 0x80, 0x37, 0x10, 0x91, 0x63, 0x04, 0x3d, 0x6c, 0xe0, 0x51, 0x49, 0x4c,
    0x34, 0xc2, 0x02, 0xf1, 0xc6, 0x93, 0x3f, 0x30, 0x43, 0xf6, 0x93, 0x94, 0x90, 0x40, 0x9a, 0x40,
    0x9a, 0x37, 0x9e, 0xfc, 0x41, 0x7c, 0x6a, 0x44, 0xc7, 0x50, 0x9b, 0xdf, 0x13, 0xca, 0x0f, 0xe4,
    0x65, 0x26, 0x72, 0xb3, 0x33, 0x00, 0xbc, 0x78, 0x36, 0xe6, 0x40, 0x2a, 0x9d, 0xc2, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

std::string https(const std::string& host) { return host.empty() ? std::string() : "https://" + host; }

void append_directive(std::string& policy, std::string_view name, std::initializer_list<std::string> sources) {
  // The separator goes only between directives, so the first directive starts the string with no
  // leading `; `.
  if (!policy.empty()) policy += "; ";
  policy += name;
  for (const auto& source : sources) {
    // Empty sources are skipped, so a directive whose sources are all empty ends up as its name
    // alone.
    if (!source.empty()) policy += " " + source;
  }
}

}  // namespace

std::string authority_address() {
  // kTestHooks is a compile-time switch, so other builds never read the environment.
  if constexpr (build_settings::kTestHooks) {
    // An unset or empty variable keeps the built-in address.
    if (const char* replaced = std::getenv("LAUNCHER_TEST_AUTHORITY_URL"); replaced != nullptr && *replaced != '\0') {
      return replaced;
    }
  }
  return build_settings::kAuthorityUrl;
}

PolicyHosts build_policy_hosts() {
  PolicyHosts hosts{{}, build_settings::kApiHost, build_settings::kTestApiHost, build_settings::kAssetHost};
  // If the address does not parse, or its origin is `null`, authority_origin stays empty and the
  // policy leaves it out.
  if (auto authority = base::parse_url(authority_address()); authority && authority->origin() != "null") {
    hosts.authority_origin = authority->origin();
  }
  return hosts;
}

std::string content_security_policy(const PolicyHosts& hosts) {
  std::string policy;
  // default-src is the fallback for every fetch type that has no directive of its own.
  append_directive(policy, "default-src", {"'self'"});
  // ipc: and http://ipc.localhost name the command bridge in web views that carry it over a scheme.
  append_directive(policy, "connect-src",
                   {"ipc:", "http://ipc.localhost", "media:", hosts.authority_origin, https(hosts.api_host),
                    https(hosts.test_api_host), https(hosts.asset_host)});
  append_directive(policy, "img-src",
                   {"'self'", "data:", "media:", "http://media.localhost", https(hosts.asset_host)});
  // WebKitGTK's media player cannot load a custom scheme, so videos play from the launcher's loopback
  // server, whose port is chosen at run time.
  append_directive(policy, "media-src", {"'self'", "media:", "http://media.localhost", "http://127.0.0.1:*"});
  append_directive(policy, "frame-src", {"'self'", "media:", "http://media.localhost"});
  return policy;
}

std::string saved_theme_backdrop(const std::filesystem::path& web_data_dir) {
  const auto theme = shell::saved_local_storage_item(web_data_dir, "orvalesk.theme");
  // Any other saved value, or none, gives an empty backdrop.
  if (theme == "dark") return std::string(kDarkPageBackground);
  if (theme == "light") return std::string(kLightPageBackground);
  return {};
}

std::span<const unsigned char> default_window_icon_png() { return kWindowIconPng; }

Configuration build_configuration() {
  Configuration config;
  config.main_window = shell::WindowOptions{
      .label = std::string(kMainWindowLabel),
      .title = std::string(kMainWindowTitle),
      .path = std::string(shell::kPageEntry),
      .width = 360,  // the login size; the window commands reshape it
      .height = 480,
      .decorated = false,
      .resizable = false,
      .maximizable = false,
      .centered = true,
      .visible = true,
  };
  config.content_security_policy = content_security_policy(build_policy_hosts());
  // The handler holds its own copy of the policy string, so the string stays valid after this
  // function returns.
  config.pages = [policy = config.content_security_policy](std::string_view path) {
    return shell::serve_page_request(embedded_page_assets(), policy, path);
  };
  config.icon_png = default_window_icon_png();
  // Page settings carry the address only when it differs from the built-in one, so an environment
  // value equal to it adds nothing.
  if (const auto address = authority_address(); address != build_settings::kAuthorityUrl) {
    config.page_settings["authorityBaseUrl"] = address;
  }
  return config;
}

}  // namespace launcher::core
