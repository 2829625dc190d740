// The body of a thread the program starts: an exception that escapes it ends only that thread's task.
#pragma once

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

namespace base {

// Runs `body`. An exception that escapes it is reported on standard error under `task`, and `ended` (the
// task's own failure path) runs in its place; the process goes on. Never throws.
template <class Body, class Ended>
void run_guarded(std::string_view task, Body&& body, Ended&& ended) noexcept {
  try {
    body();
    return;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%.*s failed: %s\n", static_cast<int>(task.size()), task.data(), error.what());
  } catch (...) {
    std::fprintf(stderr, "%.*s failed\n", static_cast<int>(task.size()), task.data());
  }
  try {
    ended();
  } catch (...) {
    std::fprintf(stderr, "%.*s could not report its failure\n", static_cast<int>(task.size()), task.data());
  }
}

// run_guarded() for a task whose failure needs no step of its own.
template <class Body>
void run_guarded(std::string_view task, Body&& body) noexcept {
  run_guarded(task, std::forward<Body>(body), [] {});
}

}  // namespace base
