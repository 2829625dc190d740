/*
 * Starts the program from an open file with no input and inherited output, reports its pid through
 * `started` if given, then blocks until it exits. Start and wait errors are returned unchanged.
 */
#include "launcher/installation/process_run.hpp"

#include "platform/process.hpp"

namespace launcher::installation {

std::expected<int, std::error_code> run_to_end(int program, std::vector<std::string> argv,
                                               const std::function<void(pid_t)>& started) {
  platform::ProcessOptions options{.argv = std::move(argv),
                                   .input = platform::ChildStream::kNull,
                                   .output = platform::ChildStream::kInherit,
                                   .error = platform::ChildStream::kInherit,
                                   .program_file = program};
  auto process = platform::Process::start_or_error(options);
  if (!process) return std::unexpected(process.error());
  // The callback runs before the wait, while the child may still be running.
  if (started) started(process->pid());
  auto status = process->wait();
  if (!status) return std::unexpected(status.error());
  return **status;
}

}  // namespace launcher::installation
