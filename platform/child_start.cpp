#include "platform/child_start.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include "platform/file.hpp"
#include "platform/process.hpp"

namespace platform {
namespace {

class ProcessCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "process"; }
  std::string message(int) const override { return "the program's path no longer names the file that was checked"; }
};

std::unexpected<std::error_code> system_error(int error) {
  return std::unexpected(std::error_code(error, std::system_category()));
}

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

using Kind = detail::StreamPlan::Kind;

int null_flags(int target) {
  return target == 0 ? O_RDONLY : O_WRONLY;
}

std::expected<pid_t, std::error_code> spawn(const detail::ChildPlan& plan) {
  SpawnSetup setup;
  for (int target = 0; target < 3; ++target) {
    const auto& stream = plan.streams[target];
    if (stream.kind == Kind::kNull) {
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", null_flags(target), 0);
    } else if (stream.kind == Kind::kCopy) {
      // dup2 clears close-on-exec on the copy, so only the standard descriptor reaches the child.
      posix_spawn_file_actions_adddup2(&setup.actions, stream.source, target);
    }
  }
  if (plan.working_folder != nullptr) posix_spawn_file_actions_addchdir_np(&setup.actions, plan.working_folder);
  // A descriptor someone opened without close-on-exec must not reach the child either.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The default signal state: SIGPIPE (ignored here) and every other signal as a fresh program expects.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (plan.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&setup.attributes, flags);
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, plan.argv[0], &setup.actions, &setup.attributes, plan.argv, plan.envp);
      error != 0) {
    return system_error(error);
  }
  return pid;
}

// What a child that cannot run its program tells its parent before it ends: errno, or 0 when the program's
// path names another file than the one checked.
[[noreturn]] void fail_in_child(int report, int error) noexcept {
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// Closes descriptors first to last, in the child.
void close_in_child(unsigned first, unsigned last) noexcept {
  if (first > last || ::close_range(first, last, 0) == 0) return;
  // Kernels before 5.9 have no close_range.
  rlimit limit{};
  const unsigned end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<unsigned>(std::min<rlim_t>(limit.rlim_cur - 1, last))
                           : std::min(last, 65535U);
  for (unsigned fd = first; fd <= end; ++fd) (void)::close(static_cast<int>(fd));
}

// The child of a checked start, between its fork and its exec. The parent may have had other threads, so
// this calls only functions that are safe after a fork (no allocation, no lock) and never returns.
[[noreturn]] void run_checked_child(const detail::ChildPlan& plan, const struct stat& program, int report) noexcept {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) (void)::sigaction(signal, &fallback, nullptr);
  }
  if (plan.new_session && ::setsid() < 0) fail_in_child(report, errno);
  for (int target = 0; target < 3; ++target) {
    const auto& stream = plan.streams[target];
    if (stream.kind == Kind::kInherit) continue;
    const int source = stream.kind == Kind::kNull ? ::open("/dev/null", null_flags(target)) : stream.source;
    if (source < 0) fail_in_child(report, errno);
    const int done = source == target ? ::fcntl(target, F_SETFD, 0) : ::dup2(source, target);
    if (done < 0) fail_in_child(report, errno);
  }
  if (plan.working_folder != nullptr && ::chdir(plan.working_folder) != 0) fail_in_child(report, errno);
  // The report pipe closes itself at the exec; the program's descriptor is not needed for the check.
  close_in_child(3, static_cast<unsigned>(report) - 1);
  close_in_child(static_cast<unsigned>(report) + 1, ~0U);
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Last before the exec: the path itself (a link there would be followed by the exec) names the file
  // that was checked.
  struct stat named {};
  if (::lstat(plan.argv[0], &named) != 0) fail_in_child(report, errno == ENOENT || errno == ENOTDIR ? 0 : errno);
  if (named.st_dev != program.st_dev || named.st_ino != program.st_ino) fail_in_child(report, 0);
  ::execve(plan.argv[0], plan.argv, plan.envp);
  fail_in_child(report, errno);
}

// posix_spawn has no step between the child's set-up and its exec, which is where the path must be checked,
// so this start forks (a copy of the page tables, once per program started by this path).
std::expected<pid_t, std::error_code> spawn_checked(const detail::ChildPlan& plan) {
  struct stat program {};
  if (::fstat(plan.program_file, &program) != 0) return system_error(errno);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return system_error(errno);
  FileDescriptor report_read(ends[0]), report_write(ends[1]);
  // Above the standard descriptors, which the child replaces before it may report.
  if (report_write.get() < 3) {
    const int moved = ::fcntl(report_write.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return system_error(errno);
    report_write.reset(moved);
  }
  // No handler of this process may run in the child before the child has set every signal to its default.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) run_checked_child(plan, program, report_write.get());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return system_error(fork_error);
  report_write.reset();
  int failure = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // Nothing to read: the exec closed the pipe, and the program runs.
  if (got != static_cast<ssize_t>(sizeof failure)) return pid;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure == 0) return std::unexpected(program_replaced());
  return system_error(failure);
}

}  // namespace

std::error_code program_replaced() {
  static const ProcessCategory category;
  return {1, category};
}

namespace detail {

std::expected<pid_t, std::error_code> start_child(const ChildPlan& plan) {
  return plan.program_file >= 0 ? spawn_checked(plan) : spawn(plan);
}

}  // namespace detail
}  // namespace platform
