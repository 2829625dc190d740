/*
 * Integration tests that run the whole launch flow against an installed test application whose
 * behaviour is a scripted list of JSON steps and whose transcript (its start event, the messages
 * it received, the pids of what it ran) is read back through app.find. Each test installs the
 * application into a fresh store, plays a script, and calls launch_installed_application with
 * shortened PipeTimings and flag callbacks the test controls. It then checks the returned
 * RunRecord or error detail and counts rows in launch_records and the operation tables. The cases
 * cover exit recording, failed handshakes and the cleanup of the process group, entry proof and
 * swaps, failed waits, and the bounds of the connection.
 */
#include "launcher/launch/launch_flow.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "launcher/launch/operation_intake.hpp"
#include "launcher/launch/test_app_test_fixture.hpp"
#include "launcher/launch/store_test_fixture.hpp"
#include "platform/process.hpp"
#include "tests/support/reaped_children.hpp"
#include "tests/support/waits.hpp"

namespace launcher::launch {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::scalar;
using Entry = testing::InstalledTestApp::Entry;

// The usual opening: connect, say hello, and wait for the session context, so any step placed
// after it runs only once the handshake has been answered.
const Json kConnect = Json::parse(R"([{"do": "connect"}, {"do": "hello"},
    {"do": "wait_for", "match": {"type": "session.context"}}])");

// Appends `more` after `first`; with the default, each script starts with the handshake, so
// steps({exit 0}) is four steps.
Json steps(std::initializer_list<Json> more, const Json& first = kConnect) {
  Json all = first;
  for (const auto& step : more) all.push_back(step);
  return all;
}

// Each test gets its own store and installed application; the two flags are atomics because
// another thread may flip them while a launch runs and reads them through the environment's
// callbacks.
class LaunchFlowTest : public ::testing::Test {
 protected:
  // Tests that change the entry call install again so that each case starts from a sound
  // installation.
  void SetUp() override { app.install(*store); }

  // Reads app.release_files at each call, so a test that edits that list changes what the entry is
  // proven against.
  LaunchRequest request() const { return {"user-1", "学习者", app.game_id(), app.release_files}; }
  // The callbacks capture `this`, so an environment built here must not outlive the fixture; clock
  // and closing_notices keep their defaults.
  LaunchEnvironment environment(PipeTimings timings = fast()) {
    LaunchEnvironment environment;
    environment.store = store.get();
    environment.timings = timings;
    environment.signed_in = [this] { return signed_in.load(); };
    environment.launcher_closing = [this] { return closing.load(); };
    return environment;
  }
  std::expected<RunRecord, std::string> launch(PipeTimings timings = fast()) {
    return launch_installed_application(request(), environment(timings));
  }
  // Fields in declaration order; the handshake tests shorten only the first (to 1500ms) and expect
  // the failure well within 15s.
  static PipeTimings fast() { return {10s, 5ms, 10ms, 10s}; }
  // Counts every launch record, whatever its result.
  std::int64_t launches() { return scalar(*store, "SELECT COUNT(*) FROM launch_records"); }

  std::shared_ptr<store::LocalStore> store = testing::make_store();
  testing::InstalledTestApp app;
  std::atomic<bool> signed_in{true};
  std::atomic<bool> closing{false};
};

