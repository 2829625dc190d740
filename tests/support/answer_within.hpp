// A step that must answer at once, run so that one that blocks (a FIFO opened to wait for its other end)
// fails its test instead of hanging the suite.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>

#include "tests/support/waits.hpp"

namespace test_support {

// Runs `step` on a thread of its own and waits at most `limit` for its answer: the answer, or nullopt when
// it did not come in time. A step that never answers is left behind on its thread until the test program
// ends, so it must own what it uses (capture by value) or use only what outlives the test.
template <class Step>
std::optional<std::invoke_result_t<Step>> answer_within(std::chrono::milliseconds limit, Step step) {
  using Answer = std::invoke_result_t<Step>;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  std::thread([promise, step = std::move(step)]() mutable { promise->set_value(step()); }).detach();
  if (answer.wait_for(scaled(limit)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// What `step` answers, run on a thread of its own, once it has answered within `limit` (stretched for a
// slower build). A step that gives no answer in time fails the test naming `what` and ends the test program
// at once, so a step may use what the caller holds (capture by reference): it is never left running.
template <class Step>
std::invoke_result_t<Step> answered_within(std::chrono::seconds limit, std::string_view what, Step step) {
  auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Step>()>>(std::move(step));
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(scaled(limit)) != std::future_status::ready) {
    ADD_FAILURE() << what << " gave no answer within " << scaled(limit).count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return answer.get();
}

}  // namespace test_support
