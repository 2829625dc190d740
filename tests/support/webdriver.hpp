// A minimal WebDriver client for end-to-end tests of the launcher: WebKitWebDriver starts the launcher
// with "--automation" and drives its main view.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"

namespace test_support {

class WebDriverSession {
 public:
  // Starts WebKitWebDriver on a free loopback port and opens a session on `binary` (started with
  // "--automation" and `env` added to this process's environment). Fails the calling test (and returns
  // nullptr) when the session cannot be opened within `timeout`.
  static std::unique_ptr<WebDriverSession> start(const std::string& binary, const std::vector<std::string>& env,
                                                 std::chrono::seconds timeout = std::chrono::seconds(90));
  ~WebDriverSession();

  // Runs `script` (an async function body whose last argument is the completion callback) with `args`
  // and returns its value; nullopt with the driver's error in last_error() when it fails.
  std::optional<nlohmann::json> execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // The window's rectangle {x, y, width, height}.
  std::optional<nlohmann::json> window_rect();
  // The process of the program the driver started; 0 when none is found.
  pid_t program_pid() const;
  const std::string& last_error() const { return last_error_; }

 private:
  WebDriverSession() = default;
  std::optional<nlohmann::json> request(const std::string& method, const std::string& path, const nlohmann::json* body);

  std::unique_ptr<ChildProcess> driver_;
  int port_ = 0;
  std::string session_;
  std::string last_error_;
};

}  // namespace test_support
