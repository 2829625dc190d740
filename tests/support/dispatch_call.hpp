// Calling a launcher command through the dispatcher in a test, the way a page call arrives.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "launcher/core/dispatcher.hpp"

namespace test_support {

struct CommandAnswer {
  bool ok = false;
  nlohmann::json value;
  std::string text;  // the answer as sent, members in their order
};

// Dispatches `name` with `args` from the main window and returns the answer given before the dispatcher
// returned (with no run time in `app`, every command answers at once).
inline CommandAnswer call_command(launcher::core::App& app, std::string name, nlohmann::json args) {
  CommandAnswer answer;
  shell::Call call{{std::move(name), std::move(args), "main"}, shell::Responder([&](bool ok, std::string json) {
                     answer = {ok, nlohmann::json::parse(json), json};
                   })};
  EXPECT_TRUE(launcher::core::dispatch_ui_command(app, call)) << call.name;
  return answer;
}

}  // namespace test_support
