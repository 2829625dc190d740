// launch_installed_game and get_local_resource_snapshot as the pages reach them: through the dispatcher
// with a run time, after the real install command has installed a release of the simulator whose entry
// program starts the test application.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "launcher/core/dispatcher.hpp"
#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/launch/launch_command.hpp"
#include "launcher/launch/store_test_fixture.hpp"

namespace launcher::launch {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using installation::testing::kGame;
using installation::testing::kRelease;
using installation::testing::kUser;
namespace de = download_engine;

// One answer from the dispatcher: its success flag and the parsed JSON body.
struct Answer {
  bool ok = false;
  Json value;
};

// The error object that a refused command gives the page.
Json error(std::string_view code, std::string_view message) { return {{"code", code}, {"message", message}}; }

// The entry program the installer puts in place: the test application under the name the release gives it.
std::string entry_program() { return "#!/bin/sh\nexec '" + std::string(TEST_APP_PROGRAM) + "' \"$@\"\n"; }

class LaunchCommand : public ::testing::Test {
 protected:
  // Replaces the first payload file with the script before anything is published, so the installer
  // puts that script in place as the entry program.
  LaunchCommand() {
    f.payload.files[0].content = entry_program();
    app.runtime = &runtime;
    app.native = f.native;
    app.store = f.store;
    app.download = f.runtime;
    app.running_games = f.running_games;
    app.registry = f.registry;
    app.event_sink = f.events.sink();
    app.device_key = &f.key;
    app.secrets = f.secrets;
  }
  // Resets the global exit flag, because one test sets it and later tests would otherwise see it.
  ~LaunchCommand() override { services::launcher_exiting.store(false); }

  // The promise lives in a shared_ptr because the responder is copied into the call. The future
  // resolves when the command answers, which lets a test keep a launch in progress.
  std::future<Answer> start(std::string name, Json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    shell::Call call{{std::move(name), std::move(args), "main"}, shell::Responder([promise](bool ok, std::string json) {
                       promise->set_value({ok, Json::parse(json)});
                     })};
    EXPECT_TRUE(core::dispatch_ui_command(app, call));
    return answered;
  }
  // On a timeout it records a failure and returns a default Answer: ok is false and the value is
  // null.
  Answer call(std::string name, Json args) {
    auto answer = start(std::move(name), std::move(args));
    if (answer.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within a minute";
      return {};
    }
    return answer.get();
  }

  // Publishes the release, downloads its installer and installs it with the install command.
  void install() {
    // Clears the events at the end, so process_states afterwards counts only the launch events.
    const auto task = f.publish_and_download();
    ASSERT_EQ(task.state, "completed");
    Json args = authority();
    args["taskId"] = task.task_id;
    args["targetInstallDirectory"] = f.target().string();
    const auto installed = call("install_downloaded_package", args);
    ASSERT_TRUE(installed.ok) << installed.value;
    f.events.clear();
  }

  Json authority() const {
    return {{"authorityBaseUrl", f.sim.base_url()}, {"accessToken", std::string(de::testing::kToken)},
            {"deviceId", std::string(de::testing::kDevice)}, {"userId", std::string(kUser)},
            {"gameId", std::string(kGame)}};
  }
  // Three valid display texts, two of them non-ASCII, added to the identifiers and authority
  // inputs.
  Json launch_args() const {
    Json args = authority();
    args["accountName"] = "student01";
    args["displayName"] = "王同学";
    args["gameName"] = "物理虚拟实验室";
    return args;
  }

  // The scenario the test application plays for the game.
  void play(Json steps) {
    Json all;
    all[std::string(kGame)] = {{"transcript", transcript.string()}, {"steps", std::move(steps)}};
    std::ofstream(scenario) << all.dump();
  }

