/*
 * Drives dispatch_installer_command through a fixture whose Installer keeps its registry and data
 * folder under a temporary folder and records end_process codes without ending anything. The call
 * helper turns each answer into a future, so commands answered later on the blocking pool can be
 * checked like immediate ones. The tests cover name matching, the command-line answers, exit_app
 * and the close guard, a failing setup script, and launching scripts, including the wait for the
 * process that handed over.
 */
#include "installer/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <sstream>
#include <thread>

#include "base/sha256.hpp"
#include "platform/process.hpp"
#include "tests/support/temp_home.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ok is false for a rejection; value holds the parsed JSON the responder was given.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

class Commands : public testing::Test {
 protected:
  test_support::TempDir dir_;
  shell::Application shell_;
  // The codes end_process received, in order; the test process goes on running.
  std::vector<int> ended_;
  Installer installer_{
      .args = {},
      .install = {},
      .registry = platform::Registry({dir_.path() / "user", dir_.path() / "machine"}),
      .data_home = [this] { return std::expected<fs::path, base::Error>(dir_.path() / "data"); },
      .end_process = [this](int code) { ended_.push_back(code); },
  };

  // Dispatches a call and returns its answer once it comes (a rejection "no answer" when it never did
  // within a minute).
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    // Shared, so the callback can own it wherever and whenever it runs; the future here waits for
    // it.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    shell::Call call{{std::move(name), std::move(args), "main"},
                     shell::Responder([promise](bool ok, std::string json) {
                       // The answer arrives as JSON text and is parsed back, so a rejection's
                       // message compares as a JSON string.
                       promise->set_value({ok, nlohmann::json::parse(json)});
                     })};
    // An unknown name fails here and then waits out the minute, since nothing answers it.
    EXPECT_TRUE(dispatch_installer_command(installer_, shell_, call));
    // The limit keeps a command that never answers from hanging the test.
    if (future.wait_for(60s) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }
};

TEST_F(Commands, TakesExactlyItsSevenNames) {
  // Differences of case, a trailing space, another command and the empty name: matching is exact.
  for (const char* other : {"Exit_app", "exit_app ", "install", "transition_to_main", ""}) {
    shell::Call call{{other, nlohmann::json::object(), "main"}, shell::Responder([](bool, std::string) {})};
    EXPECT_FALSE(dispatch_installer_command(installer_, shell_, call)) << other;
    // Left unanswered, so another handler can still take the call.
    EXPECT_FALSE(call.responder.answered()) << other;
  }
}

TEST_F(Commands, AnswersTheCommandLineQuestions) {
  installer_.args = {"/s", "--RESTART", "/DIR=/opt/q"};
  EXPECT_EQ(call("should_auto_install").value, true);
  EXPECT_EQ(call("should_auto_restart").value, true);
  EXPECT_EQ(call("default_install_path").value, "/opt/q");
  installer_.args = {};
  EXPECT_EQ(call("should_auto_install").value, false);
  // Without a folder option, the default lies below data_home's folder.
  EXPECT_EQ(call("default_install_path").value, (dir_.path() / "data" / "Quillon Tarnwick").string());
  // A data_home failure reaches the page as a rejection carrying its message.
  installer_.data_home = [] { return std::expected<fs::path, base::Error>(base::fail("HOME is not set")); };
  const auto failed = call("default_install_path");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "HOME is not set");
}

TEST_F(Commands, ExitAppIsRefusedWhileASetupRunsAndEndsTheProcessOtherwise) {
  // install_in_progress is process-wide, so it is cleared before the checks to keep a failed
  // expectation from leaking into other tests.
  install_in_progress().store(true);
  const auto answer = call("exit_app");
  install_in_progress().store(false);
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_TRUE(ended_.empty());
  EXPECT_TRUE(guard_close_request(shell_, "main", shell::WindowEvent::kCloseRequested) == false);

  // Dispatched directly: an exit_app that ends the process never answers, so call() would wait out
  // its minute.
  shell::Call exit{{"exit_app", nlohmann::json::object(), "main"}, shell::Responder([](bool, std::string) {})};
  EXPECT_TRUE(dispatch_installer_command(installer_, shell_, exit));
  EXPECT_EQ(ended_, std::vector<int>{0});

  // An unattended install that failed: its text goes to standard error, and the exit code says it failed.
  const std::string failure = "安装失败: 安装未完成，安装程序退出码：5";
  shell::Call failed{{"exit_app", {{"failure", failure}}, "main"}, shell::Responder([](bool, std::string) {})};
  testing::internal::CaptureStderr();
  EXPECT_TRUE(dispatch_installer_command(installer_, shell_, failed));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + "\n");
  EXPECT_EQ(ended_, (std::vector<int>{0, kUnattendedFailureExit}));
  EXPECT_NE(kUnattendedFailureExit, 0);
  // A failure that is not text is rejected before anything ends, so ended_ keeps two entries.
  EXPECT_FALSE(call("exit_app", {{"failure", 5}}).ok);
  EXPECT_EQ(ended_.size(), 2u);

  install_in_progress().store(true);
  EXPECT_TRUE(guard_close_request(shell_, "main", shell::WindowEvent::kCloseRequested));
  install_in_progress().store(false);
}

