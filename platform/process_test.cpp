/*
 * Tests for starting child processes and observing them. `Process::start` returns a handle with a
 * pidfd, optional pipes to the child's standard streams, `wait`, `ended_within`, `kill` and
 * `kill_group`. Once a wait has reaped the child, `kill` and `kill_group` must refuse to signal,
 * because the process id may since belong to another process. `run_captured` and `run_and_capture`
 * start a child and collect its output. `process_identity` pins a process by id, start time and
 * boot. `ProcessWatch` and `find_processes` take that identity, so a reused id is never mistaken
 * for the process first seen.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/reaped_children.hpp"
#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Builds a `sh -c` argument list, so each test states its child's behaviour in one script.
std::vector<std::string> sh(std::string script) { return {"sh", "-c", std::move(script)}; }

TEST(RunCaptured, KeepsStandardErrorOutOfTheCapturedOutput) {
  // The line sent to standard error sits between the two others, so it must be missing from
  // `output` and the two stdout lines must be adjacent.
  auto run = run_captured({.argv = sh("echo out; echo err >&2; echo more")});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "out\nmore\n");
  EXPECT_EQ(run->error, "err\n");
  EXPECT_EQ(run->exit_status, 0);
}

// 300000 bytes per stream is more than a pipe's buffer, so the child blocks on whichever stream is
// not drained.
TEST(RunCaptured, ReadsBothStreamsWhileTheyFill) {
  // More than a pipe holds on each stream: reading one to its end first would block for ever.
  auto run = run_captured({.argv = sh("head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2")}, 60s);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output.size(), 300'000u);
  EXPECT_EQ(run->error.size(), 300'000u);
}

// A child that exits gives its code as is. One ended by a signal gives 128 plus the signal number,
// so on Linux SIGTERM reads 128 + 15 = 143.
TEST(ProcessStatus, ExitCodeOrOneHundredTwentyEightPlusTheSignal) {
  struct Case {
    const char* script;
    int status;
  };
  // `kill ... $$` makes the shell signal itself, so these two cases take the signal path rather
  // than an exit code.
  for (auto c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -TERM $$", 128 + SIGTERM},
                 Case{"kill -KILL $$", 128 + SIGKILL}}) {
    auto run = run_captured({.argv = sh(c.script)}, 60s);
    ASSERT_TRUE(run) << c.script;
    EXPECT_EQ(run->exit_status, c.status) << c.script;
  }
}

TEST(Process, WaitTimesOutThenKillEndsTheChild) {
  auto process = Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(process) << process.error().message;
  EXPECT_GE(process->pidfd(), 0);
  // A timed wait on a running child yields nullopt, which is not an error, and it does not reap
  // the child.
  EXPECT_EQ(process->wait(50ms), std::nullopt);
  ASSERT_TRUE(process->kill(SIGTERM));
  EXPECT_EQ(process->wait(60s), 128 + SIGTERM);
  // A second wait, now without a bound, must give the status already collected rather than wait
  // again.
  EXPECT_EQ(process->wait(), 128 + SIGTERM) << "the status stays known";
  EXPECT_FALSE(process->kill()) << "a child already waited for is never signalled";
}

// The group a child leads is signalled whole, also once the child itself has ended, as long as it has not
// been waited for; never after, nor where the child leads no group.
TEST(Process, KillGroupEndsWhatTheChildStartedAlsoOnceTheChildHasEnded) {
  // The same checks run once with the leader still running and once with it ended but not yet
  // reaped.
  for (const bool child_ended : {false, true}) {
    SCOPED_TRACE(child_ended ? "the child has ended" : "the child runs");
    // A helper in the child's group, which outlives the child unless the group is ended.
    const std::string script = std::string("sleep 60 >/dev/null 2>&1 & echo $!") + (child_ended ? "" : "; exec sleep 60 >/dev/null");
    // `new_session` makes the child lead a new session and so a new group, which `kill_group`
    // needs.
    auto process = Process::start({.argv = sh(script), .output = ChildStream::kPipe, .new_session = true});
    ASSERT_TRUE(process) << process.error().message;
    const auto helper_pid = read_to_end(process->output().get());
    ASSERT_TRUE(helper_pid);
    // The helper's identity pins it, so the watch below cannot follow an unrelated process that
    // later reuses its pid.
    const auto helper = process_identity(static_cast<pid_t>(std::stol(*helper_pid)));
    ASSERT_TRUE(helper);
    const auto watch = ProcessWatch::open(*helper);
    ASSERT_TRUE(watch);
    // `ended_within` only looks. A running child is not seen to end in 50ms, while one that exits
    // after its echo is seen within 60s.
    EXPECT_EQ(process->ended_within(child_ended ? 60s : 50ms), child_ended);
    EXPECT_EQ(process->ended_within(0ms), child_ended) << "an end seen is not waited for";
    // Even after the leader has ended, the unreaped leader still holds its id, so the group can be
    // signalled through it.
    ASSERT_TRUE(process->kill_group(SIGKILL));
    EXPECT_TRUE(watch->wait(60s)) << "the helper lives on";
    // The ended shell had exited 0 after its echo. The running one was ended by the group's
    // SIGKILL.
    EXPECT_EQ(process->wait(60s), child_ended ? 0 : 128 + SIGKILL);
    EXPECT_FALSE(process->kill_group()) << "a group whose leader was waited for is never signalled";
  }
  // Without `new_session` the child stays in the test's own group, which is not the child's to
  // signal, so `kill_group` must fail.
  auto alone = Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(alone) << alone.error().message;
  EXPECT_FALSE(alone->kill_group()) << "the child leads no group of its own";
  // The child was never waited for, so a plain kill still reaches it.
  EXPECT_TRUE(alone->kill());
}

TEST(Process, ClosesInheritableDescriptorsInTheChild) {
  // A descriptor opened without close-on-exec, as a library might do.
  const int leaky = ::open("/dev/null", O_RDONLY);
  // A number of at least 3 is not a standard stream, so the child's check cannot confuse it with
  // stdin, stdout or stderr.
  ASSERT_GE(leaky, 3);
  // `test` is built into sh, so `/proc/self/fd/N` asks whether descriptor N is open in the child
  // shell itself.
  auto run = run_captured({.argv = sh("test -e /proc/self/fd/" + std::to_string(leaky) + " && echo leaked || echo closed")});
  ::close(leaky);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->output, "closed\n");
}

TEST(Process, TakesEnvironmentWorkingFolderAndInput) {
  test_support::TempDir dir;
  // The environment given replaces the whole environment, so `$HOME` expands to nothing. `cat`
  // echoes whatever is written to the input pipe.
  auto process = Process::start({.argv = sh("pwd; echo \"$ONLY|$HOME\"; cat"),
                                 .environment = std::vector<std::string>{"ONLY=1"},
                                 .working_folder = dir.path(),
                                 .input = ChildStream::kPipe,
                                 .output = ChildStream::kPipe});
  ASSERT_TRUE(process) << process.error().message;
  ASSERT_TRUE(write_all(process->input().get(), "typed"));
  // Closing the write end gives `cat` end of file. Without it the child never exits and
  // `read_to_end` blocks.
  process->input().reset();
  auto output = read_to_end(process->output().get());
  EXPECT_EQ(process->wait(60s), 0);
  ASSERT_TRUE(output);
  // `$PWD` is not inherited, so `pwd` prints the physical folder; canonical resolves any link in
  // the temporary path to match. The expected text is "1|" for the empty `$HOME`, then "typed"
  // with no newline.
  EXPECT_EQ(*output, std::filesystem::canonical(dir.path()).string() + "\n1|\ntyped");
}

// A program the test can start from an open descriptor: a copy of the shell, or a script, in a folder of its
// own beside a data file.
struct CheckedProgram {
  test_support::TempDir dir;
  std::filesystem::path path;
  // Descriptor on the program, passed as `program_file`; it stays empty if opening fails.
  FileDescriptor file;

  // With `script` set it writes a shell script, otherwise a copy of /bin/sh. Either way a `data`
  // file lies beside it.
  explicit CheckedProgram(bool script, const std::string& name = "program") : path(dir.path() / name) {
    if (script) {
      // What it prints: its $0, its process name, the data beside it, its arguments.
      test_support::write_file(
          path,
          "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 9\necho \"$0\"\ncat /proc/$$/comm\ncat data\necho \"$@\"\n");
      ::chmod(path.c_str(), 0755);
    } else {
      // A copy of the shell under another name still runs `-c` scripts, which the tests use to
      // look at its own /proc entries.
      std::filesystem::copy_file("/bin/sh", path);
    }
    test_support::write_file(dir.path() / "data", "beside\n");
    auto opened = open_file(path, O_RDONLY);
    EXPECT_TRUE(opened);
    if (opened) file = std::move(*opened);
  }
};

TEST(Process, StartsAnOpenProgramByItsPath) {
  // A descriptor opened without close-on-exec, below and above the program's, neither of which may reach the
  // child.
  const int below = ::open("/dev/null", O_RDONLY);
  // `below` and `above` bracket the program's descriptor number, so both lower and higher
  // leftovers are checked for closing.
  CheckedProgram binary(false, "a-long-program-name");
  const int above = ::open("/dev/null", O_RDONLY);
  ASSERT_LT(below, binary.file.get());
  ASSERT_GT(above, binary.file.get());
  // The shell reads its own /proc entries: what a process list and the program itself see.
  auto process = Process::start({.argv = {binary.path.string(), "-c",
                                          "echo \"$0\"; readlink /proc/$$/exe; cat /proc/$$/comm; pwd; echo \"$ONLY\"; "
                                          "ls /proc/$$/fd | tr '\\n' ' '; "
                                          "echo; cut -d' ' -f6 /proc/$$/stat; echo $$; cat"},
                                 .environment = std::vector<std::string>{"ONLY=1"},
                                 .working_folder = "/",
                                 .input = ChildStream::kPipe,
                                 .output = ChildStream::kPipe,
                                 .program_file = binary.file.get(),
                                 .new_session = true});
  ::close(below);
  ::close(above);
  ASSERT_TRUE(process) << process.error().message;
  ASSERT_TRUE(write_all(process->input().get(), "typed"));
  process->input().reset();
  auto output = read_to_end(process->output().get());
  EXPECT_EQ(process->wait(60s), 0);
  ASSERT_TRUE(output);
  std::istringstream lines(*output);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // The nine lines are: $0, the exe link, comm, pwd, $ONLY, the descriptor list, the session id,
  // the pid and the typed input. The bare `echo` after `tr` ends the descriptor line.
  ASSERT_EQ(got.size(), 9u) << *output;
  EXPECT_EQ(got[0], binary.path.string());
  // `readlink` of the exe link gives the resolved path, so it is compared with the canonical one.
  EXPECT_EQ(got[1], std::filesystem::canonical(binary.path).string());
  EXPECT_EQ(got[2], "a-long-program-") << "the name, cut to 15 bytes as the kernel keeps it";
  EXPECT_EQ(got[3], "/");
  EXPECT_EQ(got[4], "1");
  EXPECT_EQ(got[5], "0 1 2 ") << "the program's descriptor and the inheritable ones stay behind";
  // Field 6 of /proc/PID/stat is the session id; it equals the pid only when the child leads its
  // own session.
  EXPECT_EQ(got[6], got[7]) << "a session of its own";
  EXPECT_EQ(got[8], "typed");

  // A script's interpreter gets the script's path: it finds what lies beside itself.
  CheckedProgram script(true);
  // "a b" is a single argument: `echo "$@"` must print it as passed, with its space kept.
  auto run = run_captured(
      {.argv = {script.path.string(), "a b"}, .working_folder = "/", .program_file = script.file.get()}, 60s);
  ASSERT_TRUE(run) << run.error().message;
  // The script's $0 is its path, its comm is its own file name "program", and `cat data` succeeds
  // only because `cd "$(dirname "$0")"` found the script's folder.
  EXPECT_EQ(run->output, script.path.string() + "\nprogram\nbeside\na b\n") << run->error;
  EXPECT_EQ(run->exit_status, 0);
}

// Each case changes what the path names after the file was opened and checked. Both start calls
// must refuse, and the impostor must not run.
TEST(Process, RefusesAProgramWhosePathNoLongerNamesTheCheckedFile) {
  struct Case {
    const char* name;
    bool script;
    std::function<void(const CheckedProgram&, const std::filesystem::path& ran)> swap;
  };
  // Writes a script that creates `ran` when run, so the check below can tell whether anything at
  // the path was executed.
  const auto impostor = [](const CheckedProgram& p, const std::filesystem::path& ran) {
    test_support::write_file(p.dir.path() / "other", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
    ::chmod((p.dir.path() / "other").c_str(), 0755);
  };
  const Case cases[] = {
      {"another program renamed over a binary", false,
       [&](const CheckedProgram& p, const std::filesystem::path& ran) {
         impostor(p, ran);
         std::filesystem::rename(p.dir.path() / "other", p.path);
       }},
      {"another script renamed over a script", true,
       [&](const CheckedProgram& p, const std::filesystem::path& ran) {
         impostor(p, ran);
         std::filesystem::rename(p.dir.path() / "other", p.path);
       }},
      // Even a link to the very file checked: the path no longer names a file but a link, which anyone who can
      // write the folder may point elsewhere.
      {"a link to the checked file", false,
       [](const CheckedProgram& p, const std::filesystem::path&) {
         // The checked file itself survives as `moved`, and the path becomes a symbolic link to
         // it.
         std::filesystem::rename(p.path, p.dir.path() / "moved");
         std::filesystem::create_symlink(p.dir.path() / "moved", p.path);
       }},
      {"nothing", true, [](const CheckedProgram& p, const std::filesystem::path&) { std::filesystem::remove(p.path); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedProgram program(c.script);
    const auto ran = program.dir.path() / "ran";
    c.swap(program, ran);
    auto refused =
        Process::start_or_error({.argv = {program.path.string(), "-c", "exit 0"}, .program_file = program.file.get()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), program_replaced());
    auto described = Process::start({.argv = {program.path.string()}, .program_file = program.file.get()});
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().message, program.path.string() + ": " + program_replaced().message());
    // If `ran` exists, one of the two calls executed the replacement.
    EXPECT_FALSE(std::filesystem::exists(ran));
  }
  // A second name of the same file (a hard link) is that file.
  CheckedProgram program(false);
  // A hard link names the same inode as the opened descriptor, so this start must run and report
  // the child's exit 3.
  std::filesystem::rename(program.path, program.dir.path() / "moved");
  std::filesystem::create_hard_link(program.dir.path() / "moved", program.path);
  auto run = run_captured({.argv = {program.path.string(), "-c", "exit 3"}, .program_file = program.file.get()}, 60s);
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->exit_status, 3);
}

TEST(Process, AChildReapedElsewhereIsAFailedWaitNotAStatus) {
  const test_support::ChildrenReapedBySystem reaped;
  auto process = Process::start({.argv = {"true"}, .new_session = true});
  ASSERT_TRUE(process) << process.error().message;
  // In this setting the child is reaped outside the handle, so the wait fails with
  // no_child_process, as checked below.
  const auto waited = process->wait();
  const auto timed = process->wait(10ms);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), std::errc::no_child_process);
  // Every later call reports the same failure instead of trying the process again.
  EXPECT_FALSE(timed) << "the failure stays known";
  EXPECT_FALSE(process->ended_within(0ms)) << "the failure stays known";
  EXPECT_FALSE(process->kill()) << "a process id that is no longer ours is never signalled";
  EXPECT_FALSE(process->kill_group()) << "nor a group id";
}

TEST(Process, FailsToStartAMissingProgram) {
  auto process = Process::start({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().message.find("/nonexistent/program"), std::string::npos);
  // An empty argument list is refused.
  EXPECT_FALSE(Process::start({}));
}

TEST(Process, StartOrErrorGivesTheSystemErrorOfAProgramFileThatCannotRun) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "data", "not a program");
  auto data = open_file(dir.path() / "data", O_RDONLY);
  ASSERT_TRUE(data);
  // Mode 0600 has no execute bit, so exec fails with EACCES. Mode 0700 passes that check but text
  // without a `#!` line fails with ENOEXEC.
  ASSERT_TRUE(set_file_mode(data->get(), 0600));
  const std::string path = (dir.path() / "data").string();
  auto refused = Process::start_or_error({.argv = {path}, .program_file = data->get()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::permission_denied) << "no execute right";
  ASSERT_TRUE(set_file_mode(data->get(), 0700));
  EXPECT_EQ(Process::start_or_error({.argv = {path}, .program_file = data->get()}).error(),
            std::errc::executable_format_error);
}

TEST(Process, AnOpenFileOnANoexecMountCannotStart) {
  // Needs the right to unshare. Making `/` private keeps the tmpfs mount below from reaching the
  // mount namespace outside this process; without a private namespace the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no private mount namespace here";
  test_support::TempDir dir;
  // MS_NOEXEC makes exec of any file on this mount fail, even through an already open descriptor.
  ASSERT_EQ(::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_NOEXEC, nullptr), 0);
  std::filesystem::copy_file("/bin/sh", dir.path() / "program");
  auto file = open_file(dir.path() / "program", O_RDONLY);
  ASSERT_TRUE(file);
  auto refused = Process::start_or_error(
      {.argv = {(dir.path() / "program").string(), "-c", "exit 0"}, .program_file = file->get()});
  // The descriptor is closed before unmounting, so the mount is not held busy.
  file->reset();
  ::umount(dir.path().c_str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::permission_denied);
}

TEST(RunAndCapture, GivesStandardOutputOfASuccessfulRunOnly) {
  // On success only standard output is returned; the stderr line is dropped.
  EXPECT_EQ(run_and_capture(sh("echo hi; echo no >&2")).value(), "hi\n");
  // A nonzero exit yields an error, not the output.
  EXPECT_FALSE(run_and_capture(sh("exit 1")));
}

TEST(ProcessWatch, WatchesAProcessOfAnotherParentUntilItEnds) {
  // A process whose parent is gone, as an installer outlives a killed launcher.
  auto started = run_captured({.argv = sh("sleep 60 >/dev/null 2>&1 & echo $!")}, 30s);
  ASSERT_TRUE(started) << started.error().message;
  // `std::stol` stops at the trailing newline of the echoed pid.
  const pid_t pid = static_cast<pid_t>(std::stol(started->output));
  const auto identity = process_identity(pid);
  ASSERT_TRUE(identity);
  // Reading the same running process twice gives the same id, start time and boot.
  EXPECT_EQ(process_identity(pid), identity) << "the same process reads the same";
  auto watch = ProcessWatch::open(*identity);
  ASSERT_TRUE(watch);
  // The sleep still runs, so a 20ms wait reports that it has not ended.
  EXPECT_FALSE(watch->wait(20ms));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_TRUE(watch->wait(30s));
  // A watch is refused once the identified process has ended.
  EXPECT_FALSE(ProcessWatch::open(*identity)) << "an ended process is not watched";
}

TEST(ProcessWatch, AnIdentityThatNamesNoRunningProcessIsNotWatched) {
  auto process = Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(process) << process.error().message;
  const auto identity = process_identity(process->pid());
  ASSERT_TRUE(identity);
  struct Case {
    const char* name;
    std::function<void(ProcessIdentity&)> change;
  };
  const std::vector<Case> cases = {
      {"its id, started later (the id reused)", [](ProcessIdentity& i) { ++i.start_ticks; }},
      {"its id and start, in another boot", [](ProcessIdentity& i) { i.boot_id = "00000000-0000-0000-0000-000000000000"; }},
      {"an id no process has", [](ProcessIdentity& i) { i.pid = 0x3fffffff; }},
  };
  for (const auto& c : cases) {
    ProcessIdentity other = *identity;
    c.change(other);
    EXPECT_FALSE(ProcessWatch::open(other)) << c.name;
  }
  // The unchanged identity still names the running child.
  EXPECT_TRUE(ProcessWatch::open(*identity));
  process->kill();
  (void)process->wait();
  // After the child is reaped its pid names nothing, so no identity is returned.
  EXPECT_FALSE(process_identity(process->pid())) << "a reaped child has none";
}

TEST(FindProcesses, FindsThisUsersProcessesByTheirWholeArgumentListAndStart) {
  // Taken before the start, this bound includes the child; a bound after its start excludes it, as
  // the checks below show.
  const auto before = boot_instant_now();
  ASSERT_TRUE(before);
  // sleep adds its arguments up: the third makes the list this test's own (other tests start "sleep 60"
  // meanwhile), the fourth adds nothing and leaves a prefix that is this test's own too.
  const std::vector<std::string> argv = {"sleep", "60", "0.00" + std::to_string(::getpid()), "0"};
  auto process = Process::start({.argv = argv});
  ASSERT_TRUE(process) << process.error().message;
  const auto identity = process_identity(process->pid());
  ASSERT_TRUE(identity);
  // The start returns once the exec has begun, before the kernel shows the new command line (it reads as
  // empty for a moment).
  std::vector<ProcessIdentity> found;
  // Retries up to 500 times at 10ms, about five seconds, until the kernel shows the new command
  // line.
  for (int tries = 0; tries < 500 && found.empty(); ++tries) {
    found = find_processes(argv, *before);
    if (found.empty()) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(found, std::vector{*identity});
  // Matching needs the whole argument list; a prefix does not match.
  EXPECT_TRUE(find_processes({argv[0], argv[1], argv[2]}, *before).empty()) << "a prefix of its arguments";
  auto longer = argv;
  longer.push_back("1");
  EXPECT_TRUE(find_processes(longer, *before).empty());
  // A bound one tick after the child's start excludes it, as the child is older than the bound.
  EXPECT_TRUE(find_processes(argv, {before->boot_id, identity->start_ticks + 1}).empty()) << "started earlier";
  EXPECT_TRUE(find_processes(argv, {"another boot", 0}).empty());
  process->kill();
  (void)process->wait();
  // Once the child is killed and reaped it is no longer found.
  EXPECT_TRUE(find_processes(argv, *before).empty());
}

TEST(FindProcesses, FindsAScriptRunningAsItsInterpreter) {
  test_support::TempDir dir;
  const auto before = boot_instant_now();
  ASSERT_TRUE(before);
  // A plain shebang, one with interpreter flags, and one through `env` that execs the shell in
  // turn.
  for (const std::string line : {"#!/bin/sh", "#!/bin/sh -eu", "#!/usr/bin/env sh"}) {
    const auto script = dir.path() / "setup.sh";
    std::filesystem::remove(script);
    test_support::write_file(script, line + "\nwhile :; do sleep 0.05; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The kernel's command line starts with the interpreter, yet the search uses the argument list
    // the script was started with.
    const std::vector<std::string> argv = {script.string(), "/SILENT", "/DIR=" + dir.path().string()};
    auto process = Process::start({.argv = argv});
    ASSERT_TRUE(process) << process.error().message;
    std::optional<ProcessIdentity> found;
    // The command line is the interpreter's once it has been started, and again once env has started it.
    for (int tries = 0; tries < 500 && !found; ++tries) {
      if (auto processes = find_processes(argv, *before); !processes.empty()) found = processes.front();
      if (!found) std::this_thread::sleep_for(10ms);
    }
    // The shebang exec keeps the child's pid, so the match is the child itself.
    EXPECT_EQ(found, process_identity(process->pid())) << line;
    EXPECT_TRUE(find_processes({argv[0], argv[1]}, *before).empty()) << line << ": a prefix of its arguments";
    process->kill();
    (void)process->wait();
  }
}

}  // namespace
}  // namespace platform
