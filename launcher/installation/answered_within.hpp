// For tests of steps that a fault would block for good (a FIFO opened, a device read): the step runs on a
// thread of its own, and one that gives no answer in time ends the test program at once with the failure,
// so that the fault shows as a failing test rather than a suite that hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "tests/support/waits.hpp"

namespace launcher::installation::testing {

// What `step` answers, once it has answered within `limit` (stretched for a slower build). `what` names the
// step in the failure.
template <class Step>
auto answered_within(std::chrono::seconds limit, std::string_view what, Step step) {
  using Answer = decltype(step());
  auto task = std::make_shared<std::packaged_task<Answer()>>(std::move(step));
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(test_support::scaled(limit)) != std::future_status::ready) {
    ADD_FAILURE() << what << " gave no answer within " << test_support::scaled(limit).count() << " s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return answer.get();
}

}  // namespace launcher::installation::testing
