#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "platform/child_start.hpp"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Plans the child's descriptor `target` as `stream` asks; for a pipe, gives this process's end in `ours`
// and keeps the child's end in `theirs` until the child has started.
std::expected<detail::StreamPlan, std::error_code> plan_stream(int target, ChildStream stream, FileDescriptor& ours,
                                                               FileDescriptor& theirs) {
  using Kind = detail::StreamPlan::Kind;
  switch (stream) {
    case ChildStream::kInherit: return detail::StreamPlan{Kind::kInherit};
    case ChildStream::kNull: return detail::StreamPlan{Kind::kNull};
    case ChildStream::kPipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_system_error());
      const bool child_reads = target == 0;
      ours.reset(fds[child_reads ? 1 : 0]);
      theirs.reset(fds[child_reads ? 0 : 1]);
      return detail::StreamPlan{Kind::kCopy, theirs.get()};
    }
  }
  return detail::StreamPlan{Kind::kInherit};
}

FileDescriptor open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
#endif
  (void)pid;
  return FileDescriptor();
}

// The child's exit status, nullopt while it runs (only when not blocking), or the system error when it
// cannot be waited for.
std::expected<std::optional<int>, std::error_code> reap(pid_t pid, bool block) {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (done == pid) return exit_status_of(status);
    if (done == 0) return std::nullopt;
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
}

constexpr Clock::time_point kNever = Clock::time_point::max();

Clock::time_point deadline_after(std::optional<std::chrono::milliseconds> timeout) {
  return timeout ? Clock::now() + *timeout : kNever;
}

// Milliseconds until `deadline` for poll(): -1 for none, 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  if (deadline == kNever) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

int exit_status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return wait_status;
}

std::expected<Process, base::Error> Process::start(const ProcessOptions& options) {
  std::error_code error;
  return spawn(options, error);
}

std::expected<Process, std::error_code> Process::start_or_error(const ProcessOptions& options) {
  std::error_code error;
  auto started = spawn(options, error);
  if (!started) return std::unexpected(error ? error : std::make_error_code(std::errc::invalid_argument));
  return std::move(*started);
}

std::expected<Process, base::Error> Process::spawn(const ProcessOptions& options, std::error_code& error) {
  if (options.argv.empty()) return base::fail("no program to run");
  if (options.program_file >= 0 && options.program_file < 3) {
    return base::fail("the program's descriptor is a standard stream");
  }
  detail::ChildPlan plan;
  FileDescriptor ours[3], theirs[3];
  const ChildStream streams[3] = {options.input, options.output, options.error};
  for (int target = 0; target < 3; ++target) {
    auto planned = plan_stream(target, streams[target], ours[target], theirs[target]);
    if (!planned) {
      error = planned.error();
      return base::fail("pipe: " + error.message());
    }
    plan.streams[target] = *planned;
  }
  if (!options.working_folder.empty()) plan.working_folder = options.working_folder.c_str();
  plan.new_session = options.new_session;
  plan.program_file = options.program_file;
  std::vector<char*> args;
  for (const auto& arg : options.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  plan.argv = args.data();
  std::vector<char*> env;
  if (options.environment) {
    for (const auto& entry : *options.environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
  }
  plan.envp = options.environment ? env.data() : environ;
  const auto pid = detail::start_child(plan);
  if (!pid) {
    error = pid.error();
    return base::fail(options.argv[0] + ": " + error.message());
  }
  Process process(*pid, open_pidfd(*pid), options.new_session);
  process.input_ = std::move(ours[0]);
  process.output_ = std::move(ours[1]);
  process.error_ = std::move(ours[2]);
  return process;
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      leads_group_(other.leads_group_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)),
      status_(other.status_),
      lost_(other.lost_) {}

Process::~Process() {
  if (pid_ <= 0 || status_ || lost_) return;
  // Reaped on a thread of its own, so the child leaves no zombie and the owner never waits.
  std::thread([pid = pid_] { (void)reap(pid, true); }).detach();
}

std::expected<std::optional<int>, std::error_code> Process::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (lost_) return std::unexpected(lost_);
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = deadline_after(timeout);
  for (;;) {
    auto done = reap(pid_, !timeout);
    if (!done) {
      lost_ = done.error();
      return std::unexpected(lost_);
    }
    if (*done) return status_ = *done;
    const int left = remaining_ms(deadline);
    if (left == 0) return std::nullopt;
    pause_until_end(left);
  }
}

void Process::pause_until_end(int most_ms) const {
  if (pidfd_) {
    pollfd ready{pidfd_.get(), POLLIN, 0};
    (void)::poll(&ready, 1, most_ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(most_ms, 10)));
  }
}