TEST_F(LaunchFlowTest, StartsTheApplicationWithItsEnvironmentAndRecordsItsExit) {
  // Set in the launcher's own environment: the check below proves that the child's environment is
  // built without it.
  test_support::ScopedEnv stale("ORVLESK_LAUNCHER_STALE", "from an earlier launch");
  // The three steps of this submission become three operation_steps rows, and requestId 7 comes
  // back in the submission's answer.
  app.play(steps({Json{{"do", "submit"}, {"eventId", "ev-1"}, {"requestId", 7}, {"steps", 3}},
                  Json{{"do", "wait_for"}, {"match", {{"type", "operation.submit.result"}}}},
                  Json{{"do", "exit"}, {"code", 0}}}));
  const auto before = unix_now_seconds();
  const auto record = launch();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->result, "completed");
  EXPECT_EQ(record->exit_code, 0);
  EXPECT_GE(record->started_at, before);
  // exited_at is optional in a RunRecord and set only once an exit was waited for.
  EXPECT_GE(*record->exited_at, record->started_at);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'completed' AND exit_code = 0 "
                           "AND user_id = 'user-1' AND exited_at IS NOT NULL"),
            1);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_steps"), 3);

  const Json start = app.find("start");
  ASSERT_TRUE(start.is_object());
  const Json& environment = start["environment"];
  const std::string nonce = environment.value("ORVLESK_LAUNCHER_NONCE", "");
  EXPECT_EQ(nonce.size(), 64u);
  EXPECT_EQ(environment.value("ORVLESK_LAUNCHER_GAME_ID", ""), "game-1");
  EXPECT_EQ(environment.value("ORVLESK_LAUNCHER_PROTOCOL_VERSION", ""), "1");
  // The listener's path ends in the nonce, so each launch gets its own path.
  EXPECT_TRUE(environment.value("ORVLESK_LAUNCHER_PIPE", "").ends_with("/app_" + nonce));
  EXPECT_FALSE(environment.contains("ORVLESK_LAUNCHER_STALE"));
  // Started by its path, under its own name.
  EXPECT_EQ(start["argv0"], app.entry_path().string());
  EXPECT_EQ(start["exe"], std::filesystem::canonical(app.entry_path()).string());
  EXPECT_EQ(start["name"], "game");
  EXPECT_EQ(start["cwd"], app.install_folder().string());
  EXPECT_EQ(start["stdin"], "/dev/null");
  // new_session makes the child the leader of its own group, so the group id equals its pid; that
  // id is what a failed handshake signals.
  EXPECT_EQ(start["processGroup"], start["pid"]);
  // The child must not inherit a blocked signal mask or an ignored interrupt from the launcher.
  EXPECT_EQ(start["blockedSignals"], false);
  EXPECT_EQ(start["interruptDefault"], true);
  // 0, 1, 2 and the listing's own descriptor: nothing of the launcher leaks into the application.
  EXPECT_EQ(start["descriptors"].size(), 4u) << start["descriptors"].dump();
  // The listener's file is gone once the application is connected.
  EXPECT_FALSE(std::filesystem::exists(environment.value("ORVLESK_LAUNCHER_PIPE", "")));

  const Json ok = app.find("received", "session.hello.ok");
  EXPECT_EQ(ok.dump(), R"({"version":1,"type":"session.hello.ok","localSessionId":")" + nonce +
                           R"(","heartbeatIntervalSeconds":10})");
  EXPECT_EQ(app.find("received", "session.context").dump(),
            R"({"version":1,"type":"session.context","user":{"userId":"user-1","displayName":"学习者"},)"
            R"("game":{"gameId":"game-1","releaseId":"rel-1"}})");
  EXPECT_EQ(app.find("received", "operation.submit.result").dump(),
            R"({"accepted":true,"requestId":7,"type":"operation.submit.result","version":1})");
  // signed_in starts true, so the heartbeat reports the signed-in state.
  EXPECT_EQ(app.find("received", "session.heartbeat")["state"], "authenticated");
}

TEST_F(LaunchFlowTest, RecordsHowTheApplicationEnded) {
  struct Case {
    Json last;
    std::int64_t exit_code;
  };
  // A normal exit keeps its code; a death by signal is recorded as 128 plus the signal, 137 for
  // SIGKILL, as the final query expects.
  for (const auto& c : {Case{{{"do", "exit"}, {"code", 3}}, 3}, Case{{{"do", "signal"}, {"signal", SIGKILL}}, 128 + SIGKILL}}) {
    app.play(steps({c.last}));
    const auto record = launch();
    ASSERT_TRUE(record) << record.error();
    // A nonzero exit still returns a record, not an error: only its result says failed.
    EXPECT_EQ(record->result, "failed");
    EXPECT_EQ(record->exit_code, c.exit_code);
  }
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code IN (3, 137)"), 2);
}

