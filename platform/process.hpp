// Starting child processes: argument lists only, never a shell, and no inherited descriptors.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

// Runs `argv` (argv[0] is looked up in PATH) with standard input and standard error on /dev/null, waits
// for it, and returns what it wrote to standard output. Fails when it cannot start or exits non-zero.
std::expected<std::string, base::Error> run_and_capture(const std::vector<std::string>& argv);

}  // namespace platform

namespace platform {

// Starts `argv` (argv[0] looked up in PATH) with standard streams on /dev/null and does not wait for it;
// the child is reaped by a detached waiter so it leaves no zombie. Fails when it cannot start.
std::expected<void, base::Error> spawn_detached(const std::vector<std::string>& argv);

}  // namespace platform
