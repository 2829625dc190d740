/*
 * Tests the dispatcher: exact name matching, argument errors in the bridge's wording, ignored
 * shared-state keys, answer order and single answers under a run time, thread placement per row,
 * the run classes and rejection kinds of the launcher's own table, and inline running without a
 * run time. Answers records responder callbacks under a mutex, so a test can wait for a number of
 * answers coming from worker threads. kTestTable pairs small handlers with each run class,
 * rejection kind and lane.
 */
#include "launcher/core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/services/runtime_state.hpp"

namespace launcher::core {
namespace {

// ok is false for a rejection; value is the parsed JSON, and text is the raw JSON used to check
// member order.
struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string text;  // as sent, with its members in their order
};

// Collects answers from any thread, in the order they arrive.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Answer>> list;

  // Each call is addressed from the "main" window, and its responder records the command name with
  // the answer.
  shell::Call call(std::string name, nlohmann::json args) {
    std::string tag = name;
    // The callback captures this, so the Answers object must outlive every thread that can still
    // answer.
    return shell::Call{{std::move(name), std::move(args), "main"}, shell::Responder([this, tag](bool ok, std::string json) {
                         std::lock_guard lock(mutex);
                         list.push_back({tag, Answer{ok, nlohmann::json::parse(json), json}});
                         changed.notify_all();
                       })};
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    // Blocks until at least `count` answers have arrived, in whatever order.
    changed.wait(lock, [&] { return list.size() >= count; });
  }
};

TEST(Dispatcher, NamesMatchExactlyOrAreNoCommand) {
  App app;
  Answers answers;
  // Upper case, a space before or after, a prefix, the empty name and an unknown name all fail to
  // match.
  for (const char* name : {"SET_RUNTIME_AUTH_STATE", "set_runtime_auth_state ", " set_runtime_auth_state",
                           "set_runtime_auth_stat", "", "no_such_command"}) {
    auto call = answers.call(name, {{"authenticated", false}});
    EXPECT_FALSE(dispatch_ui_command(app, call)) << name;
    EXPECT_FALSE(call.responder.answered()) << "an unknown name stays with the bridge";
    // The test answers the untaken call itself, as the bridge would.
    call.responder.reject("taken back");
  }
}

TEST(Dispatcher, ArgumentProblemsRejectWithTheBridgeText) {
  App app;
  Answers answers;
  struct Case {
    nlohmann::json args;
    std::string rejection;
  };
  const std::string prefix = "invalid args `";
  for (const auto& c : std::vector<Case>{
           {nlohmann::json::object(), "authenticated` for command `set_runtime_auth_state`: missing required value"},
           {{{"authenticated", nullptr}}, "authenticated` for command `set_runtime_auth_state`: missing required value"},
           {{{"authenticated", "true"}},
            "authenticated` for command `set_runtime_auth_state`: invalid type: a string, expected a boolean"},
           {{{"authenticated", true}, {"accessToken", 5}},
            "accessToken` for command `set_runtime_auth_state`: invalid type: an integer, expected a string"},
       }) {
    // The token is set to "before" each round, so a run of the command body would show up as a
    // changed token.
    services::store_runtime_auth_state(true, "before");
    auto call = answers.call("set_runtime_auth_state", c.args);
    ASSERT_TRUE(dispatch_ui_command(app, call));
    ASSERT_FALSE(answers.list.empty());
    EXPECT_FALSE(answers.list.back().second.ok);
    // Each rejection names the argument and the command, then the reason. A null value counts as
    // missing.
    EXPECT_EQ(answers.list.back().second.value, prefix + c.rejection) << c.args;
    EXPECT_EQ(services::runtime_auth_state.token(), "before") << "the body must not run";
  }
}

TEST(Dispatcher, SharedStateKeysFromThePageAreIgnored) {
  App app;
  Answers answers;
  // The keys store, runtime, native and runningGames are not arguments of the command and must not
  // reach it.
  auto call = answers.call("set_runtime_auth_state", {{"authenticated", true},
                                                      {"accessToken", "tok"},
                                                      {"store", 1},
                                                      {"runtime", "x"},
                                                      {"native", nullptr},
                                                      {"runningGames", nlohmann::json::array()}});
  ASSERT_TRUE(dispatch_ui_command(app, call));
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].second.ok);
  // set_runtime_auth_state has no value, so it resolves with null.
  EXPECT_TRUE(answers.list[0].second.value.is_null());
  EXPECT_EQ(services::runtime_auth_state.token(), "tok");
  EXPECT_TRUE(services::runtime_auth_state.authenticated());
}

// The gate keeps slow_async blocked until the test opens it, which forces its answer to come last.
std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_open = false;

