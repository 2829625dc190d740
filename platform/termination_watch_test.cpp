#include "platform/termination_watch.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "platform/process.hpp"
#include "tests/support/waits.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Ending {
  std::string told;  // what the child wrote before it ended
  int status = -1;   // its exit status as exit_status_of() gives it; -1 when it had not ended in time
};

// Runs `body` in a child process whose main thread then waits for good, as a held start does, and follows it
// to its end: what it wrote to the descriptor it is given, and its exit status.
Ending run_held(const std::function<void(int tell)>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    body(ends[1]);
    for (;;) ::pause();
  }
  ::close(ends[1]);
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(30s);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{ends[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      ::close(ends[0]);
      return ending;
    }
    char buffer[256];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    ending.told.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ending.status = exit_status_of(status);
  return ending;
}

void tell(int fd, const std::string& text) {
  (void)!::write(fd, text.data(), text.size());
}

TEST(TerminationWatch, ASignalEndsAHeldProcessAfterItsLastWordsWithTheSignalsStatus) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const auto ending = run_held([signal](int fd) {
      const auto watched = watch_termination_signals({
          .answer = [fd](int heard) { tell(fd, "answered " + std::to_string(heard) + "; "); },
          .last_words = [fd](int heard) { tell(fd, "last words " + std::to_string(heard)); },
          .grace = 50ms,
      });
      if (!watched) ::_exit(2);
      ::kill(::getpid(), signal);
      ::kill(::getpid(), SIGTERM);  // a second signal changes nothing
    });
    EXPECT_EQ(ending.status, 128 + signal) << signal;
    EXPECT_EQ(ending.told, "answered " + std::to_string(signal) + "; last words " + std::to_string(signal)) << signal;
  }
}

TEST(TerminationWatch, AnAnswerThatEndsTheProcessEndsItInOrder) {
  const auto ending = run_held([](int fd) {
    const auto watched = watch_termination_signals({
        .answer = [](int) { ::_exit(0); },
        .last_words = [fd](int) { tell(fd, "last words"); },
        .grace = 50ms,
    });
    if (!watched) ::_exit(2);
    ::kill(::getpid(), SIGTERM);
  });
  EXPECT_EQ(ending.status, 0);
  EXPECT_EQ(ending.told, "");
}

// A program started meanwhile gets the default state of the signals: SIGTERM ends it.
TEST(TerminationWatch, ProgramsStartedMeanwhileEndOnTheirSignals) {
  const auto ending = run_held([](int fd) {
    if (!watch_termination_signals({.answer = [](int) {}, .last_words = {}, .grace = 60s})) ::_exit(2);
    if (watch_termination_signals({.answer = [](int) {}, .last_words = {}, .grace = 1s})) ::_exit(3);
    auto child = Process::start({.argv = {"/bin/sh", "-c", "kill -TERM $$; sleep 30"}});
    if (!child) ::_exit(4);
    const auto status = child->wait(test_support::scaled(std::chrono::milliseconds(30s)));
    tell(fd, status && *status ? std::to_string(**status) : "no end");
    ::_exit(0);
  });
  EXPECT_EQ(ending.told, std::to_string(128 + SIGTERM));
  EXPECT_EQ(ending.status, 0);
}

}  // namespace
}  // namespace platform
