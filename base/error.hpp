// Error values shared by the low-level modules, and the early-return helper for std::expected.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

// A failure described by a message; modules with richer errors define their own types.
struct Error {
  std::string message;
};

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// Text of the calling thread's errno, as strerror gives it.
std::string errno_text(int error_number);

}  // namespace base

// TRY(expr): evaluates an std::expected; on failure returns its error from the enclosing function.
#define LAUNCHER_CONCAT_INNER(a, b) a##b
#define LAUNCHER_CONCAT(a, b) LAUNCHER_CONCAT_INNER(a, b)
#define TRY_IMPL(var, expr)                               \
  auto var = (expr);                                      \
  if (!var) return std::unexpected(std::move(var).error())
#define TRY(expr)                                                   \
  do {                                                              \
    auto try_result_ = (expr);                                      \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (false)
// TRY_ASSIGN(lhs, expr): like TRY, and moves the value into lhs (a declaration or a variable).
#define TRY_ASSIGN(lhs, expr)                               \
  TRY_IMPL(LAUNCHER_CONCAT(try_result_, __LINE__), expr);   \
  lhs = std::move(*LAUNCHER_CONCAT(try_result_, __LINE__))
