// Running an installer or an uninstaller to its end.
#pragma once

#include <sys/types.h>

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace launcher::installation {

// Starts the open program file `program` with `argv` (argv[0] names it), the launcher's environment and
// working folder, standard input on /dev/null and the other two streams shared with the launcher, tells
// `started` (when given) its process id, and waits for it without a time limit. Its exit status: the exit
// code, or 128 + N after a death by signal N, so a killed program never counts as a success. Fails with the
// system error when it cannot be started or waited for.
std::expected<int, std::error_code> run_to_end(int program, std::vector<std::string> argv,
                                               const std::function<void(pid_t)>& started = {});

}  // namespace launcher::installation
