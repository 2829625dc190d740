#include "tests/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <utility>

#include "tests/support/waits.hpp"

extern char** environ;

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    merged[text.substr(0, text.find('='))] = text;
  }
  for (const auto& text : env) merged[text.substr(0, text.find('='))] = text;
  std::vector<char*> envp;
  for (auto& [name, text] : merged) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const int error = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
  if (error != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  close(out_);
  close(err_);
}

std::size_t ChildProcess::drain(int fd, std::string& into, int wait_ms) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, wait_ms) <= 0) return 0;
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) return 0;
  into.append(buffer, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

void ChildProcess::drain_rest(int fd, std::string& into) {
  // Everything an exited child wrote is already in the pipe; others holding it open may keep writing,
  // so stop once nothing more is ready instead of waiting for the end of the pipe.
  while (drain(fd, into, 0) > 0) {
  }
}

std::optional<std::string> ChildProcess::wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  for (;;) {
    for (auto newline = out_buffer_.find('\n'); newline != std::string::npos; newline = out_buffer_.find('\n')) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
    if (output_ended_) {
      // A last line without a line break still counts.
      std::string rest = std::exchange(out_buffer_, {});
      if (!rest.empty() && rest.starts_with(prefix)) return rest.substr(prefix.size());
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    drain(err_, err_buffer_, 0);
    if (!running()) {
      // The child may have written more between the last read and its exit: take all of it first.
      drain_rest(out_, out_buffer_);
      output_ended_ = true;
      continue;
    }
    drain(out_, out_buffer_, 100);
  }
}

bool ChildProcess::running() {
  if (status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    drain(err_, err_buffer_, 50);
  }
  // Collect what is left in the pipes (writers of other processes may keep them open, so do not block).
  drain_rest(err_, err_buffer_);
  drain_rest(out_, out_buffer_);
  return status_;
}

void ChildProcess::terminate() {
  if (running()) kill(pid_, SIGTERM);
}

std::string ChildProcess::stderr_text() {
  drain_rest(err_, err_buffer_);
  return err_buffer_;
}

}  // namespace test_support