// Each case sleeps for 20s; with a 1500ms handshake deadline, ending within 15s shows the
// application was stopped rather than outwaited.
TEST_F(LaunchFlowTest, AFailedHandshakeEndsTheApplication) {
  struct Case {
    const char* what;
    Json steps;
  };
  // The connecting child has a pid other than the started process; the nonce "00" does not match;
  // the raw text sends a valid hello followed by an extra line "X" before any answer.
  const Case cases[] = {
      {"never connects", Json::parse(R"([{"do": "sleep", "ms": 20000}])")},
      {"a child connects", Json::parse(R"([{"do": "connect_from_child"}, {"do": "sleep", "ms": 20000}])")},
      {"wrong nonce", Json::parse(R"([{"do": "connect"}, {"do": "hello", "set": {"nonce": "00"}},
                                       {"do": "sleep", "ms": 20000}])")},
      {"says more before the answer", Json::parse(R"([{"do": "connect"},
          {"do": "raw", "text": "{\"type\":\"session.hello\",\"version\":1,\"nonce\":\"${nonce}\",\"gameId\":\"${gameId}\",\"pid\":${pid},\"clientVersion\":\"1\"}\nX\n"},
          {"do": "sleep", "ms": 20000}])")},
  };
  for (const auto& c : cases) {
    app.play(c.steps);
    const auto started = std::chrono::steady_clock::now();
    const auto record = launch({1500ms, 5ms, 10ms, 10s});
    EXPECT_FALSE(record) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << c.what;
  }
  EXPECT_EQ(launches(), 4);
  // Each application was still running when stopped, so finish_as_failed sets exited_at but leaves
  // the exit code empty.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code IS NULL "
                           "AND exited_at IS NOT NULL"),
            4);
}

// Whether the processes `pids` end (or have ended) within a while.
bool all_end(const std::vector<pid_t>& pids) {
  // A pid with no identity has already ended; one whose watch cannot be opened is passed over; any
  // other must end within the scaled 10s, and each survivor adds a failure while the rest are
  // still checked.
  bool ended = true;
  for (const pid_t pid : pids) {
    const auto identity = platform::process_identity(pid);
    if (!identity) continue;  // gone
    const auto watch = platform::ProcessWatch::open(*identity);
    if (watch && !watch->wait(test_support::scaled(std::chrono::milliseconds(10s)))) {
      ADD_FAILURE() << "process " << pid << " lives on";
      ended = false;
    }
  }
  return ended;
}

