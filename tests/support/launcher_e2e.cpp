#include "tests/support/launcher_e2e.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/single_instance.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/waits.hpp"

namespace test_support::e2e {

using Json = nlohmann::json;

std::optional<Json> poll_page(WebDriverSession& session, const std::string& script, std::chrono::seconds limit,
                              const std::function<bool(const Json&)>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = session.execute_async(script);
    if (value && ready(*value)) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

std::optional<Json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit) {
  const std::string script = "const done = arguments[arguments.length - 1];\ntry { done((() => {" + probe +
                             "})()); } catch (error) { done(null); }";
  return poll_page(session, script, limit, [](const Json& value) { return !value.is_null(); });
}

std::optional<Json> run_async(WebDriverSession& session, const std::string& body) {
  return session.execute_async("const done = arguments[arguments.length - 1];\n(async () => {" + body +
                               "})().then(done, (error) => done({ error: String(error) }));");
}

void start_command(WebDriverSession& session, const std::string& key, const std::string& command, const Json& args) {
  auto started = session.execute_async(R"JS(
    const [key, command, args, done] = arguments;
    const e2e = (window.__e2e ??= { processStates: [], installationStates: [], tasks: {} });
    if (!e2e.listening) {
      e2e.listening = true;
      window.__LAUNCHER__.listen("process-state", (payload) => e2e.processStates.push(payload));
      window.__LAUNCHER__.listen("installation-state", (payload) => e2e.installationStates.push(payload));
      window.__LAUNCHER__.listen("download-task-state", (payload) => { e2e.tasks[payload.task.taskId] = payload.task; });
    }
    delete e2e[key];
    window.__LAUNCHER__.invoke(command, args).then((value) => { e2e[key] = { ok: true, value }; },
                                                   (error) => { e2e[key] = { ok: false, error }; });
    done(true);
  )JS",
                                       Json::array({key, command, args}));
  ASSERT_TRUE(started) << session.last_error();
}

std::optional<Json> command_outcome(WebDriverSession& session, const std::string& key, std::chrono::seconds limit) {
  return wait_for(session, "return window.__e2e?.['" + key + "'] ?? null;", limit);
}

Json run_command(WebDriverSession& session, const std::string& command, const Json& args, std::chrono::seconds limit) {
  static int calls = 0;
  const std::string key = "run" + std::to_string(++calls);
  start_command(session, key, command, args);
  return command_outcome(session, key, limit).value_or(Json("no answer"));
}

std::string download_to_end(WebDriverSession& session, const Json& args, std::chrono::seconds limit) {
  const Json queued = run_command(session, "start_download", args, std::chrono::seconds(60));
  EXPECT_EQ(queued["ok"], true) << args.value("resourceId", "") << ": " << queued.dump();
  if (queued["ok"] != true) return {};
  const std::string task = queued["value"]["taskId"];
  const bool completed =
      wait_for(session, "return window.__e2e.tasks['" + task + "']?.state === 'completed' ? true : null;", limit)
          .has_value();
  EXPECT_TRUE(completed) << args.value("resourceId", "") << ": the download never completed";
  return completed ? task : std::string();
}

void sign_in(WebDriverSession& session, const std::string& account, const std::string& password) {
  auto submitted = session.execute_async(R"JS(
    const [account, password, done] = arguments;
    const type = (element, value) => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(element, value);
      element.dispatchEvent(new Event("input", { bubbles: true }));
    };
    type(document.querySelector(".login-form input[name=account]"), account);
    type(document.querySelector(".login-form input[name=password]"), password);
    setTimeout(() => { document.querySelector(".login-form button[type=submit]").click(); done(true); }, 0);
  )JS",
                                         Json::array({account, password}));
  ASSERT_TRUE(submitted) << session.last_error();
}

void close_launcher(WebDriverSession& session) {
  session.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__LAUNCHER__.invoke("close_window", {}).catch(() => {});
    setTimeout(() => done(true), 0);
  )JS");
}

bool launcher_gone(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::SingleInstanceGuard::acquire("cn.orvalesk.launcher")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> launcher_environment(const std::string& authority) {
  auto env = SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + authority);
  return env;
}

SimulatorProcess::SimulatorProcess(const std::string& binary) : child_({binary, "--demo"}) {
  // Without --port it listens on a free port and says which.
  auto listening = child_.wait_for_line("platform-sim listening on ", std::chrono::seconds(60));
  if (listening) {
    authority_ = *listening;
  } else {
    ADD_FAILURE() << "the simulator never listened: " << child_.stderr_text();
  }
}

int SimulatorProcess::post(const std::string& path, const Json& body, std::string* answer) {
  httplib::Client control(authority_);
  // Making a release current can first make its files (the demo's large release takes seconds, many more
  // in a sanitizer build) before it answers.
  control.set_read_timeout(test_support::scaled(std::chrono::seconds(60)));
  auto response = control.Post(path, body.dump(), "application/json");
  if (!response) return 0;
  if (answer != nullptr) *answer = response->body;
  return response->status;
}

Json SimulatorProcess::authority_args(const std::string& game) const {
  return {{"authorityBaseUrl", authority_},
          {"accessToken", kE2eToken},
          {"deviceId", kE2eDevice},
          {"userId", kE2eUser},
          {"gameId", game}};
}

void SimulatorProcess::add_device_session(WebDriverSession& session) {
  const Json key = run_command(session, "get_device_public_key", Json::object(), std::chrono::seconds(60));
  ASSERT_EQ(key["ok"], true) << key.dump();
  const Json body = {
      {"accessToken", kE2eToken}, {"userId", kE2eUser}, {"deviceId", kE2eDevice}, {"devicePublicKey", key["value"]}};
  std::string answer = "no answer";
  ASSERT_EQ(post("/__sim/sessions", body, &answer), 204) << answer;
}

}  // namespace test_support::e2e
