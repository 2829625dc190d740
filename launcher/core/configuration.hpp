// What is fixed when the launcher is built: its identity, the main window, the policy of its pages, its
// icon and the pages it shows.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "build_settings.hpp"
#include "shell/application.hpp"

namespace launcher::core {

inline constexpr std::string_view kIdentifier = "cn.orvalesk.launcher";
inline constexpr std::string_view kProductName = "Quillon Tarnwick";
inline constexpr std::string_view kVersion = build_settings::kVersion;
inline constexpr std::string_view kPackageName = "orvalesk-launcher";
inline constexpr std::string_view kPublisher = "QVTL";
inline constexpr std::string_view kLongDescription = "Orvalesk Launcher desktop shell";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";

inline constexpr std::string_view kTrayOpenMainId = "open_main";
inline constexpr std::string_view kTrayOpenMainText = "打开主界面";
inline constexpr std::string_view kTrayExitId = "exit_app";
inline constexpr std::string_view kTrayExitText = "退出QuillonTarnwick";

// The hosts the pages' policy admits besides the launcher's own schemes.
struct PolicyHosts {
  std::string authority_origin;  // "http://host:port" or "https://host"; left out when empty
  std::string api_host;          // host names, each admitted as "https://" + host
  std::string test_api_host;
  std::string asset_host;
};

// The authority address of this build. Test builds only: LAUNCHER_TEST_AUTHORITY_URL, when set, replaces
// it, so tests can point the pages (and their policy) at a simulator on a port of their own.
std::string authority_address();

// The hosts of this build (cmake/build_settings.cmake); the authority (authority_address()) as its origin.
PolicyHosts build_policy_hosts();

// The pages' policy: default-src, connect-src, img-src, media-src and frame-src in that order, joined by
// "; ". There is no script-src or style-src: serving a page adds the script-src that admits the bundle.
std::string content_security_policy(const PolicyHosts& hosts);

// The page background (--bg) of the pages' light and dark themes.
inline constexpr std::string_view kLightPageBackground = "#f4f6fa";
inline constexpr std::string_view kDarkPageBackground = "#14171d";

// The main window's backdrop for the theme that the pages saved below `web_data_dir`
// (AppOptions::web_data_dir): the page background of "light" or "dark"; empty when they follow the system's
// theme or saved none, as the desktop theme's own window colour does.
std::string saved_theme_backdrop(const std::filesystem::path& web_data_dir);

// The default window icon: a 16 by 16 RGBA PNG.
std::span<const unsigned char> default_window_icon_png();

struct Configuration {
  shell::WindowOptions main_window;
  shell::PageHandler pages;  // the embedded pages under content_security_policy
  std::string content_security_policy;
  std::span<const unsigned char> icon_png;  // for windows that set no icon of their own, and the tray
  // What the pages get as `window.__LAUNCHER__.settings`: {"authorityBaseUrl"} when a test build's
  // environment replaced the authority address, else nothing.
  nlohmann::json page_settings = nlohmann::json::object();
};

// Builds the configuration. Runs once at start, before the main window exists.
Configuration build_configuration();

}  // namespace launcher::core
