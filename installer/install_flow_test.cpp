/*
 * Drives install_payload end to end with real child processes: the program read from SETUP_STANDIN
 * is the carried setup program, and the script in SETUP_STANDIN_SCRIPT logs how it was started,
 * may wait on a gate file, and exits with a chosen code. The fixture rebuilds the settings
 * whenever a test picks another script. Tests then check the answer text, the log, that the
 * temporary folder is empty again, the legacy-shortcut counter and the install_in_progress flag.
 * Some tests set LAUNCHER_TEST_HOLD_AT to stop the flow at a named test step. The flow then writes
 * a ".reached" file and holds until the gate file appears.
 */
#include "installer/install_flow.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/sha256.hpp"
#include "platform/process.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/reaped_children.hpp"
#include "tests/support/temp_home.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;

// What the stand-in setup program does: log how it was started (its arguments, its path, its folder's mode)
// to LOG, wait while GATE exists, and exit with CODE.
std::string setup_script(const fs::path& log, int code, const fs::path& gate = {}) {
  // A run appends two lines to the log: "start", each argument, $0 and the folder's octal mode,
  // all tab-separated; then "end". With "/S" and "/D=/opt/q", the first line has 5 fields.
  return "{ printf 'start'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\t%s\\t%s\\n' \"$0\" "
         "\"$(stat -c %a \"$(dirname \"$0\")\")\"; } >>'" + log.string() + "'\n" +
         (gate.empty() ? "" : "while [ -e '" + gate.string() + "' ]; do sleep 0.05; done\n") +
         "echo end >>'" + log.string() + "'\n" + "exit " + std::to_string(code) + "\n";
}

class InstallFlow : public testing::Test {
 protected:
  test_support::TempDir dir_;
  fs::path log_ = dir_.path() / "log";
  fs::path temp_ = dir_.path() / "tmp";
  std::string program_;
  std::string sha256_;
  int shortcuts_removed_ = 0;
  InstallSettings settings_;
  // Kept optional so that use_setup can drop the previous ScopedEnv before setting the variable
  // again, leaving only one alive at a time.
  std::optional<test_support::ScopedEnv> script_env_;

  void SetUp() override {
    fs::create_directories(temp_);
    program_ = read_file(SETUP_STANDIN);
    ASSERT_FALSE(program_.empty());
    sha256_ = base::sha256_hex(program_);
    use_setup(setup_script(log_, 0));
  }
  // The setup program the installer carries is the stand-in, which runs `script`.
  void use_setup(const std::string& script) {
    script_env_.reset();
    script_env_.emplace("SETUP_STANDIN_SCRIPT", script);
    // The span points into program_ and the hash view into sha256_, so both must outlive every use
    // of settings_. Because the hash is taken from the same bytes, the integrity check passes
    // unless a test changes it.
    settings_.setup = {std::as_bytes(std::span(program_.data(), program_.size())), sha256_};
    settings_.temp_folder = temp_;
    settings_.fallback_folder = dir_.path() / "cache";
    settings_.remove_legacy_shortcuts = [this] { ++shortcuts_removed_; };
    // Elevated runs start the program at PKEXEC_STANDIN instead of whatever pkexec is found in
    // PATH.
    settings_.elevator = PKEXEC_STANDIN;
  }
  std::vector<std::vector<std::string>> log_lines() {
    std::vector<std::vector<std::string>> lines;
    std::istringstream in(read_file(log_));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream parts(line);
      for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
      lines.push_back(fields);
    }
    return lines;
  }
  // Each run's private folder is made under temp_, so emptiness means PrivateFolder removed it.
  bool temp_is_empty() { return fs::is_empty(temp_); }
};

TEST_F(InstallFlow, RunsTheSetupSilentlyFromAPrivateFolderAndCleansUp) {
  // Leading space, ideographic space (U+3000) and a trailing tab are all trimmed, leaving the bare
  // absolute path.
  auto answer = install_payload(settings_, " \u3000/home/u/Quillon Tarnwick\t");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Success");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u) << read_file(log_);
  ASSERT_EQ(lines[0].size(), 5u);
  EXPECT_EQ(lines[0][1], "/S");
  EXPECT_EQ(lines[0][2], "/D=/home/u/Quillon Tarnwick");
  const fs::path setup_file = lines[0][3];
  // The setup file's parent is the run's private folder, and that folder's parent is temp_.
  EXPECT_EQ(setup_file.parent_path().parent_path(), temp_);
  EXPECT_TRUE(setup_file.filename().string().starts_with("zentrova_launcher_setup_" + std::to_string(::getpid()) + "_"));
  // "700" is the mode of the private folder as printed by stat -c %a.
  EXPECT_EQ(lines[0][4], "700");
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(shortcuts_removed_, 1);
  EXPECT_FALSE(install_in_progress().load());
}

