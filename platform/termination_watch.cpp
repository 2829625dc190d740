#include "platform/termination_watch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

#include "base/guarded.hpp"
#include "platform/file.hpp"

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> watching{false};
// The write end of the watch's wake-up pipe, for the handler.
std::atomic<int> wake_end{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads it");

extern "C" void on_termination_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // Non-blocking: a pipe full of signals nobody reads any more drops the next one.
  (void)!::write(wake_end.load(std::memory_order_relaxed), &byte, 1);
  errno = saved;
}

void watch(FileDescriptor wake, const TerminationWatch& watch) {
  unsigned char signal = 0;
  for (;;) {
    const ssize_t got = ::read(wake.get(), &signal, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;  // the write end is never closed, so this does not come
  }
  base::run_guarded("the answer to a termination signal", [&] { watch.answer(signal); });
  std::this_thread::sleep_for(watch.grace);
  base::run_guarded("the last words before ending on a termination signal", [&] {
    if (watch.last_words) watch.last_words(signal);
  });
  // Nothing of the held threads' (stdio locks, destructors) may stand in the way of the end.
  ::_exit(128 + signal);
}

}  // namespace

std::expected<void, std::error_code> watch_termination_signals(TerminationWatch watch) {
  if (watching.exchange(true)) return std::unexpected(std::error_code(EALREADY, std::system_category()));
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(last_system_error());
  FileDescriptor read_end(ends[0]);
  // Kept open for the life of the process: the handler may write to it at any moment.
  const int write_end = ends[1];
  if (::fcntl(write_end, F_SETFL, O_NONBLOCK) != 0) {
    const auto error = last_system_error();
    ::close(write_end);
    return std::unexpected(error);
  }
  wake_end.store(write_end);
  try {
    std::thread([wake = std::move(read_end), watch = std::move(watch)]() mutable {
      platform::watch(std::move(wake), watch);
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // A held system call goes on after the handler; the watch ends the process, not an interruption.
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(last_system_error());
  }
  return {};
}

}  // namespace platform
