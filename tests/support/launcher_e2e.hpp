// Driving the real launcher in end-to-end tests: scripts polled in its main page through WebDriver, page
// commands started there and awaited, the sign-in form, the simulator program as a process of its own,
// and the launcher's own close. They live in a namespace of their own, so that a test's own helper of the
// same name (found beside them by argument lookup otherwise) stays unambiguous.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/webdriver.hpp"

namespace test_support::e2e {

// Who the tests that steer the simulator register for the launcher's device key.
inline constexpr const char* kE2eUser = "u-e2e";
inline constexpr const char* kE2eDevice = "e2e-device";
inline constexpr const char* kE2eToken = "e2e-access-token";

// Runs `script` (an async script whose last argument is its completion callback) every 200 ms until
// `ready` takes its value or `limit` has passed; that value, or nullopt.
std::optional<nlohmann::json> poll_page(WebDriverSession& session, const std::string& script,
                                        std::chrono::seconds limit,
                                        const std::function<bool(const nlohmann::json&)>& ready);

// Runs `probe` (a script body whose value is returned) until it gives something other than null; a probe
// that throws gives null.
std::optional<nlohmann::json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit);

// Runs `body` (an async function body) once: its value, or {error: its text} when it throws.
std::optional<nlohmann::json> run_async(WebDriverSession& session, const std::string& body);

// Starts `command` with `args` in the page and keeps its outcome in window.__e2e[key] ({ok, value} or
// {ok: false, error}). From the first call on, the page also keeps the process-state and
// installation-state events in window.__e2e.processStates and .installationStates, and the latest
// download-task-state of each task in window.__e2e.tasks[taskId].
void start_command(WebDriverSession& session, const std::string& key, const std::string& command,
                   const nlohmann::json& args);
// The outcome start_command keeps under `key`, once there.
std::optional<nlohmann::json> command_outcome(WebDriverSession& session, const std::string& key,
                                              std::chrono::seconds limit);
// Runs `command` to its end: its outcome, or the text "no answer".
nlohmann::json run_command(WebDriverSession& session, const std::string& command, const nlohmann::json& args,
                           std::chrono::seconds limit = std::chrono::seconds(120));
// Runs start_download with `args` and waits until its task has completed: the task id, or "" (and a failure
// of the test) when it did not.
std::string download_to_end(WebDriverSession& session, const nlohmann::json& args,
                            std::chrono::seconds limit = std::chrono::seconds(120));

// The login form: its submit button ready, the workspace open after a sign-in, and a sign-in typed as a
// user would (React sees input events).
inline constexpr const char* kLoginFormReady =
    "const b = document.querySelector('.login-form button[type=submit]'); return b && !b.disabled ? true : null;";
inline constexpr const char* kSignedIn =
    "return sessionStorage.getItem('orvalesk.runtime-session') && !document.querySelector('.login-form') ? true : "
    "null;";
void sign_in(WebDriverSession& session, const std::string& account, const std::string& password);

// Ends the launcher through its own exit command. Ending the WebDriver session only asks the window to
// close, which the pages may turn into hiding it, and a launcher left running blocks every later start.
void close_launcher(WebDriverSession& session);
// Waits until the launcher has left (one launcher per user session).
bool launcher_gone(std::chrono::seconds limit);

// The environment of a launcher under test against `authority`: the private Secret Service, no hardware
// acceleration and the authority's address.
std::vector<std::string> launcher_environment(const std::string& authority);

// The simulator program (`binary`) with its demonstration data, on a free port, steered over its control
// API.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::string& binary);
  // Where it listens; empty (and a failure of the test) when it never said.
  const std::string& authority() const { return authority_; }
  // POSTs `body` to `path`: the status, or 0 without an answer; the answer's body in `answer`.
  int post(const std::string& path, const nlohmann::json& body, std::string* answer = nullptr);
  // The arguments that name the platform in a command about `game`: its address, kE2eToken, kE2eDevice and
  // kE2eUser.
  nlohmann::json authority_args(const std::string& game) const;
  // Asks the launcher for its device key and registers a session of kE2eUser on kE2eDevice with
  // kE2eToken for it; fails the test when either step fails.
  void add_device_session(WebDriverSession& session);

 private:
  ChildProcess child_;
  std::string authority_;
};

}  // namespace test_support::e2e
