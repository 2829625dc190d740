// The termination signals (SIGTERM, SIGINT, SIGHUP) of a program whose main thread may be held (waiting
// in a library, or on a file that blocks whoever opens it): a thread of their own hears them, so that one
// always ends the program, in order when the program answers it and at the end of a grace time when not.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <system_error>

namespace platform {

struct TerminationWatch {
  // Runs on the watch's thread at the first of the signals, with its number: hands it to the program's own
  // end (its main loop), which may be held.
  std::function<void(int signal)> answer;
  // Runs on the watch's thread when the process still runs `grace` after that signal, right before the
  // watch ends it: its last words (a log line).
  std::function<void(int signal)> last_words;
  std::chrono::milliseconds grace{5000};
};

// Catches the three signals in this process with a handler that only wakes the watch's thread (nothing is
// blocked, no other handler or mask changes, so a program started afterwards gets the default state of
// each at its exec), and starts that thread. From then on the first signal goes to `answer`; when the
// process has not ended `grace` later, `last_words` runs and the process ends with _exit(128 + signal),
// the status a death by that signal gives. Later signals change nothing. Once per process; a later call
// fails with EALREADY. Fails with the system's error when the thread or its wake-up cannot be made.
std::expected<void, std::error_code> watch_termination_signals(TerminationWatch watch);

}  // namespace platform
