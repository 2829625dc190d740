#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Starts `argv` with standard input on /dev/null, standard output on `stdout_fd` (/dev/null when -1) and
// standard error on /dev/null. Every descriptor of this process is close-on-exec, so the child gets only
// these three. Gives the child's id or the spawn error.
std::expected<pid_t, base::Error> spawn(const std::vector<std::string>& argv, int stdout_fd) {
  if (argv.empty()) return base::fail("no program to run");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawn_error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawn_error != 0) return base::fail(argv[0] + ": " + base::errno_text(spawn_error));
  return pid;
}

void wait_for(pid_t pid, int& status) {
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<std::string, base::Error> run_and_capture(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return base::fail("pipe: " + base::errno_text(errno));
  auto pid = spawn(argv, pipe_fds[1]);
  close(pipe_fds[1]);
  if (!pid) {
    close(pipe_fds[0]);
    return std::unexpected(pid.error());
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  wait_for(*pid, status);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return base::fail(argv[0] + " failed");
  return output;
}

std::expected<void, base::Error> spawn_detached(const std::vector<std::string>& argv) {
  auto pid = spawn(argv, -1);
  if (!pid) return std::unexpected(pid.error());
  // Reaped on a thread of its own, so the child leaves no zombie and the caller never waits.
  std::thread([pid = *pid] {
    int status = 0;
    wait_for(pid, status);
  }).detach();
  return {};
}

}  // namespace platform
