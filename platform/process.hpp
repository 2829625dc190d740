// Child processes: started from an argument list (never a shell string) with the default signal state and
// no descriptor of this process beyond the three standard ones, waited for with a time-out, killed through
// a pidfd so that a reused process id is never hit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace platform {

// Where a child's standard stream goes: /dev/null, the same place as this process's, or a pipe that this
// process reads (or, for standard input, writes).
enum class ChildStream { kNull, kInherit, kPipe };

struct ProcessOptions {
  std::vector<std::string> argv{};  // argv[0] is a path, or a name looked up in PATH
  // "NAME=value" entries that make up the child's whole environment; nullopt gives it this process's.
  std::optional<std::vector<std::string>> environment{};
  std::filesystem::path working_folder{};  // empty: this process's
  ChildStream input = ChildStream::kNull;
  ChildStream output = ChildStream::kNull;
  ChildStream error = ChildStream::kNull;
  // An open descriptor (3 or above) of the file that argv[0] names, as it was checked. argv[0] is started by
  // that path, so the program sees its own path (argv[0], /proc/self/exe, a script's "$0") and its own
  // process name, but only when, in the child right before the exec, the path itself (a link there is not
  // followed) still names this very file, by device and inode; otherwise the start fails with
  // program_replaced(). The child does not keep the descriptor. -1: argv[0] is the program, looked up in
  // PATH when it holds no "/".
  int program_file = -1;
  // The child leads a session (and process group) of its own, so the end of this process's terminal or
  // session does not end it.
  bool new_session = false;
};

// The error of a start refused because argv[0] no longer named its program_file when the exec came.
std::error_code program_replaced();

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// The exit status as this system reports it to callers: the exit code, or 128 + N for a death by signal N.
int exit_status_of(int wait_status);

// A started child. Dropping it without a status leaves the child running and reaps it on a thread of its
// own once it ends, so no child is ever left as a zombie.
class Process {
 public:
  // Starts the child. Fails when it cannot be started (no such program, no permission).
  static std::expected<Process, base::Error> start(const ProcessOptions& options);
  // As start(), failing with the system error instead (EACCES for a program file on a noexec mount or
  // without an execute right, ENOEXEC for a file that is no program), or program_replaced().
  static std::expected<Process, std::error_code> start_or_error(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t pid() const { return pid_; }
  // A pidfd of the child (readable once it has ended); -1 where the kernel offers none.
  int pidfd() const { return pidfd_.get(); }
  // This process's ends of the pipes asked for; empty otherwise. Closing the input ends the child's input.
  FileDescriptor& input() { return input_; }
  FileDescriptor& output() { return output_; }
  FileDescriptor& error() { return error_; }

  // Waits until the child ends or `timeout` has passed (none: as long as it takes). The exit status (see
  // exit_status_of), or nullopt when the time ran out; the system error when the child cannot be waited for
  // (ECHILD: it was reaped elsewhere, as when SIGCHLD is ignored), so its status is unknown. Once known, the
  // status or that error is given again on every call.
  std::expected<std::optional<int>, std::error_code> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  // Sends `signal` to the child unless it has already been waited for. False when it could not be sent.
  bool kill(int signal = SIGKILL);
  // Waits up to `timeout` until the child has ended, without waiting it for: until wait() takes its status,
  // its id (and that of the group it leads) names no other process. True once it has ended; the system
  // error when it cannot be waited for, as wait() then gives it.
  std::expected<bool, std::error_code> ended_within(std::chrono::milliseconds timeout);
  // Sends `signal` to every process of the group the child leads (one started with new_session), the
  // child included, also once the child itself has ended; never after it has been waited for, when the
  // group's id may name another group. False when it could not be sent.
  bool kill_group(int signal = SIGKILL);

 private:
  Process(pid_t pid, FileDescriptor pidfd, bool leads_group)
      : pid_(pid), pidfd_(std::move(pidfd)), leads_group_(leads_group) {}
  // Returns once the child may have ended, or after `most_ms` at the latest.
  void pause_until_end(int most_ms) const;
  // start(); on failure also sets `error`.
  static std::expected<Process, base::Error> spawn(const ProcessOptions& options, std::error_code& error);
  pid_t pid_ = -1;
  FileDescriptor pidfd_;
  bool leads_group_ = false;
  FileDescriptor input_, output_, error_;
  std::optional<int> status_;
  std::error_code lost_;  // the wait failed: the child is no longer ours to wait for or signal
};

// What a child wrote to its standard output and standard error, each kept on its own, and how it ended.
struct CapturedRun {
  int exit_status = 0;  // see exit_status_of
  std::string output;
  std::string error;
};

// Runs `options` (its streams are taken as: input /dev/null, output and error captured) to its end, reading
// both pipes as they fill. With a `timeout`, a child still running then is killed and the run fails.
std::expected<CapturedRun, base::Error> run_captured(ProcessOptions options,
                                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Runs `argv` with standard input and standard error on /dev/null, waits for it, and returns what it wrote
// to standard output. Fails when it cannot start or exits non-zero.
std::expected<std::string, base::Error> run_and_capture(const std::vector<std::string>& argv);

// A process told apart from any other that later gets its id: the id, its start in clock ticks after boot
// (the 22nd field of /proc/<pid>/stat) and the boot it runs in (/proc/sys/kernel/random/boot_id).
struct ProcessIdentity {
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
  bool operator==(const ProcessIdentity&) const = default;
};

// A moment of this boot on the clock that process starts are told by: the boot and the ticks since it.
struct BootInstant {
  std::string boot_id;
  std::uint64_t ticks = 0;
};

// The identity of the process `pid`, running or ended but not yet reaped; nothing when there is none.
std::optional<ProcessIdentity> process_identity(pid_t pid);

// Now; nothing where the system does not tell it.
std::optional<BootInstant> boot_instant_now();

// The processes of this user that were started with exactly `argv` no earlier than `since`, in its boot. A
// "#!" script started so runs as its interpreter, whose command line is the interpreter, at most one
// argument from the script's "#!" line, then `argv`: that form counts too.
std::vector<ProcessIdentity> find_processes(const std::vector<std::string>& argv, const BootInstant& since);

// A watch on the end of a process that need not be a child of this one (a pidfd, which stays bound to that
// very process even once its id is reused). Move-only.
class ProcessWatch {
 public:
  // The watch of the process `identity` names while that very process runs; nothing once it has ended, when
  // its id now names another process, or where the kernel offers no pidfd.
  static std::optional<ProcessWatch> open(const ProcessIdentity& identity);

  const ProcessIdentity& identity() const { return identity_; }
  // Waits until the process has ended or `timeout` has passed (none: as long as it takes): true once ended.
  bool wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

 private:
  ProcessWatch(FileDescriptor pidfd, ProcessIdentity identity) : pidfd_(std::move(pidfd)), identity_(std::move(identity)) {}
  FileDescriptor pidfd_;
  ProcessIdentity identity_;
};

// Waits until the process `pid` (any process, not only a child) has ended or `timeout` has passed. False,
// without waiting, when the process cannot be watched (it has already ended, or never existed).
bool wait_for_process_end(pid_t pid, std::chrono::milliseconds timeout);

// True when this process runs with the effective user id of root.
bool running_as_root();

// Starts `argv` with standard streams on /dev/null and does not wait for it; the child is reaped by a
// detached waiter so it leaves no zombie. Fails when it cannot start.
std::expected<void, base::Error> spawn_detached(const std::vector<std::string>& argv);

}  // namespace platform
