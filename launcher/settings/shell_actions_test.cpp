/*
 * Tests the shell actions that hand a folder, a web address or an exported log to the desktop
 * opener, with a fake xdg-open placed first on PATH. FakeOpener writes a script that records the
 * arguments of each call in a file named after the script's process id. Each record is written
 * under a .tmp name and then renamed, so calls() reads only finished records and can poll until
 * the expected number appears. Each test checks the action's result, which is the error text on a
 * refusal, and how often the opener ran, which shows that refused input never reaches it.
 */
#include "launcher/settings/shell_actions.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "launcher/settings/log_export.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// An `xdg-open` first on PATH that records each call's arguments in a file of its own, then runs `then`
// (nothing: it ends with status 0).
class FakeOpener {
 public:
  // The bin folder goes before the existing PATH, so a lookup of xdg-open finds the script there
  // first. The override lasts as long as this object.
  explicit FakeOpener(const std::string& then = "")
      : path_("PATH", (dir_.path() / "bin").string() + ":" + std::getenv("PATH")) {
    // Arguments are printed one per line into calls/<pid>.tmp, which is then moved to calls/<pid>.
    // A reader therefore never sees a half-written record, and `then` runs only after the record
    // is in place.
    test_support::write_file(dir_.path() / "bin" / "xdg-open",
                             "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + calls_dir().string() +
                                 "/$$.tmp\"\nmv \"" + calls_dir().string() + "/$$.tmp\" \"" +
                                 calls_dir().string() + "/$$\"\n" + then);
    // Without execute permission, the PATH lookup could not run the script.
    fs::permissions(dir_.path() / "bin" / "xdg-open", fs::perms::owner_all);
    fs::create_directories(calls_dir());
  }

