// The start of a child from a prepared plan, for the process layer (process.cpp) alone: which descriptors
// it gets, where it runs, and how its program is made sure of. Every child starts with the default signal
// state, an empty signal mask and no descriptor of this process beyond its three standard ones.
#pragma once

#include <sys/types.h>

#include <expected>
#include <system_error>

namespace platform::detail {

// What one of the child's standard descriptors becomes.
struct StreamPlan {
  enum class Kind { kInherit, kNull, kCopy } kind = Kind::kInherit;
  int source = -1;  // kCopy: the descriptor of this process that the child gets in its place
};

struct ChildPlan {
  StreamPlan streams[3];
  const char* working_folder = nullptr;  // nullptr: this process's
  bool new_session = false;
  char* const* argv = nullptr;  // argv[0] is the program
  char* const* envp = nullptr;
  // -1: argv[0] is looked up in PATH when it holds no "/". Otherwise an open descriptor (3 or above) of the
  // file argv[0] must still name, itself and not through a link, right before the exec.
  int program_file = -1;
};

// Starts the child. The child's process id, or the error that kept it from running its program: the
// system's, or program_replaced() (process.hpp).
std::expected<pid_t, std::error_code> start_child(const ChildPlan& plan);

}  // namespace platform::detail
