// Threads with a chosen stack size.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include "base/error.hpp"

namespace platform {

// Runs `body` on a new thread whose stack is `stack_bytes` large and waits for it to end. Fails, without
// running `body`, when the thread cannot be created.
std::expected<void, base::Error> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body);

}  // namespace platform