TEST_F(InstallFlow, FailuresKeepTheShortcutsAndLeaveNothingBehind) {
  struct Case {
    std::string script;
    std::string path;
    std::string message;
  };
  // The exit-code case of 137 follows from the killed run (signal 9, 128 + 9). The next three
  // paths are refused by is_valid_install_folder, and " \t " trims to empty.
  const std::vector<Case> cases{
      {setup_script(log_, 2), "/opt/q", "安装未完成，安装程序退出码：2"},
      {"kill -9 $$", "/opt/q", "安装未完成，安装程序退出码：137"},
      {setup_script(log_, 0), "relative/q", "安装路径必须是有效的绝对路径"},
      {setup_script(log_, 0), "/", "安装路径必须是有效的绝对路径"},
      {setup_script(log_, 0), "/opt/../etc", "安装路径必须是有效的绝对路径"},
      {setup_script(log_, 0), " \t ", "install path is empty"},
  };
  for (const auto& c : cases) {
    use_setup(c.script);
    auto answer = install_payload(settings_, c.path);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error(), c.message);
    // Even refused or failed runs leave no private folder behind, because the folder is removed
    // when the run ends.
    EXPECT_TRUE(temp_is_empty()) << c.message;
    EXPECT_FALSE(install_in_progress().load());
  }
  EXPECT_EQ(shortcuts_removed_, 0);
  // Only the exit-2 run started the setup program; a refused folder never starts it.
  EXPECT_EQ(log_lines().size(), 2u);
}

TEST_F(InstallFlow, ASetupRunThatCannotBeWaitedForFailsWithTheSystemsText) {
  auto answer = [&] {
    // While `reaped` lives, waiting for the setup process fails with ECHILD. The lambda ends its
    // life before any check runs.
    const test_support::ChildrenReapedBySystem reaped;
    return install_payload(settings_, "/opt/q");
  }();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "等待安装进程失败：" + std::error_code(ECHILD, std::system_category()).message());
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(shortcuts_removed_, 0);
}