// A launch the launcher ends takes the whole process group it started with it: a helper the application
// started, the program behind a script that does not exec it; also when the started process had already
// ended on its own.
TEST_F(LaunchFlowTest, AnEndedLaunchLeavesNothingOfItsGroupRunning) {
  // `running` names the transcript events whose pids must be gone afterwards; `never_connects`
  // marks the cases whose deadline the test pushes forward itself.
  struct Case {
    const char* what;
    Entry entry;
    Json steps;
    std::vector<std::string> running;  // the transcript's events of the processes left when it is ended
    bool never_connects = false;
  };
  const Json helper{{"do", "spawn_helper"}};
  const Json stay{{"do", "sleep"}, {"ms", 60000}};
  const Case cases[] = {
      {"a helper, and no connection", Entry::kProgram, {helper, stay}, {"helper"}, true},
      {"a helper, and a refused hello", Entry::kProgram,
       {helper, Json{{"do", "connect"}}, Json{{"do", "hello"}, {"set", {{"nonce", "00"}}}}, stay}, {"helper"}},
      {"a helper, and the application has ended", Entry::kProgram, {helper, Json{{"do", "exit"}, {"code", 7}}}, {"helper"}},
      {"a script without exec, and no connection", Entry::kScriptWithoutExec, {stay}, {"start"}, true},
      {"a script without exec whose program connects", Entry::kScriptWithoutExec,
       {Json{{"do", "connect"}}, Json{{"do", "hello"}}, stay}, {"start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry is given with a backslash; the flow turns it into bin/game through with_slashes.
    app.install(*store, "bin\\game", c.entry);
    app.play(c.steps);
    // The handshake's deadline passes once what is to be ended runs, however slow the machine.
    const auto all_running = [&] {
      return std::ranges::all_of(c.running, [&](const std::string& event) { return app.find(event).is_object(); });
    };
    auto ended = environment({10s, 20ms, 10ms, 10s});
    if (c.never_connects) {
      // The clock jumps an hour ahead only once every listed event is in the transcript, which
      // puts it far past the 10s deadline; until then time runs normally.
      ended.clock.now = [&] { return std::chrono::steady_clock::now() + (all_running() ? 1h : 0h); };
    }
    const auto record = launch_installed_application(request(), ended);
    // A refused hello fails at once; the application that exits with 7 fails because it ended
    // before its handshake.
    ASSERT_FALSE(record);
    std::vector<pid_t> left;
    for (const auto& event : c.running) {
      const Json entry = app.find(event);
      ASSERT_TRUE(entry.is_object()) << event;
      left.push_back(entry["pid"].get<pid_t>());
    }
    EXPECT_TRUE(all_end(left));
  }
  // Only the application that had already ended is recorded with its own exit code; every other
  // case was stopped and has none.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code = 7"), 1);
}

// The deadline is 60s, yet each case must end in under 30s: the `running` check inside the
// handshake sees the exit long before the deadline.
TEST_F(LaunchFlowTest, AnApplicationThatEndsBeforeItsHandshakeIsAnsweredWhenItEnds) {
  struct Case {
    const char* what;
    Json steps;
    int exit_code;
  };
  const Case cases[] = {
      {"never connects", Json::parse(R"([{"do": "exit", "code": 7}])"), 7},
      {"connects and says nothing", Json::parse(R"([{"do": "connect"}, {"do": "exit", "code": 0}])"), 0},
      // The connection's close is seen before the exit can be waited for.
      {"closes, then ends", Json::parse(R"([{"do": "connect"}, {"do": "close"}, {"do": "sleep", "ms": 200},
                                           {"do": "exit", "code": 5}])"), 5},
  };
  for (const auto& c : cases) {
    app.play(c.steps);
    const auto started = std::chrono::steady_clock::now();
    const auto record = launch({60s, 5ms, 10ms, 10s});
    ASSERT_FALSE(record) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << c.what << ": waited for the handshake's deadline";
    EXPECT_NE(record.error().find(fmt::format("(exit code {})", c.exit_code)), std::string::npos) << record.error();
    // Recorded as it ended, with its own exit code.
    EXPECT_EQ(scalar(*store, fmt::format("SELECT COUNT(*) FROM launch_records WHERE id = (SELECT MAX(id) FROM "
                                         "launch_records) AND result = 'failed' AND exit_code = {} AND exited_at "
                                         "IS NOT NULL",
                                         c.exit_code)),
              1)
        << c.what;
  }
}

// Every case fails before insert_launch_record, so no launch record is ever written.
TEST_F(LaunchFlowTest, TheEntryIsProvenBeforeAnythingIsRecorded) {
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string detail;
  };
  const Case cases[] = {
      {"not listed", [&] { app.release_files[0].relative_path = "bin/other"; }, "安装清单缺少启动安全文件：bin/game"},
      {"listed in another case", [&] { app.release_files[0].relative_path = "bin/Game"; }, "安装清单缺少启动安全文件：bin/game"},
      {"empty list", [&] { app.release_files.clear(); }, "安装清单缺少启动安全文件：bin/game"},
      {"tampered", [&] { std::ofstream(app.entry_path(), std::ios::app) << "x"; }, "安装文件已被修改：bin/game"},
      {"removed", [&] { std::filesystem::remove(app.entry_path()); }, "安装入口文件不存在"},
      // One that cannot be looked at is no missing one: its check names why and where.
      {"a link loop in its place",
       [&] {
         // A link to itself exists, so symlink_status reports no error and it is not treated as
         // missing; opening it fails with ELOOP, which the detail names along with the path.
         std::filesystem::remove(app.entry_path());
         std::filesystem::create_symlink(app.entry_path().filename(), app.entry_path());
       },
       "安装文件已被修改：bin/game (" + std::error_code(ELOOP, std::system_category()).message() + " (os error 40)："},
  };
  for (const auto& c : cases) {
    app.install(*store);
    c.change();
    const auto record = launch();
    ASSERT_FALSE(record) << c.what;
    EXPECT_TRUE(record.error().starts_with(c.detail)) << c.what << ": " << record.error();
  }
  EXPECT_EQ(launches(), 0);
}

// The start event comes from the test program that the script runs, so its argv0 is that program's
// path rather than the entry's.
TEST_F(LaunchFlowTest, AScriptEntryRunsByItsPathAndFindsWhatLiesBesideIt) {
  app.install(*store, "bin\\game", Entry::kScript);
  app.play(steps({Json{{"do", "exit"}, {"code", 0}}}));
  const auto record = launch();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->result, "completed");
  EXPECT_EQ(app.find("start")["argv0"], testing::test_app_program().string());
}

