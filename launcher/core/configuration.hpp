// What is fixed when the launcher is built: its identity, the main window and the pages it shows.
#pragma once

#include <string_view>

#include "shell/application.hpp"

namespace launcher::core {

inline constexpr std::string_view kIdentifier = "cn.orvalesk.launcher";
inline constexpr std::string_view kProductName = "Quillon Tarnwick";
inline constexpr std::string_view kVersion = "0.2.33";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台";

inline constexpr std::string_view kTrayOpenMainId = "open_main";
inline constexpr std::string_view kTrayOpenMainText = "打开主界面";
inline constexpr std::string_view kTrayExitId = "exit_app";
inline constexpr std::string_view kTrayExitText = "退出QuillonTarnwick";

struct Configuration {
  shell::WindowSpec main_window;
  shell::PageHandler pages;
};

// Builds the configuration. Runs once at start, before the main window exists.
Configuration build_configuration();

}  // namespace launcher::core