bool Process::kill(int signal) {
  if (status_ || lost_ || pid_ <= 0) return false;
#ifdef SYS_pidfd_send_signal
  if (pidfd_) return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0;
#endif
  // Without a pidfd the id stays ours until it is waited for, which only this object does.
  return ::kill(pid_, signal) == 0;
}

std::expected<bool, std::error_code> Process::ended_within(std::chrono::milliseconds timeout) {
  if (lost_) return std::unexpected(lost_);
  if (status_ || pid_ <= 0) return true;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      lost_ = std::error_code(errno, std::system_category());
      return std::unexpected(lost_);
    }
    if (info.si_pid == pid_) return true;
    const int left = remaining_ms(deadline);
    if (left == 0) return false;
    pause_until_end(left);
  }
}

bool Process::kill_group(int signal) {
  if (!leads_group_ || status_ || lost_ || pid_ <= 0) return false;
  // The child, ended or not, is not yet waited for, so the group's id is still its own.
  return ::kill(-pid_, signal) == 0;
}

std::expected<CapturedRun, base::Error> run_captured(ProcessOptions options,
                                                     std::optional<std::chrono::milliseconds> timeout) {
  options.input = ChildStream::kNull;
  options.output = ChildStream::kPipe;
  options.error = ChildStream::kPipe;
  const auto deadline = deadline_after(timeout);
  auto process = Process::start(options);
  if (!process) return std::unexpected(process.error());
  CapturedRun run;
  FileDescriptor* pipes[2] = {&process->output(), &process->error()};
  std::string* into[2] = {&run.output, &run.error};
  char buffer[65536];
  while (*pipes[0] || *pipes[1]) {
    pollfd ready[2];
    for (int i = 0; i < 2; ++i) ready[i] = {pipes[i]->get(), POLLIN, 0};
    const int waited = ::poll(ready, 2, remaining_ms(deadline));
    if (waited < 0 && errno == EINTR) continue;
    if (waited == 0) break;  // time is up
    if (waited < 0) return base::fail("poll: " + base::errno_text(errno));
    for (int i = 0; i < 2; ++i) {
      if (ready[i].revents == 0) continue;
      const ssize_t n = ::read(pipes[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        pipes[i]->reset();
      }
    }
  }
  const auto status = process->wait(deadline == kNever ? std::nullopt
                                                      : std::optional(std::chrono::milliseconds(remaining_ms(deadline))));
  if (!status) return base::fail(options.argv[0] + ": " + status.error().message());
  if (!*status) {
    process->kill();
    (void)process->wait();
    return base::fail(options.argv[0] + " did not end in time");
  }
  run.exit_status = **status;
  return run;
}

std::expected<std::string, base::Error> run_and_capture(const std::vector<std::string>& argv) {
  auto process = Process::start({.argv = argv, .output = ChildStream::kPipe});
  if (!process) return std::unexpected(process.error());
  auto output = read_to_end(process->output().get());
  const auto status = process->wait();
  if (!output) return base::fail(argv[0] + ": " + output.error().message());
  if (!status || *status != 0) return base::fail(argv[0] + " failed");
  return std::move(*output);
}

std::expected<void, base::Error> spawn_detached(const std::vector<std::string>& argv) {
  auto process = Process::start({.argv = argv});
  if (!process) return std::unexpected(process.error());
  return {};  // dropping the process hands it to a reaper
}

bool wait_for_process_end(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid <= 0) return false;
  FileDescriptor watched = open_pidfd(pid);
  if (!watched) return false;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounded up: a wait cut to whole milliseconds downwards would end before its time.
    const int left = remaining_ms(deadline);
    if (left == 0) return true;
    pollfd entry{watched.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, left);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;
  }
}

