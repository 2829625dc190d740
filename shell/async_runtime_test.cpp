/*
 * Checks that AsyncRuntime keeps its promises: blocked blocking tasks do not starve ordinary ones,
 * destruction drains every queued task of both kinds, a task that throws still gets its call
 * rejected without stopping the runtime, and a named lane runs its tasks one at a time in
 * submission order. It also checks that Responder answers once, rejects when dropped, hands its
 * duty over on a move and replaces invalid UTF-8 instead of throwing. Each test keeps the runtime
 * in an inner block, so its destructor has run before the expectations are checked.
 */
#include "shell/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>

#include "shell/call.hpp"

namespace shell {
namespace {

TEST(AsyncRuntime, BlockingPoolGrowsSoBlockedTasksDoNotStarveOthers) {
  std::atomic<int> done = 0;
  {
    // All eight tasks wait on the same latch, so if fewer than eight of them could run at once
    // none would reach `++done` and the test would hang rather than fail.
    AsyncRuntime runtime(2, 8);
    // Eight tasks that only finish together: they can end only if each got a thread of its own.
    std::latch all_started(8);
    for (int i = 0; i < 8; ++i) {
      runtime.spawn_blocking([&] {
        all_started.arrive_and_wait();
        ++done;
      });
    }
    std::latch worker_ran(1);
    // An ordinary task must still run and count down while all eight blocking tasks may be parked
    // on the latch.
    runtime.spawn([&] { worker_ran.count_down(); });
    worker_ran.wait();
  }  // the destructor lets queued work finish
  EXPECT_EQ(done, 8);
}

TEST(AsyncRuntime, QueuedTasksRunBeforeShutdown) {
  std::atomic<int> ran = 0;
  {
    AsyncRuntime runtime(1, 1);
    for (int i = 0; i < 100; ++i) runtime.spawn([&] { ++ran; });
    for (int i = 0; i < 100; ++i) runtime.spawn_blocking([&] { ++ran; });
  }
  EXPECT_EQ(ran, 200);
}

TEST(AsyncRuntime, ATaskThatThrowsRejectsItsCallAndTheRuntimeGoesOn) {
  std::string rejection;
  std::atomic<int> ran = 0;
  {
    AsyncRuntime runtime(1, 1);
    // The lambda owns a Responder it never answers; the test expects that once the throw is caught
    // and the task is gone, that Responder's destructor rejects with kDroppedCallMessage, dumped
    // as a JSON string and therefore in quotes.
    runtime.spawn([responder = Responder([&](bool, std::string json) { rejection = json; })]() mutable {
      throw std::runtime_error("boom");
    });
    runtime.spawn([&] { ++ran; });
  }
  EXPECT_EQ(rejection, std::string("\"") + kDroppedCallMessage + "\"");
  EXPECT_EQ(ran, 1);
}

TEST(AsyncRuntime, ALaneRunsItsTasksOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<bool> overlapped = false;
  std::atomic<int> other_lane = 0;
  {
    AsyncRuntime runtime(2, 8);
    for (int i = 0; i < 50; ++i) {
      runtime.spawn_in_lane("secrets", [&, i] {
        // `running` goes above 1 only when two "secrets" tasks are inside this body at the same
        // time; the yield widens the window so an overlap is more likely to show up.
        if (++running > 1) overlapped = true;
        std::this_thread::yield();
        order.push_back(i);  // only ever one writer at a time
        --running;
      });
      // The tasks of a second lane are interleaved with the first, to show that another lane
      // neither blocks nor reorders "secrets".
      runtime.spawn_in_lane("caches", [&] { ++other_lane; });
    }
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  // Each slot equal to its index means the lane ran its tasks strictly first in, first out.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(other_lane, 50);
}

struct Answer {
  bool ok;
  std::string json;
};

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  std::vector<Answer> answers;
  auto sink = [&](bool ok, std::string json) { answers.push_back({ok, std::move(json)}); };
  {
    Responder responder(sink);
    responder.resolve({{"b", 1}, {"a", 2}});
    // Ignored, because resolve already answered, so this block adds exactly one entry to
    // `answers`.
    responder.reject("late");
    EXPECT_TRUE(responder.answered());
  }
  { Responder dropped(sink); }
  {
    Responder moved_from(sink);
    // The move carries the State across; `moved_from` is left with a null state_, so its
    // destructor sends nothing and this block yields exactly one answer, the total being 3.
    Responder target = std::move(moved_from);
    target.reject(nlohmann::json{{"code", "INVALID_ID"}, {"message", "x"}});
  }
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].json, R"({"b":1,"a":2})") << "members keep the order they were built in";
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].json, std::string("\"") + kDroppedCallMessage + "\"");
  EXPECT_EQ(answers[2].json, R"({"code":"INVALID_ID","message":"x"})");
}

TEST(Responder, InvalidUtf8InAMessageDoesNotThrow) {
  std::string seen;
  Responder responder([&](bool, std::string json) { seen = std::move(json); });
  // 0xFF is not valid UTF-8; the replace handler writes U+FFFD (bytes EF BF BD) in its place
  // rather than throwing.
  responder.reject(std::string("bad \xFF byte"));
  EXPECT_EQ(seen, "\"bad \xEF\xBF\xBD byte\"");
}

}  // namespace
}  // namespace shell