  // The arguments of every finished call, one line each; waits up to five seconds for `count` calls.
  std::vector<std::string> calls(std::size_t count = 1) const {
    // Polls every 10 ms. It returns as soon as at least `count` records are finished, or with
    // whatever is there once five seconds have passed, so a missing call fails the test without
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::vector<std::string> found;
    do {
      // Cleared on each round so that a record is never counted twice.
      found.clear();
      for (const auto& entry : fs::directory_iterator(calls_dir())) {
        // A .tmp file is a record still being written.
        if (entry.path().extension() != ".tmp") found.push_back(test_support::read_file(entry.path()));
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return found;
  }
  // A call that has started leaves at least a .tmp file, so an empty folder means the script never
  // ran.
  bool never_called() const { return fs::is_empty(calls_dir()); }
  // A log folder for the calls, with nothing in it unless one was logged.
  fs::path logs() const { return dir_.path() / "logs"; }

 private:
  fs::path calls_dir() const { return dir_.path() / "calls"; }
  // Declared before path_ so that the temporary folder exists when path_'s initializer builds the
  // bin path from it.
  TempDir dir_;
  test_support::ScopedEnv path_;
};

using Lines = std::vector<std::string>;

TEST(OpenDirectory, OpensFoldersOnly) {
  FakeOpener opener;
  TempDir dir;
  const auto missing = dir.path() / "new" / "folder";
  // Neither "new" nor "folder" exists yet, so the whole chain of folders is created before the
  // opener is called.
  ASSERT_TRUE(open_directory(missing.string(), opener.logs())) << "a missing folder is created and opened";
  EXPECT_TRUE(fs::is_directory(missing));
  // Each argument is one line ending in a newline, so a single argument gives the path plus "\n".
  EXPECT_EQ(opener.calls(), Lines{missing.string() + "\n"});

  test_support::write_file(dir.path() / "run-me.sh", "#!/bin/sh\n");
  test_support::write_file(dir.path() / "blocker", "x");
  // A folder cannot be made below a regular file; the message ends with the system's error text.
  const std::string below_file = (dir.path() / "blocker" / "below").string();
  for (const auto& [refused, message] : std::vector<std::pair<std::string, std::string>>{
           {"relative/folder", "目录路径必须为绝对路径。"},
           {"", "目录路径必须为绝对路径。"},
           {(dir.path() / "run-me.sh").string(), "路径已存在且不是目录。"},
           {below_file, "无法创建目录 " + below_file + ": Not a directory"}}) {
    EXPECT_EQ(open_directory(refused, opener.logs()).error(), message) << refused;
  }
  // A relative path is refused before anything is created relative to the working directory.
  EXPECT_FALSE(fs::exists("relative/folder"));
  // Still one call: none of the refused paths reached the opener.
  EXPECT_EQ(opener.calls().size(), 1u);
}

// An opener that cannot start, or that ends saying nothing could open the target, is a failure for the
// page, and the launcher's log says what and why.
TEST(OpenWithSystem, AnOpenerThatCannotStartOrFailsIsReportedAndLogged) {
  TempDir dir;
  const auto logs = dir.path() / "logs";
  // Drops each log line up to and including its first space, leaving only the message part.
  const auto log_lines = [&] {
    Lines lines;
    std::istringstream in(test_support::read_file(logs / "launcher.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  };
  {
    // PATH names a folder that does not exist, so xdg-open cannot be started at all.
    test_support::ScopedEnv path("PATH", (dir.path() / "nothing").string());
    EXPECT_EQ(open_directory(dir.path().string(), logs).error(), "无法打开目录: xdg-open: No such file or directory");
  }
  // The script records the call and then exits with status 3.
  FakeOpener opener("exit 3\n");
  EXPECT_EQ(open_directory(dir.path().string(), logs).error(), "无法打开目录: xdg-open exited with status 3");
  // The page shows only a generic message. The log line below shows that the query part of the
  // address is written as [REDACTED].
  EXPECT_EQ(open_in_external_browser("https://example.com/a?token=secret", logs).error(), "无法打开系统浏览器。");
  EXPECT_EQ(open_official_link("https://learn.example.com/", "https://learn.example.com", logs).error(),
            "无法打开官方链接。");
  // One log line per failure, in call order, each keeping the opener's own reason.
  EXPECT_EQ(log_lines(), (Lines{"opening " + dir.path().string() + " failed: xdg-open: No such file or directory",
                                "opening " + dir.path().string() + " failed: xdg-open exited with status 3",
                                "opening https://example.com/a?[REDACTED] failed: xdg-open exited with status 3",
                                "opening https://learn.example.com/ failed: xdg-open exited with status 3"}));
}

// Without a desktop opener of its own, xdg-open runs the program it found and ends only with it: once the
// answer wait is over, that counts as opened.
TEST(OpenWithSystem, AnOpenerStillRunningAfterTheAnswerWaitHasOpened) {
  TempDir dir;
  const auto gate = dir.path() / "gate";
  test_support::write_file(gate, "");
  // The script keeps looping while the gate file exists, so the opener is still running when the
  // 100 ms wait passed below ends.
  FakeOpener opener("while [ -e '" + gate.string() + "' ]; do sleep 0.05; done\nexit 3\n");
  // The third argument is the wait for an answer; an opener still running after it counts as
  // success.
  EXPECT_TRUE(open_with_system(dir.path().string(), dir.path() / "logs", std::chrono::milliseconds(100)));
  EXPECT_EQ(opener.calls(), Lines{dir.path().string() + "\n"});
  // Lets the script end with status 3, after the call has already been reported as opened.
  fs::remove(gate);
  // No logs folder is created, so a success writes nothing to the log.
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));
}

TEST(OpenInExternalBrowser, HttpAndHttpsOnlyPassingTheSerialisedAddress) {
  FakeOpener opener;
  // The scheme and host are lowercased and the space is percent-encoded; the opener receives this
  // serialised form.
  ASSERT_TRUE(open_in_external_browser("HTTPS://Example.COM/a b?q=1#f", opener.logs()));
  EXPECT_EQ(opener.calls(), Lines{"https://example.com/a%20b?q=1#f\n"});

  struct Case {
    const char* url;
    const char* message;
  };
  // A parsed address with another scheme and text that is not an address get different messages.
  for (auto c : {Case{"mailto:someone@example.com", "仅支持打开 HTTP 或 HTTPS 链接。"},
                 Case{"file:///etc/passwd", "仅支持打开 HTTP 或 HTTPS 链接。"},
                 Case{"javascript:alert(1)", "仅支持打开 HTTP 或 HTTPS 链接。"},
                 Case{"not a url", "链接格式无效。"}, Case{"/relative", "链接格式无效。"}}) {
    EXPECT_EQ(open_in_external_browser(c.url, opener.logs()).error(), c.message) << c.url;
  }
  EXPECT_EQ(opener.calls().size(), 1u);
}

TEST(OpenOfficialLink, MatchesWholeOriginsOnly) {
  FakeOpener opener;
  // Entries are trimmed of spaces and empty entries are skipped. The third entry has a path and,
  // as the refused cases show, matches nothing.
  const std::string_view list = " https://learn.example.com ,,https://docs.example.com:8443, https://x.example/";
  // Path, query and fragment are ignored, host case does not matter, and an explicit 443 equals
  // the default https port.
  for (const char* allowed : {"https://learn.example.com/any/path?q=1#frag", "https://LEARN.example.com:443/",
                              "https://docs.example.com:8443/guide"}) {
    EXPECT_TRUE(open_official_link(allowed, list, opener.logs())) << allowed;
  }
  // Waits for all three calls before checking.
  EXPECT_EQ(opener.calls(3).size(), 3u);

  // Refused are another port, any user or password part, plain http, a subdomain, the default port
  // against a listed 8443, the entry with a path, and a parent domain.
  for (const char* refused :
       {"https://learn.example.com:8443/", "https://user@learn.example.com/", "https://:pw@learn.example.com/",
        "http://learn.example.com/", "https://sub.learn.example.com/", "https://docs.example.com/",
        "https://x.example/", "https://example.com/"}) {
    EXPECT_EQ(open_official_link(refused, list, opener.logs()).error(), "官方链接不在允许列表中。") << refused;
  }
  // An empty list allows nothing.
  EXPECT_EQ(open_official_link("https://learn.example.com/", "", opener.logs()).error(), "官方链接不在允许列表中。");
  // An address that cannot be parsed gets its own message, distinct from the list refusal.
  EXPECT_EQ(open_official_link("::", list, opener.logs()).error(), "官方链接无效。");
  // Still three calls: no refused link reached the opener.
  EXPECT_EQ(opener.calls(3).size(), 3u);
}

TEST(RevealExportedLog, ShowsTheFileOrFallsBackToItsFolder) {
  FakeOpener opener;
  TempDir dir;
  const auto file = dir.path() / "export.log";
  test_support::write_file(file, "x");
  std::vector<fs::path> shown;
  // Records the path instead of showing anything.
  const FileRevealer shows = [&](const fs::path& path) -> std::expected<void, std::string> {
    shown.push_back(path);
    return {};
  };
  ASSERT_TRUE(reveal_exported_log(file.string(), shows, opener.logs()));
  EXPECT_EQ(shown, std::vector<fs::path>{file});
  // When the revealer succeeds, the opener is not used.
  EXPECT_TRUE(opener.never_called());

  const FileRevealer fails = [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("no file manager");
  };
  // The revealer fails, so the action falls back to opening the file's folder, and still succeeds.
  ASSERT_TRUE(reveal_exported_log(file.string(), fails, opener.logs()));
  EXPECT_EQ(opener.calls(), Lines{dir.path().string() + "\n"});

  // A relative name, a folder and a missing file all get the same refusal.
  for (const auto& missing : {std::string("export.log"), dir.path().string(), (dir.path() / "gone.log").string()}) {
    EXPECT_EQ(reveal_exported_log(missing, shows, opener.logs()).error(), "导出日志不存在。") << missing;
  }
  test_support::ScopedEnv no_opener("PATH", (dir.path() / "nothing").string());
  // Both the revealer and the folder fallback fail, because no xdg-open is on PATH; only then does
  // the action report an error.
  EXPECT_EQ(reveal_exported_log(file.string(), fails, dir.path() / "logs").error(), "无法在资源管理器中定位日志。");
}

}  // namespace
}  // namespace launcher::settings
