// Answers in a real web view: calls that stay pending long, answered, rejected or dropped from worker threads
// tens of seconds later, some after their document was replaced, some after their window was destroyed; and
// large answers that come again and again.
#include "shell/application.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_home.hpp"

namespace shell {
namespace {

constexpr int kCallsPerDocument = 12;

// Longer than WebKit keeps the JavaScript context of an idle message handler: by the answer, every context
// the calls came in has been given up and replaced.
constexpr guint kLateSeconds = 30;

// The first document sends its calls and reloads once they are held; the second sends as many, keeps
// sending a quick call now and then (as the workspace's keep-alive does, so WebKit makes new contexts while
// the calls wait), and reports what its calls ended with. After a "close" query the window is destroyed.
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const b = window.__LAUNCHER__;
const calls = () => Array.from({ length: 12 }, (_, i) =>
  b.invoke("late", { i }).then((value) => ({ value }), (error) => ({ error })));
if (location.hash === "#close") {
  calls();
  b.invoke("close");
} else if (!sessionStorage.getItem("reloaded")) {
  sessionStorage.setItem("reloaded", "1");
  calls();
  b.invoke("held").then(() => location.reload());
} else {
  setInterval(() => b.invoke("ping"), 11000);
  Promise.all(calls()).then((answers) => b.invoke("done", { answers }));
}
</script></body></html>)";

AppOptions page_options(const test_support::TempHome& home, std::string path, std::string page = kPage) {
  AppOptions spec;
  spec.identifier = "shell-test";
  spec.web_data_dir = home.home() / "web";
  spec.ephemeral_web_data = true;
  spec.main_window = WindowOptions{.title = "Test", .path = std::move(path), .width = 360, .height = 480};
  spec.pages = [page = std::move(page)](std::string_view) {
    return HttpResponse{200, "text/html; charset=utf-8", {}, page};
  };
  return spec;
}

// Runs `task` on the UI thread after `seconds`.
void after(guint seconds, std::function<void()> task) {
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct HeldCall {
  Responder responder;
  int i;
};

// Answers call `i` the way its number says: resolved, rejected, or dropped without an answer. The worker
// keeps the call a moment after answering, as a command's task does while it ends, so that the UI thread
// is often done with the answer before the worker lets go.
void answer_late(HeldCall call) {
  if (call.i % 3 == 0) call.responder.resolve(call.i);
  if (call.i % 3 == 1) call.responder.reject({{"code", "LATE"}, {"message", std::to_string(call.i)}});
  std::this_thread::sleep_for(std::chrono::milliseconds(call.i % 4 * 10));
}

nlohmann::json expected_answer(int i) {
  if (i % 3 == 0) return {{"value", i}};
  if (i % 3 == 1) return {{"error", {{"code", "LATE"}, {"message", std::to_string(i)}}}};
  return {{"error", kDroppedCallMessage}};
}

TEST(IpcBridge, CallsAnsweredLateFromWorkersReachOnlyTheirOwnDocument) {
  test_support::TempHome home;
  Application app;
  std::vector<HeldCall> held;
  nlohmann::json answers;

  app.set_command_handler([&](Call& call) {
    if (call.name == "late") {
      held.push_back({std::move(call.responder), call.args.value("i", -1)});
      if (held.size() < 2 * kCallsPerDocument) return true;
      // Both documents' calls are in; the first document's are answered after it went away.
      after(kLateSeconds, [&] {
        for (auto& late : held) {
          app.runtime().spawn([late = std::move(late)]() mutable { answer_late(std::move(late)); });
        }
        held.clear();
      });
    } else if (call.name == "held" || call.name == "ping") {
      call.responder.resolve(nullptr);
    } else if (call.name == "done") {
      answers = call.args["answers"];
      call.responder.resolve(nullptr);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    after(kLateSeconds + 60, [&self] { self.exit(2); });
    return {};
  });
  ASSERT_EQ(app.run(page_options(home, "/index.html")), 0) << "timed out or no display";

  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCallsPerDocument)) << answers;
  for (int i = 0; i < kCallsPerDocument; ++i) EXPECT_EQ(answers[i], expected_answer(i)) << i;
}

TEST(IpcBridge, CallsAnsweredAfterTheirWindowWasDestroyedAreDropped) {
  test_support::TempHome home;
  Application app;
  std::vector<HeldCall> held;
  app.set_command_handler([&](Call& call) {
    if (call.name == "late") {
      held.push_back({std::move(call.responder), call.args.value("i", -1)});
    } else if (call.name == "close") {
      call.responder.resolve(nullptr);
      (void)app.destroy_window("main");
    } else {
      return false;
    }
    return true;
  });
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    after(60, [&self] { self.exit(2); });
    return {};
  });
  ASSERT_EQ(app.run(page_options(home, "/index.html#close")), 0) << "timed out or no display";
  ASSERT_EQ(held.size(), static_cast<std::size_t>(kCallsPerDocument));

  std::atomic<int> answered = 0;
  for (auto& late : held) {
    app.runtime().spawn([late = std::move(late), &answered]() mutable {
      answer_late(std::move(late));
      ++answered;
    });
  }
  held.clear();
  while (answered.load() < kCallsPerDocument) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // What the workers handed to the UI thread runs there now, with the view gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Rounds of calls whose answers are large texts, the same ones in every round: enough answer text that
// JavaScript's garbage collector runs between rounds, so that a text comes again after an earlier answer of
// it was collected. The page reports the calls whose answers were not what was sent.
constexpr int kRounds = 8;
constexpr int kCallsPerRound = 16;
constexpr std::size_t kAnswerBytes = 256 * 1024;

std::string repeated_answers_page() {
  return fmt::format(R"(<!doctype html><html><body><script>
const b = window.__LAUNCHER__;
(async () => {{
  const wrong = [];
  for (let round = 0; round < {0}; ++round) {{
    const answers = await Promise.all(Array.from({{ length: {1} }}, (_, i) => b.invoke("text", {{ i }})));
    answers.forEach((text, i) => {{
      const letter = String.fromCharCode(97 + i);
      if (text.length !== {2} || text[0] !== letter || text[{2} - 1] !== letter) wrong.push(round * {1} + i);
    }});
  }}
  b.invoke("done", {{ wrong }});
}})();
</script></body></html>)",
                     kRounds, kCallsPerRound, kAnswerBytes);
}

TEST(IpcBridge, LargeAnswersRepeatedAcrossGarbageCollectionsArriveWhole) {
  test_support::TempHome home;
  Application app;
  nlohmann::json wrong;
  int answered = 0;
  app.set_command_handler([&](Call& call) {
    if (call.name == "text") {
      call.responder.resolve(std::string(kAnswerBytes, static_cast<char>('a' + call.args.value("i", 0))));
      ++answered;
    } else if (call.name == "done") {
      wrong = call.args["wrong"];
      call.responder.resolve(nullptr);
      app.exit(0);
    } else {
      return false;
    }
    return true;
  });
  app.set_setup_hook([&](Application& self) -> std::expected<void, std::string> {
    after(120, [&self] { self.exit(2); });
    return {};
  });
  ASSERT_EQ(app.run(page_options(home, "/index.html", repeated_answers_page())), 0) << "timed out or no display";
  EXPECT_EQ(answered, kRounds * kCallsPerRound);
  EXPECT_EQ(wrong, nlohmann::json::array());
}

}  // namespace
}  // namespace shell
