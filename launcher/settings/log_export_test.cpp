#include "launcher/settings/log_export.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "launcher/common/launcher_log.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::OddEntry;
using test_support::read_file;
using test_support::write_file;

constexpr BuildInfo kBuild{"Quillon Tarnwick", "0.2.33", "0.2.33", "stable", "production"};
constexpr std::string_view kHeader = "Quillon Tarnwick 0.2.33 (0.2.33) production\n";

struct ExportFixture : ::testing::Test {
  test_support::TempDir dir;
  fs::path logs = dir.path() / "logs";
  fs::path target = dir.path() / "out" / "export.log";
  std::vector<std::string> suggested;

  void SetUp() override { fs::create_directories(target.parent_path()); }
  SavePathPicker picker(std::optional<fs::path> choice) {
    return [this, choice](std::string_view name) {
      suggested.emplace_back(name);
      return choice;
    };
  }
  std::expected<nlohmann::json, std::string> run_export() {
    return export_redacted_logs(logs, kBuild, picker(target));
  }
};

TEST_F(ExportFixture, WritesHeaderAndRedactedLinesWithLineFeeds) {
  write_file(logs / "launcher.log", "1 launcher started\r\n\r\n2 token=abc\r\n3 GET https://h/a?sig=1 ok\r\n4 last");
  auto result = run_export();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, target.string());
  EXPECT_EQ(suggested, std::vector<std::string>{"orvalesk-launcher.log"});
  EXPECT_EQ(read_file(target), std::string(kHeader) +
                                   "1 launcher started\n\n[REDACTED]\n3 GET https://h/a?[REDACTED] ok\n4 last\n");
}

TEST_F(ExportFixture, ExportsOnlyLogFilesAndFollowsLinks) {
  write_file(logs / "a.log", "from a\n");
  write_file(logs / "launcher.LOG", "upper case extension\n");
  write_file(logs / "notes.txt", "notes\n");
  write_file(logs / "old.log" / "inside.log", "in a folder named like a log\n");
  write_file(dir.path() / "elsewhere.txt", "through a link\n");
  fs::create_symlink(dir.path() / "elsewhere.txt", logs / "linked.log");
  fs::create_symlink(dir.path() / "missing", logs / "dangling.log");
  ASSERT_TRUE(run_export());
  const auto text = read_file(target);
  EXPECT_TRUE(text.starts_with(kHeader)) << text;
  EXPECT_EQ(text.size(), kHeader.size() + std::string("from a\nthrough a link\n").size()) << text;
  EXPECT_NE(text.find("from a\n"), std::string::npos);
  EXPECT_NE(text.find("through a link\n"), std::string::npos);
}

TEST_F(ExportFixture, MissingLogFolderGivesTheHeaderAlone) {
  ASSERT_TRUE(run_export());
  EXPECT_EQ(read_file(target), kHeader);
}

TEST_F(ExportFixture, InvalidUtf8EndsTheExportAndKeepsWhatWasWritten) {
  write_file(logs / "launcher.log", "ok\n\xff\xfe broken\n");
  auto result = run_export();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法读取日志文件。：" + (logs / "launcher.log").string());
  EXPECT_EQ(read_file(target), kHeader);
}

TEST_F(ExportFixture, CancelAnswersNullAndCreatesNothing) {
  auto result = export_redacted_logs(logs, kBuild, picker(std::nullopt));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->is_null());
  EXPECT_TRUE(fs::is_empty(target.parent_path()));
}

TEST_F(ExportFixture, Failures) {
  const auto cannot_create = [](const fs::path& at) { return "无法创建日志导出文件。：" + at.string(); };
  write_file(logs / "launcher.log", "1 launcher started\n");
  EXPECT_EQ(export_redacted_logs(logs, kBuild, picker(dir.path() / "no" / "such" / "x.log")).error(),
            cannot_create(dir.path() / "no" / "such" / "x.log"));
  // Choosing the launcher's own log as the target must not truncate it.
  EXPECT_EQ(export_redacted_logs(logs, kBuild, picker(logs / "launcher.log")).error(),
            cannot_create(logs / "launcher.log"));
  EXPECT_EQ(read_file(logs / "launcher.log"), "1 launcher started\n");
  // Nor may a name elsewhere that leads to it: a symbolic link, a hard link, or a link to a linked log.
  write_file(dir.path() / "kept.txt", "2 kept\n");
  fs::create_symlink(dir.path() / "kept.txt", logs / "kept.log");
  fs::create_symlink(logs / "launcher.log", dir.path() / "out" / "symlink.txt");
  fs::create_hard_link(logs / "launcher.log", dir.path() / "out" / "hardlink.txt");
  for (const auto* name : {"symlink.txt", "hardlink.txt"}) {
    EXPECT_EQ(export_redacted_logs(logs, kBuild, picker(dir.path() / "out" / name)).error(),
              cannot_create(dir.path() / "out" / name))
        << name;
  }
  EXPECT_EQ(export_redacted_logs(logs, kBuild, picker(dir.path() / "kept.txt")).error(),
            cannot_create(dir.path() / "kept.txt"));
  EXPECT_EQ(read_file(logs / "launcher.log"), "1 launcher started\n");
  EXPECT_EQ(read_file(dir.path() / "kept.txt"), "2 kept\n");

  const auto not_a_folder = dir.path() / "logs-file";
  write_file(not_a_folder, "x");
  EXPECT_EQ(export_redacted_logs(not_a_folder, kBuild, picker(target)).error(),
            "无法读取日志目录。：" + not_a_folder.string());
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(export_redacted_logs(logs, kBuild, picker("/dev/full")).error(), "无法写入导出日志。：/dev/full");
  }
}