namespace {

// A small file of /proc, read whole; nothing when it cannot be.
std::optional<std::string> read_proc_file(const std::string& path, std::size_t limit) {
  auto file = open_file(path, O_RDONLY);
  if (!file) return std::nullopt;
  auto text = read_at_most(file->get(), limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> boot_id() {
  auto text = read_proc_file("/proc/sys/kernel/random/boot_id", 64);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The start time of /proc/<pid>/stat. The command name before it is in parentheses and may hold spaces
// and parentheses itself, so the fields are counted from the last ")".
std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
  auto stat = read_proc_file("/proc/" + std::to_string(pid) + "/stat", 4096);
  if (!stat) return std::nullopt;
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::size_t at = name_end + 1;
  // Fields 3 (the state) to 22 (the start time) follow the name.
  for (int field = 3; field <= 22; ++field) {
    while (at < stat->size() && (*stat)[at] == ' ') ++at;
    const std::size_t end = std::min(stat->find(' ', at), stat->size());
    if (at >= end) return std::nullopt;
    if (field == 22) {
      std::uint64_t ticks = 0;
      for (std::size_t i = at; i < end; ++i) {
        const char c = (*stat)[i];
        if (c < '0' || c > '9' || ticks > (UINT64_MAX - 9) / 10) return std::nullopt;
        ticks = ticks * 10 + static_cast<std::uint64_t>(c - '0');
      }
      return ticks;
    }
    at = end;
  }
  return std::nullopt;
}

bool ended(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  int ready = 0;
  do ready = ::poll(&entry, 1, 0);
  while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

std::optional<ProcessIdentity> process_identity(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  auto boot = boot_id();
  auto ticks = start_ticks_of(pid);
  if (!boot || !ticks) return std::nullopt;
  return ProcessIdentity{pid, *ticks, std::move(*boot)};
}

std::optional<BootInstant> boot_instant_now() {
  auto boot = boot_id();
  timespec now{};
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (!boot || per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
  // As the kernel tells a start: nanoseconds since boot divided down to whole ticks.
  const auto nanoseconds = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  return BootInstant{std::move(*boot), nanoseconds / (1'000'000'000u / static_cast<std::uint64_t>(per_second))};
}

namespace {

// The most the system reads of a "#!" line (BINPRM_BUF_SIZE), so the most an interpreter and its argument
// add to a script's command line.
constexpr std::size_t kInterpreterLineLimit = 256;

// True when the command line `cmdline` (NUL-terminated arguments) is `wanted` as started: the arguments
// themselves, or, for a "#!" script, the form the system gives it, the interpreter and at most one
// argument of its "#!" line before the script's path and arguments.
bool started_as(std::string_view cmdline, std::string_view wanted) {
  if (wanted.empty()) return false;
  if (cmdline == wanted) return true;
  if (cmdline.size() <= wanted.size() || !cmdline.ends_with(wanted)) return false;
  const std::string_view interpreter = cmdline.substr(0, cmdline.size() - wanted.size());
  const auto arguments = std::count(interpreter.begin(), interpreter.end(), '\0');
  return interpreter.front() != '\0' && interpreter.back() == '\0' && (arguments == 1 || arguments == 2);
}

}  // namespace

std::vector<ProcessIdentity> find_processes(const std::vector<std::string>& argv, const BootInstant& since) {
  std::vector<ProcessIdentity> found;
  std::string wanted;
  for (const auto& arg : argv) wanted.append(arg).push_back('\0');
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) continue;
    struct stat owner {};
    if (::stat(entry.path().c_str(), &owner) != 0 || owner.st_uid != ::geteuid()) continue;
    // An interpreter and its argument add at most the system's "#!" line limit; one byte more tells a longer
    // list apart.
    auto cmdline = read_proc_file(entry.path() / "cmdline", wanted.size() + kInterpreterLineLimit + 1);
    if (!cmdline || !started_as(*cmdline, wanted)) continue;
    auto identity = process_identity(static_cast<pid_t>(std::stol(name)));
    if (identity && identity->boot_id == since.boot_id && identity->start_ticks >= since.ticks) {
      found.push_back(std::move(*identity));
    }
  }
  return found;
}

std::optional<ProcessWatch> ProcessWatch::open(const ProcessIdentity& identity) {
  // The pidfd first: it names the process that had the id then, so the identity read afterwards either is
  // that process's or tells that it is gone.
  FileDescriptor pidfd = open_pidfd(identity.pid);
  if (!pidfd) return std::nullopt;
  const auto current = process_identity(identity.pid);
  if (!current || *current != identity || ended(pidfd.get())) return std::nullopt;
  return ProcessWatch(std::move(pidfd), identity);
}

bool ProcessWatch::wait(std::optional<std::chrono::milliseconds> timeout) const {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    pollfd entry{pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (remaining_ms(deadline) == 0) return false;
    // Only a lack of memory fails a poll of a valid pidfd; the process has not ended for it.
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace platform