  // Each payload is parsed again as Json so it can be compared directly with the test's own
  // values.
  std::vector<Json> process_states() const {
    std::vector<Json> found;
    for (const auto& event : f.events.events()) {
      if (event.name == kProcessStateEvent) found.push_back(Json::parse(event.payload.dump()));
    }
    return found;
  }
  // Polls every 10 ms for up to 30 s. It returns false if fewer than count states have arrived by
  // then.
  bool wait_for_process_states(std::size_t count) const {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      if (process_states().size() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  Json snapshot(std::string user = std::string(kUser)) {
    const auto answer = call("get_local_resource_snapshot", {{"userId", std::move(user)}});
    EXPECT_TRUE(answer.ok) << answer.value;
    return answer.value;
  }
  // Reads the row count straight from the store, separately from what the commands answer.
  std::int64_t launch_rows() { return testing::scalar(*f.store, "SELECT COUNT(*) FROM launch_records"); }

  // Must be declared first: members are initialized in declaration order, and scenario and
  // transcript use f.home.
  installation::testing::InstallFixture f;
  shell::AsyncRuntime runtime{2, 8};
  core::App app;
  std::filesystem::path scenario = f.home.home() / "scenario.json";
  std::filesystem::path transcript = f.home.home() / "app-transcript.jsonl";
  // Keeps the scenario path in the environment for the whole life of the fixture.
  test_support::ScopedEnv scenario_env{"ORVLESK_TEST_APP_SCENARIO", scenario.string()};
};

// The opening steps the test application plays before any others; each scenario starts with them.
const Json kHandshake = Json::parse(R"([{"do": "connect"}, {"do": "hello"},
    {"do": "wait_for", "match": {"type": "session.context"}}])");

Json handshake_then(std::initializer_list<Json> more) {
  Json steps = kHandshake;
  for (const auto& step : more) steps.push_back(step);
  return steps;
}

TEST_F(LaunchCommand, AnswersOnceTheApplicationHasEndedAndReportsBothStates) {
  install();
  // Clears the signed-in state so that the checks below show it was the launch that set it.
  services::store_runtime_auth_state(false, std::nullopt);
  play(handshake_then({{{"do", "submit"}, {"eventId", "ev-1"}, {"requestId", 1}, {"steps", 2}},
                       {{"do", "submit"}, {"eventId", "ev-2"}, {"requestId", 2}, {"steps", 0}},
                       {{"do", "wait_for"}, {"match", {{"type", "operation.submit.result"}, {"requestId", 2}}}},
                       {{"do", "exit"}, {"code", 0}}}));
  // Taken before the launch so the record's start time can be bounded from below.
  const auto before = unix_now_seconds();
  const auto launched = call("launch_installed_game", launch_args());
  ASSERT_TRUE(launched.ok) << launched.value;
  // A successful launch answers with a null value.
  EXPECT_EQ(launched.value, nullptr);

  const auto states = process_states();
  // Exactly the running state and the ended state; install() cleared every earlier event.
  ASSERT_EQ(states.size(), 2u);
  // Compares the whole first payload, including the null launch field.
  EXPECT_EQ(states[0].dump(), Json({{"gameId", kGame}, {"running", true}, {"launch", nullptr}}).dump());
  EXPECT_EQ(states[1]["gameId"], kGame);
  EXPECT_EQ(states[1]["running"], false);
  const Json record = states[1]["launch"];
  EXPECT_EQ(record["result"], "completed");
  EXPECT_EQ(record["exitCode"], 0);
  EXPECT_GE(record["startedAt"].get<std::int64_t>(), before);
  EXPECT_GE(record["exitedAt"].get<std::int64_t>(), record["startedAt"].get<std::int64_t>());
  EXPECT_TRUE(services::runtime_auth_state.authenticated());
  EXPECT_EQ(services::runtime_auth_state.token(), std::string(de::testing::kToken));

  // What the application was told, and what the pages read back afterwards.
  Json context;
  // Finds the last session.context message that the application received in the transcript.
  std::ifstream lines(transcript);
  for (std::string line; std::getline(lines, line);) {
    const Json entry = Json::parse(line);
    if (entry["event"] != "received") continue;
    const Json message = Json::parse(entry["line"].get<std::string>());
    if (message["type"] == "session.context") context = message;
  }
  EXPECT_EQ(context["user"], Json({{"userId", kUser}, {"displayName", "王同学"}}));
  EXPECT_EQ(context["game"], Json({{"gameId", kGame}, {"releaseId", kRelease}}));
  const Json after = snapshot();
  EXPECT_EQ(after["runningGameIds"], Json::array());
  ASSERT_EQ(after["launches"].size(), 1u);
  EXPECT_EQ(after["launches"][0], record);
  const auto records = call("get_operation_records", {{"userId", kUser}, {"gameId", kGame}});
  ASSERT_TRUE(records.ok) << records.value;
  ASSERT_EQ(records.value.size(), 2u);
  // Two submissions with 2 and 0 steps give two operation records whose steps add up to 2.
  EXPECT_EQ(records.value[0]["steps"].size() + records.value[1]["steps"].size(), 2u);

  // A failing exit is a launch that ran: its record says so, and the command still resolves.
  play(handshake_then({{{"do", "exit"}, {"code", 3}}}));
  const auto failed_exit = call("launch_installed_game", launch_args());
  ASSERT_TRUE(failed_exit.ok) << failed_exit.value;
  const auto more = process_states();
  ASSERT_EQ(more.size(), 4u);
  // A non-zero exit still gives the command a successful answer; only the record marks the run as
  // failed.
  EXPECT_EQ(more[3]["launch"]["result"], "failed");
  EXPECT_EQ(more[3]["launch"]["exitCode"], 3);
  // Each launch that ran wrote exactly one row.
  EXPECT_EQ(launch_rows(), 2);
}

TEST_F(LaunchCommand, AFileOfANegativeSizeElsewhereInTheReleaseDoesNotStopTheLaunch) {
  install();
  auto answer = f.release;
  // Adds a resource with a negative size to the release that the platform now serves; this
  // resource is not the entry program.
  answer["release"]["resources"].push_back({{"resourceId", "manual"}, {"type", "manual"}, {"relativePath", "manual.pdf"},
                                            {"size", -1}, {"sha256", std::string(64, 'a')}});
  f.sim.set_release(std::string(kGame), answer);
  play(handshake_then({{{"do", "exit"}, {"code", 0}}}));
  const auto launched = call("launch_installed_game", launch_args());
  EXPECT_TRUE(launched.ok) << launched.value;
  // The launch ran and left its single row.
  EXPECT_EQ(launch_rows(), 1);
}

TEST_F(LaunchCommand, AFailedLaunchEndsBothStatesWithoutARecordAndSaysWhyOnStandardError) {
  install();
  play(handshake_then({{{"do", "exit"}, {"code", 0}}}));
  // The entry program no longer is the file that the release lists.
  std::ofstream(f.install_folder() / "bin/game", std::ios::app) << "# changed\n";
  ::testing::internal::CaptureStderr();
  const auto launched = call("launch_installed_game", launch_args());
  // Captures standard error so the single diagnostic line can be checked.
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(launched.ok);
  EXPECT_EQ(launched.value, error("LOCAL_OPERATION_FAILED", kLaunchFailed));
  EXPECT_NE(diagnostics.find("launch of game-1 failed: 安装文件已被修改：bin/game"), std::string::npos) << diagnostics;
  const auto states = process_states();
  ASSERT_EQ(states.size(), 2u);
  // The ended state carries a null launch field because the launch returned an error.
  EXPECT_EQ(states[1].dump(), Json({{"gameId", kGame}, {"running", false}, {"launch", nullptr}}).dump());
  EXPECT_EQ(launch_rows(), 0);
  EXPECT_FALSE(f.running_games->contains(std::string(kGame)));
  // No transcript was written, which shows the application never started.
  EXPECT_FALSE(std::filesystem::exists(transcript)) << "nothing was started";

  // An event that cannot be sent: the game is let go at once, nothing is started.
  std::filesystem::remove(f.install_folder() / "bin/game");
  // Every event send now fails, so the first event, the running state, cannot be sent.
  f.events.fail_with("the page is gone");
  const auto unsent = call("launch_installed_game", launch_args());
  EXPECT_EQ(unsent.value, error("LOCAL_OPERATION_FAILED", kCannotPublishProcessState));
  // The claim made before that failed send was given up when the command returned.
  EXPECT_FALSE(f.running_games->contains(std::string(kGame)));
}

TEST_F(LaunchCommand, RefusesASecondStartAndAGameThatAnInstallationOperationHolds) {
  install();
  // The application waits, for up to 30000 ms, until it is told the launcher is closing, so the
  // first launch stays in progress.
  play(handshake_then({{{"do", "wait_for"},
                        {"match", {{"type", "session.state"}, {"state", "launcher_closing"}}},
                        {"timeoutMs", 30000}},
                       {{"do", "exit"}, {"code", 0}}}));
  auto first = start("launch_installed_game", launch_args());
  // Waits for the running state, which is sent after the claim, so the second start is certain to
  // find the game claimed.
  ASSERT_TRUE(wait_for_process_states(1));

  // While it runs the pages see it running, and a second start changes nothing but the signed-in state.
  const Json during = snapshot();
  EXPECT_EQ(during["runningGameIds"], Json::array({kGame}));
  // Cleared so that the check below shows the refused start stored token-2.
  services::store_runtime_auth_state(false, std::nullopt);
  // Registers a session for the second token with the platform simulator.
  f.sim.add_session({"token-2", std::string(kUser), std::string(de::testing::kDevice), f.key.public_key_text().value()});
  auto second_args = launch_args();
  second_args["accessToken"] = "token-2";
  const auto second = call("launch_installed_game", second_args);
  EXPECT_EQ(second.value, error("LOCAL_OPERATION_FAILED", kAlreadyRunning));
  EXPECT_TRUE(services::runtime_auth_state.authenticated());
  EXPECT_EQ(services::runtime_auth_state.token(), "token-2");
  // The refused start sent no event.
  EXPECT_EQ(process_states().size(), 1u);
  EXPECT_EQ(f.running_games->ids(), std::vector<std::string>{std::string(kGame)});

  // The launcher closes: the application is told, ends, and the first launch completes.
  services::launcher_exiting.store(true);
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  const auto ended = first.get();
  EXPECT_TRUE(ended.ok) << ended.value;
  ASSERT_EQ(process_states().size(), 2u);
  EXPECT_EQ(process_states()[1]["launch"]["result"], "completed");
  services::launcher_exiting.store(false);

  // An install, update, rollback or uninstall at work keeps the launch away.
  auto mark = installation::OperationMark::acquire(f.running_games, std::string(kGame), "running");
  ASSERT_TRUE(mark);
  const auto busy = call("launch_installed_game", launch_args());
  EXPECT_EQ(busy.value, error("LOCAL_OPERATION_FAILED", installation::kGameBusy));
  EXPECT_EQ(process_states().size(), 2u);
  // The operation's mark does not appear among the running ids.
  EXPECT_TRUE(f.running_games->ids().empty());
  EXPECT_EQ(launch_rows(), 1);
}

TEST_F(LaunchCommand, ChecksItsArgumentsInOrderAndTheInstallationAgainstTheCurrentRelease) {
  // Published and downloaded but not installed, so arguments that pass every check reach
  // kNotInstalled.
  f.publish_and_download();
  f.events.clear();
  const std::string long_name(65, 'x');
  std::string wide_name;  // 64 characters of three bytes each
  for (int i = 0; i < 64; ++i) wide_name += "汉";
  struct Case {
    const char* name;
    Json changes;
    Json expected;
  };
  // Most cases change two fields, and the error must name the field that is checked first. For
  // example, the bad user id also empties the display name, yet the user id is what gets reported.
  const Case cases[] = {
      {"bad user id", {{"userId", "../u"}, {"displayName", ""}}, error("INVALID_ID", "用户标识 无效。")},
      {"bad device id", {{"deviceId", ""}, {"gameId", "a b"}}, error("INVALID_ID", "设备标识 无效。")},
      {"bad game id", {{"gameId", "."}, {"accountName", ""}}, error("INVALID_ID", "资源标识 无效。")},
      {"account name with a tab", {{"accountName", "a\tb"}}, error("INVALID_ID", "账号名称 无效。")},
      {"display name of 65", {{"displayName", long_name}}, error("INVALID_ID", "显示名称 无效。")},
      {"display name with U+0085", {{"displayName", "a\u0085"}}, error("INVALID_ID", "显示名称 无效。")},
      {"empty game name", {{"gameName", ""}, {"accessToken", ""}}, error("INVALID_ID", "Catalog 游戏名称 无效。")},
      {"no token", {{"accessToken", ""}}, error("INVALID_ID", "访问凭证无效。")},
      {"plain http", {{"authorityBaseUrl", "http://example.com"}}, error("INVALID_ID", "Authority 地址必须使用 HTTPS。")},
      // Names of 64 characters pass; the game is not installed.
      {"64 characters", {{"displayName", wide_name}}, error("LOCAL_OPERATION_FAILED", kNotInstalled)},
  };
  for (const auto& c : cases) {
    Json args = launch_args();
    for (const auto& [key, value] : c.changes.items()) args[key] = value;
    EXPECT_EQ(call("launch_installed_game", args).value, c.expected) << c.name;
  }
  // A missing field is refused by the dispatcher before the command runs.
  auto missing = launch_args();
  missing.erase("gameName");
  const auto refused = call("launch_installed_game", missing);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `gameName` for command `launch_installed_game`"));
  // No case got as far as the claim, so no event was sent.
  EXPECT_TRUE(process_states().empty());

  // Installed, but the platform has moved on to another release, or names the entry program otherwise.
  Json install_args = authority();
  install_args["taskId"] = f.row(f.installer_task_id()).task_id;
  install_args["targetInstallDirectory"] = f.target().string();
  ASSERT_TRUE(call("install_downloaded_package", install_args).ok);
  // The platform's current release becomes rel-2 while rel-1 stays installed.
  platform_sim::add_installable_release(f.sim, std::string(kGame), "rel-2", f.payload, "bin/game", 256 << 10);
  EXPECT_EQ(call("launch_installed_game", launch_args()).value, error("LOCAL_OPERATION_FAILED", kInstalledReleaseDiffers));
  // The same release id now names the entry program with a capital letter, and the byte comparison
  // refuses it.
  platform_sim::add_installable_release(f.sim, std::string(kGame), std::string(kRelease), f.payload, "bin/Game", 256 << 10);
  EXPECT_EQ(call("launch_installed_game", launch_args()).value, error("LOCAL_OPERATION_FAILED", kInstalledReleaseDiffers));
  EXPECT_TRUE(process_states().empty());
  // None of the refused launches wrote a row.
  EXPECT_EQ(launch_rows(), 0);
}

TEST_F(LaunchCommand, SnapshotListsTheUsersTasksEveryInstallationAndTheLatestHundredLaunches) {
  install();
  for (int i = 0; i < 150; ++i) {
    // Odd i gives game-a and even i gives game-b, and the start time is 1000 + i / 2. That makes
    // 75 start times from 1000 to 1074, two launches at each.
    ASSERT_TRUE(insert_launch_record(*f.store, std::string(kUser), i % 2 ? "game-a" : "game-b", 1000 + i / 2));
  }
  // Belongs to another user, so it must not appear in this user's launches.
  ASSERT_TRUE(insert_launch_record(*f.store, "user-2", "game-a", 5000));
  // The ids are inserted out of order; the snapshot lists them sorted.
  f.running_games->insert("zeta");
  f.running_games->insert("alpha");

  const Json all = snapshot();
  ASSERT_EQ(all["downloads"].size(), 1u);
  EXPECT_EQ(all["downloads"][0]["taskId"], f.installer_task_id());
  EXPECT_EQ(all["downloads"][0]["state"], "completed");
  ASSERT_EQ(all["installations"].size(), 1u);
  EXPECT_EQ(all["installations"][0]["gameId"], kGame);
  EXPECT_EQ(all["installations"][0]["releaseId"], kRelease);
  ASSERT_EQ(all["launches"].size(), 100u);
  // Start times 1074 down to 1025, two launches each, the later inserted (game-a) first.
  EXPECT_EQ(all["launches"][0].dump(), Json({{"gameId", "game-a"}, {"startedAt", 1074}, {"exitedAt", nullptr},
                                             {"exitCode", nullptr}, {"result", "running"}})
                                           .dump());
  EXPECT_EQ(all["launches"][1]["gameId"], "game-b");
  EXPECT_EQ(all["launches"][99]["startedAt"], 1025);
  EXPECT_EQ(all["runningGameIds"], Json::array({"alpha", "zeta"}));

  // A user with no rows gets empty downloads and launches but still sees the installation.
  const Json other = snapshot("user-3");
  EXPECT_EQ(other["downloads"], Json::array());
  EXPECT_EQ(other["launches"], Json::array());
  EXPECT_EQ(other["installations"].size(), 1u) << "installations belong to the machine";

  EXPECT_EQ(call("get_local_resource_snapshot", {{"userId", "a/b"}}).value, error("INVALID_ID", "用户标识 无效。"));
  // Dropping the launch table makes the snapshot query fail, and the command answers
  // LOCAL_STATE_UNAVAILABLE.
  testing::exec(*f.store, "DROP TABLE launch_records");
  EXPECT_EQ(call("get_local_resource_snapshot", {{"userId", kUser}}).value,
            error("LOCAL_STATE_UNAVAILABLE", "无法读取本地资源状态。"));
}

}  // namespace
}  // namespace launcher::launch