TEST_F(Commands, InstallPayloadAnswersFromTheBlockingPool) {
  // A setup script that exits with 2, paired with its own SHA-256; the rejection carries that exit
  // code.
  const std::string script = "#!/bin/sh\nexit 2\n";
  const std::string sha256 = base::sha256_hex(script);
  installer_.install.setup = {std::as_bytes(std::span(script.data(), script.size())), sha256};
  installer_.install.temp_folder = dir_.path();
  auto answer = call("install_payload", {{"path", "/opt/q"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "安装未完成，安装程序退出码：2");
  // start_install rejects a non-text path before anything goes to the blocking pool.
  answer = call("install_payload", {{"path", 7}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "invalid args `path` for command `install_payload`: expected a string");
}

TEST_F(Commands, LaunchesTheInstalledLauncherInItsFolder) {
  auto answer = call("launch_installed_app", {{"path", " \t"}});
  EXPECT_EQ(answer.value, "安装路径为空");
  // symlink_status reports the folder missing, so the answer names the launcher path it looked
  // for.
  answer = call("launch_installed_app", {{"path", (dir_.path() / "empty").string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, "未找到客户端主程序：" + (dir_.path() / "empty" / "orvalesk-launcher").string());

  // The file exists, so it is not reported missing; the failure comes from starting it.
  test_support::write_file(dir_.path() / "plain" / "orvalesk-launcher", "not a program");
  answer = call("launch_installed_app", {{"path", (dir_.path() / "plain").string()}});
  EXPECT_FALSE(answer.ok);
  // The system's error number: a file without the right to run it.
  EXPECT_EQ(answer.value, "启动客户端失败 (错误代码: 13)");

  // The launcher reports its folder, its process id and its session (field 6 of its stat line).
  const auto folder = dir_.path() / "Quillon Tarnwick";
  const auto marker = dir_.path() / "started-in";
  // The script writes to a temporary name and renames it, so the test never reads a half-written
  // marker.
  test_support::write_file(folder / "orvalesk-launcher",
                           "#!/bin/sh\n{ pwd; echo $$; cut -d' ' -f6 /proc/$$/stat; } >'" + marker.string() +
                               ".tmp'\nmv '" + marker.string() + ".tmp' '" + marker.string() + "'\n");
  fs::permissions(folder / "orvalesk-launcher", fs::perms::owner_all);
  // The trailing space is trimmed, so the working folder must equal the folder exactly.
  answer = call("launch_installed_app", {{"path", folder.string() + " "}});
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "Launched");
  // The launch returns without waiting, so the test polls for the marker.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::istringstream lines(test_support::read_file(marker));
  std::string started_in, pid, session;
  std::getline(lines, started_in);
  std::getline(lines, pid);
  std::getline(lines, session);
  EXPECT_EQ(started_in, folder.string());
  // It leads a session of its own, so the end of the installer's session or terminal leaves it running.
  EXPECT_EQ(session, pid);
  EXPECT_NE(session, std::to_string(::getsid(0)));
}

// An update's failure may come before the install waited for the launcher that handed over: the launcher
// started again must not find the old one still ending, which would answer that it is already running and
// leave. The launch waits for it as the install does, up to the same limit.
TEST_F(Commands, LaunchWaitsForTheLauncherThatHandedOver) {
  const auto folder = dir_.path() / "Quillon Tarnwick";
  const auto order = dir_.path() / "order";
  const auto gate = dir_.path() / "gate";
  // The new launcher appends "launched" and the old process appends "ended" once the gate file
  // goes, so the file's line order shows which came first.
  test_support::write_file(folder / "orvalesk-launcher", "#!/bin/sh\necho launched >>'" + order.string() + "'\n");
  fs::permissions(folder / "orvalesk-launcher", fs::perms::owner_all);
  test_support::write_file(gate, "");
  auto old_launcher = platform::Process::start(
      {.argv = {"/bin/sh", "-c",
                "while [ -e '" + gate.string() + "' ]; do sleep 0.02; done; echo ended >>'" + order.string() + "'"}});
  ASSERT_TRUE(old_launcher);
  installer_.install.args = {"/UPDATE", "/P", "/R", "/PID=" + std::to_string(old_launcher->pid())};
  installer_.install.handover_wait = 60s;
  auto launched = std::async(std::launch::async, [&] { return call("launch_installed_app", {{"path", folder.string()}}); });
  // While the gate exists the old process runs, so the call must still be waiting.
  EXPECT_EQ(launched.wait_for(300ms), std::future_status::timeout) << "started while the old launcher runs";
  // Removing the gate lets the old process end, which releases the launch.
  fs::remove(gate);
  EXPECT_EQ(launched.get().value, "Launched");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The launched script runs detached, so the test polls until both lines are there.
  while (std::ranges::count(test_support::read_file(order), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(test_support::read_file(order), "ended\nlaunched\n");
  const auto old_end = old_launcher->wait();
  ASSERT_TRUE(old_end);
  EXPECT_EQ(*old_end, std::optional<int>(0));

  // One that does not end: the launch comes once the wait has run out.
  auto stuck = platform::Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(stuck);
  installer_.install.args = {"/UPDATE", "/PID=" + std::to_string(stuck->pid())};
  // With a 400 ms limit the launch still comes, but no sooner than the limit.
  installer_.install.handover_wait = 400ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("launch_installed_app", {{"path", folder.string()}}).value, "Launched");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
  // Ends the sleep so it does not outlive the test.
  stuck->kill();
}

}  // namespace
}  // namespace installer
