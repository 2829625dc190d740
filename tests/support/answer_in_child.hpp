// A step of a test run in a child process within a deadline, for the tables of odd entries: a step that
// blocks (a FIFO opened with nobody at its other end) or reads without end (a link to /dev/zero followed) is
// killed at the deadline, so that such a fault fails its test instead of holding the suite or filling the
// machine's memory.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/odd_files.hpp"
#include "tests/support/waits.hpp"

namespace test_support {

inline constexpr std::string_view kNoAnswer = "no answer";

// What `step` answers, run in a child process that may not pass over file permissions (WithoutDacOverride)
// and, when `as_nobody`, runs as user and group 65534 with no other groups. kNoAnswer when it has not
// answered within `limit` (as this build scales it); "the child failed" when the child could not drop its
// privileges or died. The child's memory is bounded too, where no sanitizer needs its address space.
inline std::string answer_in_child(const std::function<std::string()>& step, bool as_nobody = false,
                                   std::chrono::seconds limit = std::chrono::seconds(10)) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(fds[0]);
#ifndef __SANITIZE_ADDRESS__
    const rlimit memory{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    constexpr uid_t kNobody = 65534;
    if (as_nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                      ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(2);
    }
    std::string answer;
    {
      WithoutDacOverride unprivileged;
      answer = step();
    }
    (void)!::write(fds[1], answer.data(), answer.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd ready{fds[0], POLLIN, 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) == 0) {
      ::kill(child, SIGKILL);
      answer = kNoAnswer;
      break;
    }
    char buffer[512];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n == 0) break;
    if (n > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (answer != kNoAnswer && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) return "the child failed";
  return answer;
}

}  // namespace test_support