CommandResult slow_async(App&, shell::CallRequest&) {
  std::unique_lock lock(gate_mutex);
  gate_changed.wait(lock, [] { return gate_open; });
  return "slow";
}
CommandResult quick(App&, shell::CallRequest&) { return "quick"; }
CommandResult fails_ce(App&, shell::CallRequest&) {
  return std::unexpected(services::error_invalid_id("资源标识 无效。"));
}
CommandResult fails_text(App&, shell::CallRequest&) { return std::unexpected("无法读取设置。"); }
// ordered_json keeps insertion order, which the test checks against the raw text, nested object
// included.
CommandResult ordered(App&, shell::CallRequest&) {
  return nlohmann::ordered_json{{"systemDrive", 1}, {"storageDrive", 2}, {"a", {{"z", 0}, {"b", 1}}}};
}
CommandResult throws(App&, shell::CallRequest&) { throw std::runtime_error("lost"); }
CommandResult uses_try(App&, shell::CallRequest& call) {
  // TRY_ASSIGN and TRY return early from the handler on failure. Here TRY always fails, so the
  // answer is a LOCAL_OPERATION_FAILED error carrying the "text" argument.
  TRY_ASSIGN(const std::string text, CommandArgs(call).required<std::string>("text"));
  using Failing = std::expected<void, services::CommandError>;
  TRY(Failing(std::unexpected(services::error_local_operation_failed(text))));
  return nullptr;
}
std::mutex threads_mutex;
std::map<std::string, std::thread::id> threads_seen;
CommandResult records_thread(App&, shell::CallRequest& call) {
  std::lock_guard lock(threads_mutex);
  // Records the thread each command ran on, keyed by command name.
  threads_seen[call.name] = std::this_thread::get_id();
  return nullptr;
}

// "ordered" and "in_lane" share the lane "lane"; "throws_text" names its own abnormal-end message,
// and the other rows keep kCommandFailedMessage.
constexpr std::array kTestTable = {
    CommandEntry{"slow_async", RunClass::kAsync, slow_async},
    CommandEntry{"quick", RunClass::kUiThread, quick},
    CommandEntry{"fails_ce", RunClass::kUiThread, fails_ce, Reject::kCommandError},
    CommandEntry{"fails_text", RunClass::kBlocking, fails_text},
    CommandEntry{"ordered", RunClass::kBlocking, ordered, Reject::kText, kCommandFailedMessage, "lane"},
    CommandEntry{"throws_text", RunClass::kBlocking, throws, Reject::kText, "无法等待日志导出。"},
    CommandEntry{"throws_ce", RunClass::kAsync, throws, Reject::kCommandError},
    CommandEntry{"throws_ui", RunClass::kUiThread, throws},
    CommandEntry{"uses_try", RunClass::kUiThread, uses_try, Reject::kCommandError},
    CommandEntry{"on_ui", RunClass::kUiThread, records_thread},
    CommandEntry{"on_worker", RunClass::kAsync, records_thread},
    CommandEntry{"on_pool", RunClass::kBlocking, records_thread},
    CommandEntry{"in_lane", RunClass::kBlocking, records_thread, Reject::kText, kCommandFailedMessage, "lane"},
};

TEST(Dispatcher, AsyncAnswersMayFollowLaterCallsAndEveryCallIsAnsweredOnce) {
  Answers answers;  // outlives the run time, whose threads answer into it
  shell::AsyncRuntime runtime(2, 2);
  App app;
  app.runtime = &runtime;
  const std::vector<std::string> names = {"slow_async", "quick",    "fails_ce", "fails_text", "ordered",
                                          "throws_text", "throws_ce", "throws_ui", "uses_try"};
  for (const auto& name : names) {
    auto call = answers.call(name, {{"text", "参数"}});
    ASSERT_TRUE(dispatch_command(kTestTable, app, call)) << name;
    // Even a call handed to a task reports answered on the caller's side once the dispatcher has
    // taken it.
    EXPECT_TRUE(call.responder.answered()) << "the dispatcher took the call: " << name;
  }
  // Eight of the nine calls can answer while slow_async waits, so the gate opens only after those
  // eight answers.
  answers.wait_for(names.size() - 1);
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  answers.wait_for(names.size());

  std::map<std::string, Answer> by_name;
  for (const auto& [name, answer] : answers.list) by_name[name] = answer;
  // slow_async answers last even though it was dispatched first.
  EXPECT_EQ(answers.list.back().first, "slow_async");
  EXPECT_EQ(by_name["quick"].value, "quick");
  EXPECT_EQ(by_name["fails_ce"].value, (nlohmann::json{{"code", "INVALID_ID"}, {"message", "资源标识 无效。"}}));
  EXPECT_EQ(by_name["fails_text"].value, "无法读取设置。");
  EXPECT_EQ(by_name["ordered"].text, R"({"systemDrive":1,"storageDrive":2,"a":{"z":0,"b":1}})");
  // An exception ends only its own call, with the command's message for an abnormal end.
  EXPECT_EQ(by_name["throws_text"].value, "无法等待日志导出。");
  EXPECT_EQ(by_name["throws_ce"].value,
            (nlohmann::json{{"code", "LOCAL_OPERATION_FAILED"}, {"message", kCommandFailedMessage}}));
  EXPECT_EQ(by_name["throws_ui"].value, kCommandFailedMessage);
  // The TRY-propagated error keeps its code and carries the argument "参数" as its message.
  EXPECT_EQ(by_name["uses_try"].value, (nlohmann::json{{"code", "LOCAL_OPERATION_FAILED"}, {"message", "参数"}}));
  // Only quick, ordered and slow_async resolve; every other call rejects.
  for (const auto& name : names) EXPECT_EQ(by_name[name].ok, name == "quick" || name == "ordered" || name == "slow_async") << name;
  EXPECT_EQ(answers.list.size(), names.size());
}