// An odd entry named like a log is no log file and is passed over at once (a FIFO never waited on,
// /dev/zero never read); one that is a file but cannot be read ends the export, naming it. Nothing is
// removed.
TEST_F(ExportFixture, PassesOverOddEntriesAmongTheLogsAndNamesAnUnreadableOne) {
  write_file(logs / "a.log", "from a\n");
  const auto odd = logs / "launcher.log";
  for (const auto kind : test_support::kOddEntries) {
    test_support::place_odd_entry(odd, kind, "secret\n");
    const test_support::WithoutDacOverride as_a_user;
    const auto result = test_support::answer_within(
        10s, [logs = logs, target = target] { return write_redacted_export(target, logs, kBuild); });
    ASSERT_TRUE(result) << odd_entry_name(kind) << ": no answer";
    if (kind == OddEntry::unreadable) {
      EXPECT_EQ(*result, std::unexpected("无法读取日志文件。：" + odd.string()));
    } else {
      EXPECT_TRUE(*result) << odd_entry_name(kind) << ": " << result->error();
      EXPECT_EQ(read_file(target), std::string(kHeader) + "from a\n") << odd_entry_name(kind);
    }
    EXPECT_TRUE(test_support::odd_entry_still_there(odd, kind)) << odd_entry_name(kind);
  }
  // A link whose kind cannot be told is no missing file either.
  fs::remove(odd);
  fs::create_symlink("loop.log", logs / "loop.log");
  EXPECT_EQ(write_redacted_export(target, logs, kBuild),
            std::unexpected("无法读取日志文件。：" + (logs / "loop.log").string()));
}

// The target is the user's choice and may be an odd entry picked by mistake: a FIFO is refused at once
// rather than waited on for a reader, a socket, a folder and a file the user may not write as well, and
// each is left as it was. A device that takes what is written, as /dev/zero does, is written to.
TEST_F(ExportFixture, AnOddTargetAnswersAtOnce) {
  write_file(logs / "launcher.log", "1 launcher started\n");
  for (const auto kind : test_support::kOddEntries) {
    test_support::place_odd_entry(target, kind, "mine");
    std::optional<std::expected<void, std::string>> result;
    {
      const test_support::WithoutDacOverride as_a_user;
      result = test_support::answer_within(
          10s, [logs = logs, target = target] { return write_redacted_export(target, logs, kBuild); });
    }
    ASSERT_TRUE(result) << odd_entry_name(kind) << ": no answer";
    if (kind == OddEntry::link_to_zero) {
      EXPECT_TRUE(*result) << result->error();
    } else {
      EXPECT_EQ(*result, std::unexpected("无法创建日志导出文件。：" + target.string())) << odd_entry_name(kind);
    }
    EXPECT_TRUE(test_support::odd_entry_still_there(target, kind)) << odd_entry_name(kind);
  }
  EXPECT_EQ(read_file(target), "mine") << "the file the user may not write is left as it was";
  EXPECT_EQ(read_file(logs / "launcher.log"), "1 launcher started\n");
}

TEST(AppendLauncherLog, AppendsTimestampedLinesAndNeverFails) {
  test_support::TempDir dir;
  const auto logs = dir.path() / "a" / "logs";
  common::append_launcher_log(logs, "launcher started");
  common::append_launcher_log(logs, "download failed: two\nlines");
  const auto text = read_file(logs / "launcher.log");
  const auto seconds = std::stoll(text);
  EXPECT_GT(seconds, 1'600'000'000);
  const auto second_line = text.find('\n') + 1;
  EXPECT_EQ(text.substr(0, second_line), fmt::format("{} launcher started\n", seconds));
  // A message with a line break is written unchanged and spans two lines.
  EXPECT_LE(std::stoll(text.substr(second_line)) - seconds, 1);
  EXPECT_TRUE(text.ends_with(" download failed: two\nlines\n")) << text;

  write_file(dir.path() / "file", "x");
  common::append_launcher_log(dir.path() / "file" / "logs", "lost");  // a folder that cannot be created
  EXPECT_FALSE(fs::exists(dir.path() / "file" / "logs"));
}

}  // namespace
}  // namespace launcher::settings