// before_start renames another script over the entry path after the entry was proven and opened;
// the start reports program_replaced, and the detail is kEntryModified with the path and nothing
// more.
TEST_F(LaunchFlowTest, RefusesTheEntryWhenItsPathIsTakenOverBeforeTheStart) {
  test_support::TempDir elsewhere;
  const auto ran = elsewhere.path() / "ran";
  for (const bool script : {false, true}) {
    SCOPED_TRACE(script ? "a script entry" : "a binary entry");
    app.install(*store, "bin\\game", script ? Entry::kScript : Entry::kProgram);
    app.play(steps({Json{{"do", "exit"}, {"code", 0}}}));
    auto swapped = environment();
    swapped.before_start = [&] {
      const auto other = elsewhere.path() / "other";
      test_support::write_file(other, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
      std::filesystem::permissions(other, std::filesystem::perms::owner_all);
      std::filesystem::rename(other, app.entry_path());
    };
    const auto record = launch_installed_application(request(), swapped);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error(), "安装文件已被修改：bin/game");
    // Neither the proven entry nor the file put in its place may run: there is no start event and
    // no marker file.
    EXPECT_FALSE(app.find("start").is_object()) << "the proven entry never ran either";
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the file put in its place ran";
  }
  // The record was written before the start, so each refused start leaves a failed record with no
  // exit code, one for each entry kind.
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code IS NULL"), 2);
}

TEST_F(LaunchFlowTest, AWaitThatFailsEndsTheRecordWithoutAnExitCode) {
  app.play(steps({Json{{"do", "exit"}, {"code", 0}}}));
  // While `reaped` lives, the final wait fails with ECHILD, so the record is finished through
  // finish_as_failed.
  const test_support::ChildrenReapedBySystem reaped;
  const auto record = launch();
  ASSERT_FALSE(record);
  EXPECT_NE(record.error().find(std::error_code(ECHILD, std::system_category()).message()), std::string::npos)
      << record.error();
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code IS NULL "
                           "AND exited_at IS NOT NULL"),
            1);
}

TEST_F(LaunchFlowTest, AnEntryThatCannotRunIsRecordedAsFailed) {
  // The content is unchanged, so the proof passes; without execute bits the start fails after the
  // record is written.
  ASSERT_EQ(::chmod(app.entry_path().c_str(), 0644), 0);
  const auto record = launch();
  ASSERT_FALSE(record);
  EXPECT_NE(record.error().find("Permission denied"), std::string::npos) << record.error();
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM launch_records WHERE result = 'failed' AND exit_code IS NULL"), 1);
}

TEST_F(LaunchFlowTest, AClosedOrFloodedConnectionStillWaitsForTheExit) {
  // A closed connection, or a line one byte over kMaxLineBytes, ends the serving of the connection
  // but not the launch: the exit is still waited for and recorded.
  for (const Json& trouble : {Json{{"do", "close"}}, Json{{"do", "raw"}, {"repeat", "x"}, {"count", kMaxLineBytes + 1}}}) {
    app.play(steps({trouble, Json{{"do", "sleep"}, {"ms", 200}}, Json{{"do", "exit"}, {"code", 5}}}));
    const auto record = launch();
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(record->exit_code, 5);
  }
}

TEST_F(LaunchFlowTest, ARecordSentRightBeforeTheExitIsStored) {
  app.play(steps({Json{{"do", "submit"}, {"eventId", "last-words"}}, Json{{"do", "exit"}, {"code", 0}}}));
  // The third timing is raised to 400ms here; the submission made just before the exit must still
  // be stored.
  ASSERT_TRUE(launch({10s, 5ms, 400ms, 10s}));
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_records WHERE event_id = 'last-words'"), 1);
}

