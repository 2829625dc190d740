// Launch through the real launcher: WebKitWebDriver drives its bridge, the platform simulator runs as a
// process of its own with its demonstration catalog, whose installable game starts the test application.
// The test installs that game, launches it twice and closes the launcher while the second launch runs.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/launcher_e2e.hpp"
#include "tests/support/secret_service.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
using test_support::e2e::command_outcome;
using test_support::e2e::start_command;
using test_support::e2e::wait_for;
using test_support::WebDriverSession;

constexpr const char* kGame = "demo-physics-lab";
constexpr const char* kUser = test_support::e2e::kE2eUser;

// The test application's transcript: one JSON object per line.
std::vector<Json> read_transcript(const std::filesystem::path& path) {
  std::vector<Json> entries;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    // With exceptions off, a line that is not whole JSON comes back discarded and is skipped, so a
    // line still being written while the file is polled below cannot throw.
    const Json entry = Json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(entry);
  }
  return entries;
}

// The messages of the transcript that the application received.
std::vector<Json> received(const std::vector<Json>& transcript) {
  std::vector<Json> messages;
  for (const auto& entry : transcript) {
    // A received entry keeps the message as text under "line", so it is parsed a second time.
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

  test_support::e2e::SimulatorProcess sim(PLATFORM_SIM_BINARY);
  ASSERT_FALSE(sim.authority().empty());

  auto env = test_support::e2e::launcher_environment(sim.authority());
  env.push_back("LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string());
  // The scenario path travels in the launcher's environment, and the file is rewritten before the
  // second launch, so each run follows the scenario written before it started.
  env.push_back("ORVLESK_TEST_APP_SCENARIO=" + scenario.string());
  {
    auto session = WebDriverSession::start(LAUNCHER_BINARY, env);
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(sim.add_device_session(*session));

    const Json authority_args = sim.authority_args(kGame);
    Json download = authority_args;
    download["releaseId"] = "rel-2024.1";
    download["resourceId"] = "installer";
    const std::string task_id = test_support::e2e::download_to_end(*session, download);
    ASSERT_NE(task_id, "");
    Json install = authority_args;
    install["taskId"] = task_id;
    install["targetInstallDirectory"] = apps.string();
    const Json installed = test_support::e2e::run_command(*session, "install_downloaded_package", install);
    ASSERT_EQ(installed["ok"], true) << installed.dump();

    Json launch = authority_args;
    launch["accountName"] = "student01";
    launch["displayName"] = "王同学";
    launch["gameName"] = "物理虚拟实验室";
    // The command is started under the tag "launch", and command_outcome waits for the answer
    // filed under that tag.
    start_command(*session, "launch", "launch_installed_game", launch);
    const auto launched = command_outcome(*session, "launch", std::chrono::seconds(60));
    ASSERT_TRUE(launched) << "the launch never answered";
    EXPECT_EQ(*launched, Json({{"ok", true}, {"value", nullptr}}));
    // Two process states are expected: running when the game starts, then stopped with result
    // "completed" and exit code 0, because the scenario ends with an exit of code 0.
    const auto states = wait_for(*session, "return window.__e2e.processStates.length >= 2 ? window.__e2e.processStates : null;",
                                 std::chrono::seconds(10));
    ASSERT_TRUE(states);
    EXPECT_EQ((*states)[0], Json({{"gameId", kGame}, {"running", true}, {"launch", nullptr}}));
    EXPECT_EQ((*states)[1]["running"], false);
    EXPECT_EQ((*states)[1]["launch"]["result"], "completed");
    EXPECT_EQ((*states)[1]["launch"]["exitCode"], 0);

    const Json records =
        test_support::e2e::run_command(*session, "get_operation_records", {{"userId", kUser}, {"gameId", kGame}}, std::chrono::seconds(30));
    ASSERT_EQ(records["ok"], true) << records.dump();
    ASSERT_EQ(records["value"].size(), 2u);
    EXPECT_EQ(records["value"][0]["gameId"], kGame);
    // The scenario submitted two records of 2 and 1 steps, so their steps add up to 3 whichever
    // order the records come back in.
    EXPECT_EQ(records["value"][0]["steps"].size() + records["value"][1]["steps"].size(), 3u);

    // The demonstration: it stays until the launcher says it is closing.
    std::ofstream(scenario) << Json{{kGame, {{"transcript", demo_transcript.string()}}}}.dump();
    // This launch is not awaited: the demonstration keeps running until the launcher closes.
    start_command(*session, "demo", "launch_installed_game", launch);
    // A third process state shows that the demonstration has started.
    ASSERT_TRUE(wait_for(*session, "return window.__e2e.processStates.length >= 3 ? true : null;", std::chrono::seconds(30)));
    // The last argument is the async script's callback; it gets null until at least 4 records
    // exist, the 2 of the first run plus at least 2 from the demonstration.
    const std::string count_records = R"JS(
      const done = arguments[arguments.length - 1];
      window.__LAUNCHER__.invoke("get_operation_records", { userId: "u-e2e", gameId: "demo-physics-lab" })
          .then((records) => done(records.length >= 4 ? records.length : null), () => done(null));
    )JS";
    // poll_page runs the script again until the predicate accepts its value or 30 seconds pass.
    ASSERT_TRUE(test_support::e2e::poll_page(*session, count_records, std::chrono::seconds(30),
                                        [](const Json& value) { return !value.is_null(); }))
        << "the demonstration's records never arrived";
    const Json snapshot =
        test_support::e2e::run_command(*session, "get_local_resource_snapshot", {{"userId", kUser}}, std::chrono::seconds(30));
    ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
    // The snapshot is taken while the demonstration runs, so the game is listed as running.
    EXPECT_EQ(snapshot["value"]["runningGameIds"], Json::array({kGame}));

    // The launcher is closed while the demonstration still runs, which should send it
    // launcher_closing.
    test_support::e2e::close_launcher(*session);
  }
  ASSERT_TRUE(test_support::e2e::launcher_gone(std::chrono::seconds(60)));

  // The application heard the close and ended by itself, well before its own 30 seconds ran out.
  std::vector<Json> transcript;
  // The transcript is read again every 100 ms for up to 30 seconds, stopping once its last entry
  // is an exit event.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    transcript = read_transcript(demo_transcript);
    if (!transcript.empty() && transcript.back().value("event", "") == "exit") break;
  }
  ASSERT_FALSE(transcript.empty());
  // "ms" is copied from the entry itself, so only the event and its code 0 are compared, and no
  // other field may be present.
  EXPECT_EQ(transcript.back(), (Json{{"ms", transcript.back()["ms"]}, {"event", "exit"}, {"code", 0}}));
  bool told = false;
  for (const auto& message : received(transcript)) {
    // Once a launcher_closing state is found, told stays true for the remaining messages.
    told = told || (message.value("type", "") == "session.state" && message.value("state", "") == "launcher_closing");
  }
  EXPECT_TRUE(told) << "launcher_closing never reached the application";
  // No timeout entry means the application ended because it heard the close, not because its own
  // limit ran out.
  for (const auto& entry : transcript) EXPECT_NE(entry.value("event", ""), "timeout") << entry.dump();
}

}  // namespace
