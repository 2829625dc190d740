// What is fixed when the installer is built: its identity, its one window and the policy of its page.
#pragma once

#include <string_view>

#include "shell/application.hpp"

namespace installer {

inline constexpr std::string_view kIdentifier = "cn.orvalesk.installer";
inline constexpr std::string_view kProductName = "Zentrova Installer";

// The page's policy. The page reaches nothing outside the installer; serving it adds the script-src that
// admits its one script.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// The application context: the installer's one frameless, transparent, fixed-size window "main" (600 by
// 600, centred; opaque in the page's dark colour where the screen cannot show through) on its embedded
// page, its window icon, and web data that ends with the process.
shell::AppOptions generated_context();

}  // namespace installer
