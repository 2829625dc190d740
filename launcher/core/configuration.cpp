#include "launcher/core/configuration.hpp"

namespace launcher::core {
namespace {

// Shown until the embedded page assets take its place.
constexpr std::string_view kPlaceholderPage = R"(<!doctype html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>Quillon Tarnwick—课程AI智能体与虚拟仿真实训平台</title></head>
<body style="margin:0;font-family:sans-serif;display:flex;align-items:center;justify-content:center;height:100vh">
<div id="root">Quillon Tarnwick</div>
</body>
</html>
)";

shell::HttpResponse serve_page(std::string_view) {
  return shell::HttpResponse{200, "text/html; charset=utf-8", {}, std::string(kPlaceholderPage)};
}

}  // namespace

Configuration build_configuration() {
  Configuration config;
  config.main_window = shell::WindowSpec{
      .label = std::string(kMainWindowLabel),
      .title = std::string(kMainWindowTitle),
      .path = "/index.html",
      .width = 360,
      .height = 480,
      .decorated = false,
      .resizable = false,
      .maximizable = false,
      .centered = true,
      .visible = true,
  };
  config.pages = serve_page;
  return config;
}

}  // namespace launcher::core