TEST(Dispatcher, EachCommandRunsWhereItsRowSays) {
  Answers answers;
  shell::AsyncRuntime runtime(2, 2);
  App app;
  app.runtime = &runtime;
  for (const char* name : {"on_ui", "on_worker", "on_pool", "in_lane"}) {
    auto call = answers.call(name, nlohmann::json::object());
    ASSERT_TRUE(dispatch_command(kTestTable, app, call));
  }
  answers.wait_for(4);
  std::lock_guard lock(threads_mutex);
  // A UI-thread row runs on the calling thread itself.
  EXPECT_EQ(threads_seen["on_ui"], std::this_thread::get_id());
  const std::set<std::thread::id> others = {threads_seen["on_worker"], threads_seen["on_pool"], threads_seen["in_lane"],
                                            std::this_thread::get_id()};
  // Each of the other three ids must differ from the others and from the test thread.
  EXPECT_EQ(others.size(), 4u) << "worker, pool and lane are threads of their own";
}

// The UI thread never waits on a whole-file hash, a folder walk, the free space of a mount, D-Bus, a
// dialog or the system's opener; and the commands that report CommandError do so also when they end abnormally.
TEST(Dispatcher, LauncherCommandsThatBlockRunOffTheUiThread) {
  std::map<std::string_view, const CommandEntry*> rows;
  for (const auto& command : launcher_commands()) rows[command.name] = &command;
  // Each of these launcher commands must exist and be in the blocking class.
  for (auto name : {"get_cached_resource_token", "open_cached_manual", "get_cache_stats", "clear_cache_categories",
                    "get_disk_storage_info", "get_system_drives", "get_installed_applications_storage",
                    "select_settings_directory", "ensure_install_directory", "export_redacted_logs",
                    "reveal_exported_log", "save_refresh_token", "read_refresh_token", "delete_refresh_token",
                    "get_device_public_key", "sign_device_proof", "open_download_directory",
                    "open_local_directory", "open_in_external_browser", "open_official_link"}) {
    ASSERT_TRUE(rows.contains(name)) << name;
    EXPECT_EQ(rows[name]->run, RunClass::kBlocking) << name;
  }
  for (const auto& [name, row] : rows) {
    // CommandError rejections belong to every name ending in "_download" plus the listed names;
    // every other launcher command rejects with text.
    const bool command_error = name.ends_with("_download") || name == "delete_downloaded_package" ||
                               name == "get_cached_resource_token" || name == "open_cached_manual" ||
                               name == "launch_installed_game" || name == "get_local_resource_snapshot" ||
                               name == "get_launch_runtime_summary" || name == "get_operation_records" ||
                               name == "install_downloaded_package" || name == "uninstall_installed_game" ||
                               name == "apply_installed_update" || name == "rollback_installed_update";
    EXPECT_EQ(row->reject, command_error ? Reject::kCommandError : Reject::kText) << name;
  }
}

TEST(Dispatcher, WithoutARunTimeEveryCommandAnswersBeforeTheDispatcherReturns) {
  Answers answers;
  App app;
  // Without a run time, async, blocking, lane and throwing rows all run inline, so all four are
  // answered before the loop ends.
  for (const char* name : {"on_worker", "on_pool", "in_lane", "throws_text"}) {
    auto call = answers.call(name, nlohmann::json::object());
    ASSERT_TRUE(dispatch_command(kTestTable, app, call));
    EXPECT_TRUE(call.responder.answered()) << name;
  }
  EXPECT_EQ(answers.list.size(), 4u);
}

}  // namespace
}  // namespace launcher::core