// Over a real connection: an application that writes 1,000 records before it reads, and then is busy
// for longer than a tick, gets every one stored and answered, and one more after.
TEST_F(LaunchFlowTest, AnApplicationThatWritesBeforeItReadsLosesNoRecord) {
  // ${i} is expanded for each of the 1000 submissions, so each has its own event id and request
  // id; the wait_for counts 1001 accepted answers, including the last one.
  app.play(steps({Json{{"do", "submit"}, {"eventId", "bulk-${i}"}, {"requestId", "${i}"}, {"count", 1000}},
                  Json{{"do", "sleep"}, {"ms", 300}},
                  Json{{"do", "submit"}, {"eventId", "after-busy"}, {"requestId", "last"}},
                  Json{{"do", "wait_for"}, {"match", {{"type", "operation.submit.result"}, {"accepted", true}}},
                       {"count", 1001}, {"timeoutMs", 60000}},
                  Json{{"do", "exit"}, {"code", 0}}}));
  // The last timing, 50ms, is shorter than the application's 300ms sleep.
  const auto record = launch({10s, 5ms, 10ms, 50ms});
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->exit_code, 0) << "an answer did not arrive";
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_records WHERE event_id LIKE 'bulk-%'"), 1000);
  EXPECT_EQ(scalar(*store, "SELECT COUNT(*) FROM operation_records WHERE event_id = 'after-busy'"), 1);
}

// A record at the payload's bound is taken however it was written, and the connection stays open: one a
// byte longer is refused, and the next is still stored.
TEST_F(LaunchFlowTest, ARecordAtThePayloadsBoundIsStored) {
  // Builds a submission whose payload has exactly `bytes` bytes, written either compact or with
  // escapes.
  const auto submit = [](const char* event, std::size_t bytes, bool escaped) {
    return Json{{"do", "submit"}, {"eventId", event}, {"requestId", event}, {"bytes", bytes}, {"escaped", escaped}};
  };
  const auto answer = [](const char* event) {
    return Json{{"do", "wait_for"}, {"match", {{"type", "operation.submit.result"}, {"requestId", event}}}};
  };
  app.play(steps({submit("compact", kMaxPayloadBytes, false), answer("compact"),
                  submit("escaped", kMaxPayloadBytes, true), answer("escaped"),
                  submit("too-long", kMaxPayloadBytes + 1, true), answer("too-long"),
                  submit("after", 1000, false), answer("after"), Json{{"do", "exit"}, {"code", 0}}}));
  const auto record = launch();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->exit_code, 0) << "an answer did not arrive";
  // Both encodings at the bound are stored, the one a byte over is answered but not stored, and
  // the next is stored.
  for (const auto& [event, stored] : {std::pair{"compact", 1}, {"escaped", 1}, {"too-long", 0}, {"after", 1}}) {
    EXPECT_EQ(scalar(*store, fmt::format("SELECT COUNT(*) FROM operation_records WHERE event_id = '{}'", event)), stored)
        << event;
  }
}

TEST_F(LaunchFlowTest, TellsTheApplicationOfSignOutAndOfTheLauncherClosing) {
  app.play(steps({Json{{"do", "wait_for"}, {"match", {{"type", "session.state"}, {"state", "logged_out"}}}},
                  Json{{"do", "wait_for"}, {"match", {{"type", "session.state"}, {"state", "launcher_closing"}}}},
                  Json{{"do", "exit"}, {"code", 0}}}));
  // Signs out once the context has arrived, then reports the launcher closing once the first state
  // message has arrived, which is the order the script waits for them.
  std::thread flags([this] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto wait_until_received = [&](std::string_view type) {
      while (!app.find("received", type).is_object() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    };
    wait_until_received("session.context");
    signed_in = false;
    wait_until_received("session.state");
    closing = true;
  });
  const auto record = launch({10s, 5ms, 10ms, 50ms});
  // Joined before any assertion, so the thread no longer touches the fixture's flags when the test
  // ends.
  flags.join();
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->exit_code, 0);
  EXPECT_EQ(app.find("received", "session.state")["graceSeconds"], 60);
}

}  // namespace
}  // namespace launcher::launch