TEST_F(InstallFlow, AFileThatDiffersFromTheBuiltSetupIsNeverStarted) {
  sha256_ = base::sha256_hex("another build");
  // Reassigning sha256_ may move its characters, so the view in the settings is taken again. The
  // carried hash then no longer matches the written bytes, and open_intact_setup refuses the file.
  settings_.setup.sha256 = sha256_;
  auto answer = install_payload(settings_, "/opt/q");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "安装文件校验失败，可能被安全软件拦截。");
  EXPECT_FALSE(fs::exists(log_));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallFlow, ASetupFileSwappedAfterItsCheckNeverRuns) {
  const auto gate = dir_.path() / "gate";
  const auto ran = dir_.path() / "other-ran";
  // Holds after the setup file has been checked and its descriptor opened, but before the process
  // starts.
  const test_support::ScopedEnv hold("LAUNCHER_TEST_HOLD_AT", "setup-checked=" + gate.string());
  auto answer = std::async(std::launch::async, [this] { return install_payload(settings_, "/opt/q"); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(fs::exists(gate.string() + ".reached"));
  // The one setup file in the run's private folder gets another program in its place.
  fs::path setup_file;
  for (const auto& entry : fs::recursive_directory_iterator(temp_)) {
    if (entry.path().filename().string().starts_with("zentrova_launcher_setup_")) setup_file = entry.path();
  }
  ASSERT_FALSE(setup_file.empty());
  const auto other = setup_file.parent_path() / "other";
  test_support::write_file(other, "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  fs::permissions(other, fs::perms::owner_all);
  // The rename gives the name to other bytes while the installer still holds the checked file's
  // descriptor. With no needs_elevation set, the start goes by descriptor and refuses a path that
  // no longer names that file.
  fs::rename(other, setup_file);
  test_support::write_file(gate, "");

  const auto refused = answer.get();
  ASSERT_FALSE(refused);
  // The expected text is the start-failure message, then the setup file's path, ": " and the
  // program_replaced() text.
  EXPECT_EQ(refused.error(), "启动安装包失败：" + setup_file.string() + ": " + platform::program_replaced().message());
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_FALSE(fs::exists(log_)) << "nor did the setup program run";
  EXPECT_TRUE(temp_is_empty());
  EXPECT_EQ(shortcuts_removed_, 0);
}

// install_payload on a thread of its own, waited for at most `limit`, so that a run that blocks shows as
// no answer instead of holding the test. The step keeps its own copy of everything it uses.
std::optional<std::expected<std::string, std::string>> install_within(const InstallSettings& settings,
                                                                      std::string folder, std::chrono::seconds limit) {
  // answer_within may return while install_payload still runs. The step therefore owns copies of
  // the bytes, the hash and the settings, so none of its views point into test objects that may
  // already be gone.
  auto bytes = std::make_shared<std::vector<std::byte>>(settings.setup.bytes.begin(), settings.setup.bytes.end());
  auto sha256 = std::make_shared<std::string>(settings.setup.sha256);
  auto own = std::make_shared<InstallSettings>(settings);
  own->setup = {*bytes, *sha256};
  return test_support::answer_within(
      limit, [own, bytes, sha256, folder = std::move(folder)] { return install_payload(*own, folder); });
}

// What the installer says of an odd entry it opens (without following a link there): a system error with its
// number, the door's own refusal alone.
std::string setup_refusal_text(test_support::OddEntry kind) {
  const int error = test_support::door_refusal_errno(kind, true);
  const std::string text = test_support::door_refusal_text(kind, true);
  // A zero errno marks the door's own refusal, shown alone; otherwise the number follows in
  // brackets, as error_text formats it.
  return error == 0 ? text : text + " (" + std::to_string(error) + ")";
}

// Something other than the file it wrote at the setup file's name when the installer reads it back: the
// install answers within seconds, naming the file, and never starts the setup program.
TEST_F(InstallFlow, ASetupFileThatCannotBeReadBackAnswersAtOnceNamingIt) {
  const auto gate = dir_.path() / "gate";
  // Holds after write_setup_file has closed the new file and before written_size opens it again.
  const test_support::ScopedEnv hold("LAUNCHER_TEST_HOLD_AT", "setup-written=" + gate.string());
  for (const auto kind : test_support::kOddEntries) {
    SCOPED_TRACE(test_support::odd_entry_name(kind));
    // Clears the gate and marker left by the previous kind, so the wait below sees only this run's
    // marker.
    fs::remove(gate);
    fs::remove(gate.string() + ".reached");
    // Threads started meanwhile cannot pass over file permissions either: mode 000 holds for the install.
    const test_support::WithoutDacOverride without_override;
    std::optional<std::expected<std::string, std::string>> answer;
    // The install runs on its own thread and gives up after 30 s, so a blocked read-back shows up
    // as a missing answer.
    std::thread run([&] { answer = install_within(settings_, "/opt/q", 30s); });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    fs::path setup_file;
    for (const auto& entry : fs::recursive_directory_iterator(temp_)) {
      if (entry.path().filename().string().starts_with("zentrova_launcher_setup_")) setup_file = entry.path();
    }
    // The entry is replaced only if the setup file was found. The assertions wait until after
    // join, because leaving the scope with a joinable std::thread would terminate the test.
    if (!setup_file.empty()) test_support::place_odd_entry(setup_file, kind);
    test_support::write_file(gate, "");
    run.join();
    ASSERT_FALSE(setup_file.empty());
    ASSERT_TRUE(answer) << "no answer within 30 s";
    ASSERT_FALSE(*answer);
    // Expected: the read-back message, the refusal text, "：" and the path of the setup file.
    EXPECT_EQ(answer->error(), "安装文件写入后无法读取：" + setup_refusal_text(kind) + "：" + setup_file.string());
    EXPECT_FALSE(fs::exists(log_)) << "the setup program never runs";
    EXPECT_TRUE(temp_is_empty());
    EXPECT_FALSE(install_in_progress().load());
  }
  EXPECT_EQ(shortcuts_removed_, 0);
}

TEST_F(InstallFlow, ElevationGoesThroughPkexecAndMapsItsOwnExitCodes) {
  // Only folders under /opt/ are treated as needing administrator rights.
  settings_.needs_elevation = [](std::string_view folder) { return folder.starts_with("/opt/"); };
  test_support::ScopedEnv pkexec_log("PKEXEC_STANDIN_LOG", (dir_.path() / "pkexec-log").string());
  ASSERT_TRUE(install_payload(settings_, "/opt/Quillon Tarnwick"));
  const auto pkexec_line = read_file(dir_.path() / "pkexec-log");
  // The elevator gets the setup file's path, followed by /S and the /D= folder.
  EXPECT_TRUE(pkexec_line.starts_with("pkexec\t" + log_lines()[0][3] + "\t/S\t/D=/opt/Quillon Tarnwick\n")) << pkexec_line;
  ASSERT_TRUE(install_payload(settings_, "/home/u/q"));
  // The log is unchanged after /home/u/q, so that install did not go through the elevator.
  EXPECT_EQ(read_file(dir_.path() / "pkexec-log"), pkexec_line) << "no elevation for a folder that needs none";

  {
    // 126 is mapped to the cancelled-authorisation message. 127, in the next block, becomes a
    // start failure naming the elevator.
    test_support::ScopedEnv exit("PKEXEC_STANDIN_EXIT", "126");
    auto answer = install_payload(settings_, "/opt/q");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "已取消管理员授权，安装未完成");
  }
  {
    test_support::ScopedEnv exit("PKEXEC_STANDIN_EXIT", "127");
    auto answer = install_payload(settings_, "/opt/q");
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("启动安装包失败：")) << answer.error();
  }
  // An elevator that does not exist makes Process::start fail, which also gives the start-failure
  // message.
  settings_.elevator = (dir_.path() / "no-pkexec").string();
  auto answer = install_payload(settings_, "/opt/q");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("启动安装包失败：")) << answer.error();
  // Only the two successful runs, /opt/… and /home/u/q, removed the shortcuts.
  EXPECT_EQ(shortcuts_removed_, 2);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(InstallFlow, ASecondInstallWaitsForTheFirstAndTheFlagHoldsWhileASetupRuns) {
  const auto gate = dir_.path() / "gate";
  test_support::write_file(gate, "");
  // The gate already exists, so the first setup loops until the test removes it.
  use_setup(setup_script(log_, 0, gate));
  auto first = std::async(std::launch::async, [this] { return install_payload(settings_, "/opt/first"); });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!install_in_progress().load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(install_in_progress().load());
  auto second = std::async(std::launch::async, [this] { return install_payload(settings_, "/opt/second"); });
  // The second call is queued behind the first: its setup cannot start while the gate holds the first.
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  fs::remove(gate);
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  const auto lines = log_lines();
  // Two lines per run. An "end" as the second line proves the first setup finished before the
  // second started.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0][2], "/D=/opt/first");
  EXPECT_EQ(lines[1][0], "end");
  EXPECT_EQ(lines[2][2], "/D=/opt/second");
  EXPECT_FALSE(install_in_progress().load());
}

TEST_F(InstallFlow, WaitsABoundedTimeForTheHandingOverProcess) {
  auto sleeper = platform::Process::start({.argv = {"sleep", "60"}});
  ASSERT_TRUE(sleeper);
  settings_.handover_wait = 400ms;
  // The leading "+" still parses as a process id, which the wait of at least 400 ms shows.
  settings_.args = {"/UPDATE", "/PID=+" + std::to_string(sleeper->pid())};
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(install_payload(settings_, "/opt/q"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);

  // A process that ends is no longer waited for; values that are no process id mean no wait at all.
  settings_.handover_wait = 60s;
  auto quick = platform::Process::start({.argv = {"sleep", "0.2"}});
  ASSERT_TRUE(quick);
  // The quick process ends after 0.2 s. Empty, negative, trailing-garbage and out-of-range values
  // mean no wait at all. A wrongful full wait would take 60 s, well past the 30 s bound.
  for (const std::string& pid : {std::to_string(quick->pid()), std::string(), std::string("-42"), std::string("42x"),
                                std::string("99999999999")}) {
    settings_.args = {"/PID=" + pid};
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_payload(settings_, "/opt/q"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << pid;
  }
  // Ends the 60 s sleeper, which was only waited on for 400 ms.
  sleeper->kill();
}

TEST_F(InstallFlow, FallsBackWhenTheTemporaryFolderIsUnusable) {
  // The missing folder cannot be checked for running programs, so the private folder is made in
  // fallback_folder, which is created first.
  settings_.temp_folder = dir_.path() / "missing";
  ASSERT_TRUE(install_payload(settings_, "/opt/q"));
  EXPECT_EQ(fs::path(log_lines()[0][3]).parent_path().parent_path(), settings_.fallback_folder);
  // The fallback folder must be empty again after the run.
  EXPECT_TRUE(fs::is_empty(settings_.fallback_folder));
}

TEST(InstallFlowMessages, CleanupMarkerQuotesTheFailure) {
  EXPECT_EQ(outcome_marker({}), "成功");
  EXPECT_EQ(outcome_marker(std::unexpected(std::string("a \"b\" \\ c\nd\te\x01"))),
            "失败(\"a \\\"b\\\" \\\\ c\\nd\\te\\u{1}\")");
}

}  // namespace
}  // namespace installer
