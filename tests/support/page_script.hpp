// Running a script in a real page of the shell under the test display.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell/application.hpp"

namespace test_support {

// Runs `shell` with a one-paragraph page, then `script` (an async function body) once the page has loaded,
// and ends the shell. Gives what the script resolved with, as JSON text; "" when the shell did not end well.
inline std::string run_page_script(shell::Application& shell, const std::filesystem::path& web_dir,
                                   const std::string& script) {
  std::string result;
  shell.set_after_load_script(script, [&](std::string text) {
    result = std::move(text);
    shell.exit(0);
  });
  shell::AppOptions spec;
  spec.identifier = "page-script-test";
  spec.web_data_dir = web_dir;
  spec.main_window = shell::WindowOptions{.label = "main", .title = "Test", .path = "/index.html", .width = 360, .height = 480,
                                       .decorated = false, .resizable = false, .maximizable = false};
  spec.pages = [](std::string_view) { return shell::HttpResponse{200, "text/html", {}, "<!doctype html><p>x"}; };
  const auto ran = shell.run(std::move(spec));
  EXPECT_EQ(ran, 0);
  return ran == 0 ? result : std::string();
}

// Writes three seconds of 160 by 120 VP8 video in WebM to `path`, made at test time so no binary sits in
// the repository. False when it cannot be made.
inline bool make_test_video(const std::filesystem::path& path) {
  const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=90 ! "
                              "video/x-raw,width=160,height=120,framerate=30/1 ! vp8enc deadline=1 ! webmmux ! "
                              "filesink location='" + path.string() + "'";
  return std::system(command.c_str()) == 0;
}

}  // namespace test_support
