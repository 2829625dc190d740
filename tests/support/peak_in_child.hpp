// How much memory a step takes at its peak, for the checks that a read stays near its bound whatever size a
// file claims or reaches: measured in a child process, so that what the test program held before (and what
// it freed) neither hides nor inflates the step's own use.
#pragma once

#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/answer_in_child.hpp"

namespace test_support {

struct ChildPeak {
  std::string answer;    // what the step answered, or answer_in_child's word for a child that gave none
  long growth_kib = -1;  // -1 when the child gave no measure
};

namespace detail {
// A "<key> <n> kB" line of /proc/self/status, in KiB; -1 when it is missing.
inline long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  }
  return -1;
}
}  // namespace detail

// What `step` answers, run as answer_in_child runs it (within a deadline, its address space bounded where no
// sanitizer needs it), and how far the child's resident memory rose above what it held just before the step,
// at the step's peak (its high-water mark, reset before the step).
inline ChildPeak peak_in_child(const std::function<std::string()>& step) {
  const std::string told = answer_in_child([&step] {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the high-water mark to what is resident now
    const long before = detail::status_kib("VmRSS:");
    std::string answer = step();
    const long peak = detail::status_kib("VmHWM:");
    return std::to_string(before < 0 || peak < 0 ? -1 : peak - before) + "\n" + answer;
  });
  const auto newline = told.find('\n');
  if (newline == std::string::npos) return {told, -1};
  return {told.substr(newline + 1), std::stol(told.substr(0, newline))};
}

}  // namespace test_support
