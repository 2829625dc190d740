// A child process for end-to-end tests: started with an argument list, its output read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

class ChildProcess {
 public:
  // Starts `argv` with the current environment plus `env` ("NAME=value" entries, which win), standard
  // input on /dev/null and standard output and error on pipes.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
  // Kills the child if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The next line of standard output that starts with `prefix`, without the prefix; nullopt when the
  // output ends (the child has exited and everything it wrote has been read) or the time is up.
  std::optional<std::string> wait_for_line(std::string_view prefix, std::chrono::milliseconds timeout);
  // Waits for the end and returns the exit code (128 + signal for a signalled child); nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void terminate();
  // Everything read from standard error so far (after wait(), all of it).
  std::string stderr_text();

 private:
  std::size_t drain(int fd, std::string& into, int wait_ms);
  void drain_rest(int fd, std::string& into);
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  std::optional<int> status_;
  bool output_ended_ = false;  // the child has exited and its output has been read
};

}  // namespace test_support
