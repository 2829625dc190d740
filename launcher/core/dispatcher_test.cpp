#include "launcher/core/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "launcher/core/command_args.hpp"
#include "launcher/services/runtime_state.hpp"

namespace launcher::core {
namespace {

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// Collects answers from any thread, in the order they arrive.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Answer>> list;

  shell::Call call(std::string name, nlohmann::json args) {
    std::string tag = name;
    return shell::Call{std::move(name), std::move(args), "main", shell::Responder([this, tag](bool ok, std::string json) {
                         std::lock_guard lock(mutex);
                         list.push_back({tag, Answer{ok, nlohmann::json::parse(json)}});
                         changed.notify_all();
                       })};
  }
  void wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return list.size() >= count; });
  }
};

TEST(Dispatcher, NamesMatchExactlyOrAreNoCommand) {
  App app;
  Answers answers;
  for (const char* name : {"SET_RUNTIME_AUTH_STATE", "set_runtime_auth_state ", " set_runtime_auth_state",
                           "set_runtime_auth_stat", "", "no_such_command"}) {
    auto call = answers.call(name, {{"authenticated", false}});
    EXPECT_FALSE(dispatch_ui_command(app, call)) << name;
    EXPECT_FALSE(call.responder.answered()) << "an unknown name stays with the bridge";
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
    services::store_runtime_auth_state(true, "before");
    auto call = answers.call("set_runtime_auth_state", c.args);
    ASSERT_TRUE(dispatch_ui_command(app, call));
    ASSERT_FALSE(answers.list.empty());
    EXPECT_FALSE(answers.list.back().second.ok);
    EXPECT_EQ(answers.list.back().second.value, prefix + c.rejection) << c.args;
    EXPECT_EQ(services::runtime_auth_state.token(), "before") << "the body must not run";
  }
}

TEST(Dispatcher, SharedStateKeysFromThePageAreIgnored) {
  App app;
  Answers answers;
  auto call = answers.call("set_runtime_auth_state", {{"authenticated", true},
                                                      {"accessToken", "tok"},
                                                      {"store", 1},
                                                      {"runtime", "x"},
                                                      {"native", nullptr},
                                                      {"runningGames", nlohmann::json::array()}});
  ASSERT_TRUE(dispatch_ui_command(app, call));
  ASSERT_EQ(answers.list.size(), 1u);
  EXPECT_TRUE(answers.list[0].second.ok);
  EXPECT_TRUE(answers.list[0].second.value.is_null());
  EXPECT_EQ(services::runtime_auth_state.token(), "tok");
  EXPECT_TRUE(services::runtime_auth_state.authenticated());
}

struct TestError {
  std::string code, message;
  nlohmann::json to_json() const { return {{"code", code}, {"message", message}}; }
};

std::mutex gate_mutex;
std::condition_variable gate_changed;
bool gate_open = false;

void slow_async(App&, shell::Call& call) {
  std::unique_lock lock(gate_mutex);
  gate_changed.wait(lock, [] { return gate_open; });
  call.responder.resolve("slow");
}
void quick(App&, shell::Call& call) { call.responder.resolve("quick"); }
void fails_ce(App&, shell::Call& call) {
  answer(call.responder, std::expected<nlohmann::json, TestError>(std::unexpected(TestError{"INVALID_ID", "资源标识 无效。"})));
}
void fails_text(App&, shell::Call& call) {
  answer(call.responder, std::expected<nlohmann::json, std::string>(std::unexpected("无法读取设置。")));
}
void forgets(App&, shell::Call&) {}

constexpr std::array kTestTable = {
    CommandSpec{"slow_async", RunOn::kAsync, slow_async},  CommandSpec{"quick", RunOn::kUiThread, quick},
    CommandSpec{"fails_ce", RunOn::kUiThread, fails_ce},    CommandSpec{"fails_text", RunOn::kUiThread, fails_text},
    CommandSpec{"forgets", RunOn::kAsync, forgets},
};

TEST(Dispatcher, AsyncAnswersMayFollowLaterCallsAndEveryCallIsAnsweredOnce) {
  Answers answers;  // outlives the run time, whose threads answer into it
  shell::AsyncRuntime runtime(2, 2);
  App app;
  app.runtime = &runtime;
  for (const char* name : {"slow_async", "quick", "fails_ce", "fails_text", "forgets"}) {
    auto call = answers.call(name, nlohmann::json::object());
    ASSERT_TRUE(dispatch_command(kTestTable, app, call)) << name;
    EXPECT_TRUE(call.responder.answered()) << "the dispatcher took the call: " << name;
  }
  answers.wait_for(4);
  {
    std::lock_guard lock(gate_mutex);
    gate_open = true;
  }
  gate_changed.notify_all();
  answers.wait_for(5);

  std::map<std::string, Answer> by_name;
  for (const auto& [name, answer] : answers.list) by_name[name] = answer;
  EXPECT_EQ(answers.list.back().first, "slow_async");
  EXPECT_EQ(by_name["quick"].value, "quick");
  EXPECT_EQ(by_name["fails_ce"].value, (nlohmann::json{{"code", "INVALID_ID"}, {"message", "资源标识 无效。"}}));
  EXPECT_EQ(by_name["fails_text"].value, "无法读取设置。");
  EXPECT_FALSE(by_name["forgets"].ok);
  EXPECT_EQ(by_name["forgets"].value, shell::kDroppedCallMessage);
  EXPECT_EQ(answers.list.size(), 5u);
}

}  // namespace
}  // namespace launcher::core
