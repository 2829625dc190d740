// Launch through the real launcher: WebKitWebDriver drives its bridge, the platform simulator runs as a
// process of its own with its demonstration catalog, whose installable game starts the test application.
// The test installs that game, launches it twice and closes the launcher while the second launch runs.
#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <thread>

#include "platform/single_instance.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/webdriver.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::WebDriverSession;

constexpr const char* kGame = "demo-physics-lab";
constexpr const char* kUser = "u-e2e";
constexpr const char* kDevice = "e2e-device";
constexpr const char* kToken = "e2e-access-token";

// Starts `command` with `args` in the page and keeps its outcome in window.__e2e[key] ({ok, value} or
// {ok: false, error}); process-state events are kept in window.__e2e.processStates.
void start(WebDriverSession& session, const std::string& key, const std::string& command, const Json& args) {
  auto started = session.execute_async(R"JS(
    const [key, command, args, done] = arguments;
    const e2e = (window.__e2e ??= { processStates: [], tasks: {} });
    if (!e2e.listening) {
      e2e.listening = true;
      window.__LAUNCHER__.listen("process-state", (payload) => e2e.processStates.push(payload));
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

// Runs `probe` (a script body whose value is returned) until it gives something other than null.
std::optional<Json> wait_for(WebDriverSession& session, const std::string& probe, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string script = "const done = arguments[arguments.length - 1];\ntry { done((() => {" + probe +
                             "})()); } catch (error) { done(null); }";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = session.execute_async(script);
    if (value && !value->is_null()) return value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return std::nullopt;
}

std::optional<Json> outcome(WebDriverSession& session, const std::string& key, std::chrono::seconds limit) {
  return wait_for(session, "return window.__e2e?.['" + key + "'] ?? null;", limit);
}

bool launcher_gone(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (platform::SingleInstanceGuard::acquire("cn.orvalesk.launcher")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The test application's transcript: one JSON object per line.
std::vector<Json> read_transcript(const std::filesystem::path& path) {
  std::vector<Json> entries;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(entry);
  }
  return entries;
}

// The messages of the transcript that the application received.
std::vector<Json> received(const std::vector<Json>& transcript) {
  std::vector<Json> messages;
  for (const auto& entry : transcript) {
    if (entry.value("event", "") == "received") messages.push_back(Json::parse(entry.value("line", ""), nullptr, false));
  }
  return messages;
}

TEST(LauncherLaunch, InstalledDemoGameRunsReportsItsRecordsAndHearsTheLauncherClose) {
  test_support::TempDir dir;
  const auto apps = dir.path() / "Apps";
  const auto scenario = dir.path() / "scenario.json";
  const auto first_transcript = dir.path() / "first.jsonl";
  const auto demo_transcript = dir.path() / "demo.jsonl";
  // The first run ends by itself after its two records; the second plays the built-in demonstration.
  std::ofstream(scenario) << Json{{kGame,
                                   {{"transcript", first_transcript.string()},
                                    {"steps", Json::parse(R"([{"do": "connect"}, {"do": "hello"},
      {"do": "wait_for", "match": {"type": "session.context"}},
      {"do": "submit", "eventId": "e2e-1", "requestId": 1, "steps": 2},
      {"do": "submit", "eventId": "e2e-2", "requestId": 2, "steps": 1},
      {"do": "wait_for", "match": {"type": "operation.submit.result", "requestId": 2}},
      {"do": "exit", "code": 0}])")}}}}
                                 .dump();

  test_support::ChildProcess sim({PLATFORM_SIM_BINARY, "--demo"});
  auto listening = sim.wait_for_line("platform-sim listening on ", std::chrono::seconds(60));
  ASSERT_TRUE(listening) << sim.stderr_text();
  const std::string authority = *listening;
  httplib::Client control(authority);

  auto env = test_support::SecretServiceSession::child_environment();
  env.push_back("LAUNCHER_HARDWARE_ACCELERATION=never");
  env.push_back("LAUNCHER_TEST_AUTHORITY_URL=" + authority);
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  env.push_back("ORVLESK_TEST_APP_SCENARIO=" + scenario.string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    start(*session, "key", "get_device_public_key", Json::object());
    const auto key = outcome(*session, "key", std::chrono::seconds(60));
    ASSERT_TRUE(key && (*key)["ok"] == true) << (key ? key->dump() : "no answer");
    const Json session_body = {{"accessToken", kToken}, {"userId", kUser}, {"deviceId", kDevice},
                               {"devicePublicKey", (*key)["value"]}};
    auto added = control.Post("/__sim/sessions", session_body.dump(), "application/json");
    ASSERT_TRUE(added && added->status == 204) << (added ? added->body : "no answer");

    const Json authority_args = {{"authorityBaseUrl", authority}, {"accessToken", kToken}, {"deviceId", kDevice},
                                 {"userId", kUser}, {"gameId", kGame}};
    Json download = authority_args;
    download["releaseId"] = "rel-2024.1";
    download["resourceId"] = "installer";
    start(*session, "download", "start_download", download);
    const auto queued = outcome(*session, "download", std::chrono::seconds(60));
    ASSERT_TRUE(queued && (*queued)["ok"] == true) << (queued ? queued->dump() : "no answer");
    const std::string task_id = (*queued)["value"]["taskId"];
    ASSERT_TRUE(wait_for(*session, "return window.__e2e.tasks['" + task_id + "']?.state === 'completed' ? true : null;",
                         std::chrono::seconds(120)))
        << "the download never completed";
    Json install = authority_args;
    install["taskId"] = task_id;
    install["targetInstallDirectory"] = apps.string();
    start(*session, "install", "install_downloaded_package", install);
    const auto installed = outcome(*session, "install", std::chrono::seconds(120));
    ASSERT_TRUE(installed && (*installed)["ok"] == true) << (installed ? installed->dump() : "no answer");

    Json launch = authority_args;
    launch["accountName"] = "student01";
    launch["displayName"] = "王同学";
    launch["gameName"] = "物理虚拟实验室";
    start(*session, "launch", "launch_installed_game", launch);
    const auto launched = outcome(*session, "launch", std::chrono::seconds(60));
    ASSERT_TRUE(launched) << "the launch never answered";
    EXPECT_EQ(*launched, Json({{"ok", true}, {"value", nullptr}}));
    const auto states = wait_for(*session, "return window.__e2e.processStates.length >= 2 ? window.__e2e.processStates : null;",
                                 std::chrono::seconds(10));
    ASSERT_TRUE(states);
    EXPECT_EQ((*states)[0], Json({{"gameId", kGame}, {"running", true}, {"launch", nullptr}}));
    EXPECT_EQ((*states)[1]["running"], false);
    EXPECT_EQ((*states)[1]["launch"]["result"], "completed");
    EXPECT_EQ((*states)[1]["launch"]["exitCode"], 0);

    start(*session, "records", "get_operation_records", {{"userId", kUser}, {"gameId", kGame}});
    const auto records = outcome(*session, "records", std::chrono::seconds(30));
    ASSERT_TRUE(records && (*records)["ok"] == true) << (records ? records->dump() : "no answer");
    ASSERT_EQ((*records)["value"].size(), 2u);
    EXPECT_EQ((*records)["value"][0]["gameId"], kGame);
    EXPECT_EQ((*records)["value"][0]["steps"].size() + (*records)["value"][1]["steps"].size(), 3u);

    // The demonstration: it stays until the launcher says it is closing.
    std::ofstream(scenario) << Json{{kGame, {{"transcript", demo_transcript.string()}}}}.dump();
    start(*session, "demo", "launch_installed_game", launch);
    ASSERT_TRUE(wait_for(*session, "return window.__e2e.processStates.length >= 3 ? true : null;", std::chrono::seconds(30)));
    const std::string count_records = R"JS(
      const done = arguments[arguments.length - 1];
      window.__LAUNCHER__.invoke("get_operation_records", { userId: "u-e2e", gameId: "demo-physics-lab" })
          .then((records) => done(records.length >= 4 ? records.length : null), () => done(null));
    )JS";
    std::optional<Json> four;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !four && std::chrono::steady_clock::now() < deadline;) {
      auto value = session->execute_async(count_records);
      if (value && !value->is_null()) four = value;
      else std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(four) << "the demonstration's records never arrived";
    start(*session, "running", "get_local_resource_snapshot", {{"userId", kUser}});
    const auto snapshot = outcome(*session, "running", std::chrono::seconds(30));
    ASSERT_TRUE(snapshot && (*snapshot)["ok"] == true);
    EXPECT_EQ((*snapshot)["value"]["runningGameIds"], Json::array({kGame}));

    session->execute_async(R"JS(
      const done = arguments[arguments.length - 1];
      window.__LAUNCHER__.invoke("close_window", {}).catch(() => {});
      setTimeout(() => done(true), 0);
    )JS");
  }
  ASSERT_TRUE(launcher_gone(std::chrono::seconds(60)));

  // The application heard the close and ended by itself, well before its own 30 seconds ran out.
  std::vector<Json> transcript;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    transcript = read_transcript(demo_transcript);
    if (!transcript.empty() && transcript.back().value("event", "") == "exit") break;
  }
  ASSERT_FALSE(transcript.empty());
  EXPECT_EQ(transcript.back(), (Json{{"ms", transcript.back()["ms"]}, {"event", "exit"}, {"code", 0}}));
  bool told = false;
  for (const auto& message : received(transcript)) {
    told = told || (message.value("type", "") == "session.state" && message.value("state", "") == "launcher_closing");
  }
  EXPECT_TRUE(told) << "launcher_closing never reached the application";
  for (const auto& entry : transcript) EXPECT_NE(entry.value("event", ""), "timeout") << entry.dump();
}

}  // namespace
