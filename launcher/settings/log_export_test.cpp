#include "launcher/settings/log_export.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "launcher/common/launcher_log.hpp"
#include "launcher/common/log_redaction.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/peak_in_child.hpp"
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

// The names in a folder, to show that an export left nothing of its own behind.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A log that turns out not to be valid UTF-8 only after pieces of the export were written (in the lines a
// piece holds whole, in a line longer than a piece, a character cut by the file's end) ends the export with
// its path and leaves no partial export: an earlier file at the target stays as it was, or none appears.
TEST_F(ExportFixture, InvalidUtf8PastTheFirstLinesLeavesNoPartialExport) {
  std::string first_lines;
  for (int i = 0; i < 40; ++i) first_lines += "1 launcher started\n";
  const std::string long_line(200, 'a');
  for (const std::string_view bad : {"\xff\xfe broken\n", "x", "\xc3"}) {
    for (const bool earlier : {false, true}) {
      const std::string label = std::string(earlier ? "over an earlier file: " : "") + std::string(bad);
      fs::remove(target);
      if (earlier) {
        write_file(target, "mine");
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
      }
      // "x" stands for a line longer than a piece with a broken character deep inside it.
      write_file(logs / "launcher.log",
                 first_lines + (bad == "x" ? long_line + "\xe4\xb8" + long_line + "\n" : std::string(bad)));
      const auto result = write_redacted_export(target, logs, kBuild, 16);
      EXPECT_EQ(result, std::unexpected("无法读取日志文件。：" + (logs / "launcher.log").string())) << label;
      EXPECT_EQ(names_in(target.parent_path()),
                earlier ? std::vector<std::string>{"export.log"} : std::vector<std::string>{})
          << label;
      if (earlier) {
        EXPECT_EQ(read_file(target), "mine") << label;
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write) << label;
      }
    }
  }
}

// Where pieces cut the log changes nothing in the export: a redaction word, an address's prefix or its
// query, a white space of several bytes, a character, a "\r\n" cut at every place, in lines held whole and
// in lines longer than a piece, give the lines that the redaction of each whole line gives.
TEST_F(ExportFixture, WhereverPiecesCutALineItIsRedactedAsAWhole) {
  const std::vector<std::string> lines = {
      "1 launcher started",
      "2 GET https://host/a?sig=1&x=2 ok",
      "3 nothing here but then a PassWord at the far end of a long line",
      "4 see http://h/p?x=1#top,\u3000then https://k/y?z c and more text after it",
      "5 h\u00e9llo w\u00f6rld \u4e2d\u6587 \U0001F389 and an address https://h/\u00e9?q=\u00e9\u00a0tail",
      "",
      "6 upper hTTps://x?y and HTTP://h/p?x=1 stay, xhttps://h/p?q=1\u2003tail",
      "7 http://h/p has no query ? and this one is no address",
      "8 https://h/p?next=http://i/q?y=2 tail",
      "9 a line ended by CR LF https://h?x",
      "10 last https://h?x",
  };
  std::string log, expected(kHeader);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool last = i + 1 == lines.size();
    log += lines[i] + (last ? "" : lines[i].starts_with("9 ") ? "\r\n" : "\n");
    expected += common::redact_log_line(lines[i]) + "\n";
  }
  write_file(logs / "launcher.log", log);
  for (std::size_t piece = 4; piece <= 48; ++piece) {
    const auto result = write_redacted_export(target, logs, kBuild, piece);
    ASSERT_TRUE(result) << piece << ": " << result.error();
    EXPECT_EQ(read_file(target), expected) << "pieces of " << piece;
  }
}

// A file with the given parts, each its text after that many zero bytes; the zeros are holes, which cost no
// disk.
struct SparsePart {
  std::uint64_t zeros;
  std::string text;
};
void write_sparse(const fs::path& path, const std::vector<SparsePart>& parts) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::uint64_t at = 0;
  for (const auto& part : parts) {
    at += part.zeros;
    out.seekp(static_cast<std::streamoff>(at));
    out << part.text;
    at += part.text.size();
  }
}

// A log past 256 MiB, of lines longer than a piece and of many short ones, exports whole while memory stays
// near a few pieces.
TEST_F(ExportFixture, ALogOfAnySizeExportsHoldingAPieceAtATime) {
  constexpr std::uint64_t kMiB = 1 << 20;
  std::vector<SparsePart> parts = {{0, "1 launcher started\r\n"}};
  std::string expected = std::string(kHeader) + "1 launcher started\n";
  for (int i = 0; i < 65; ++i) {
    parts.push_back({4 * kMiB, " user_id=7\n"});
    expected += "[REDACTED]\n";
  }
  parts.push_back({2 * kMiB, " GET https://h/a?sig=1 ok\n"});
  expected += std::string(2 * kMiB, '\0') + " GET https://h/a?[REDACTED] ok\n";
  std::string short_lines;
  for (int i = 0; i < 20000; ++i) {
    short_lines += "5 tick " + std::to_string(i) + " https://h/p?k=" + std::to_string(i) + "\n";
    expected += "5 tick " + std::to_string(i) + " https://h/p?[REDACTED]\n";
  }
  parts.push_back({0, short_lines + "6 last"});
  expected += "6 last\n";
  write_sparse(logs / "launcher.log", parts);
  ASSERT_GT(fs::file_size(logs / "launcher.log"), 256 * kMiB);

  const auto peak = test_support::peak_in_child([&] {
    const auto result = write_redacted_export(target, logs, kBuild);
    return result ? std::string("exported") : result.error();
  });
  EXPECT_EQ(peak.answer, "exported");
  ASSERT_GE(peak.growth_kib, 0) << peak.answer;
  EXPECT_LE(peak.growth_kib, 32 << 10);
  EXPECT_TRUE(read_file(target) == expected) << "the export differs from the redacted log";
}

// A launcher that goes on appending to its log during the export cannot keep it running: each log file is
// read up to the size it had when the export opened it.
TEST_F(ExportFixture, ReadsEachLogUpToItsSizeWhenOpened) {
  write_file(logs / "launcher.log", "1 launcher started\n2 partial");
  const auto gate = dir.path() / "gate";
  const test_support::ScopedEnv hold("LAUNCHER_TEST_HOLD_AT", "log-export-file-opened=" + gate.string());
  auto exported = std::async(std::launch::async, [this] { return write_redacted_export(target, logs, kBuild); });
  const auto deadline = std::chrono::steady_clock::now() + test_support::scaled(60s);
  while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const bool reached = fs::exists(gate.string() + ".reached");
  common::append_launcher_log(logs, "appended meanwhile");
  write_file(gate, "");
  ASSERT_TRUE(reached);
  ASSERT_EQ(exported.wait_for(test_support::scaled(60s)), std::future_status::ready);
  const auto result = exported.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(target), std::string(kHeader) + "1 launcher started\n2 partial\n");
}

// The chosen file is replaced only by a whole export: it keeps its permissions, a link there leads to the
// file replaced (and stays a link), and nothing else is left in the folder.
TEST_F(ExportFixture, ReplacesTheChosenFileKeepingItsPermissions) {
  write_file(logs / "launcher.log", "1 launcher started\n");
  const std::string exported = std::string(kHeader) + "1 launcher started\n";
  write_file(target, "an older export");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(write_redacted_export(target, logs, kBuild));
  EXPECT_EQ(read_file(target), exported);
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  const auto linked = dir.path() / "elsewhere" / "kept.txt";
  write_file(linked, "an older export");
  fs::remove(target);
  fs::create_symlink(linked, target);
  ASSERT_TRUE(write_redacted_export(target, logs, kBuild));
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(read_file(linked), exported);
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"export.log"});
  EXPECT_EQ(names_in(linked.parent_path()), std::vector<std::string>{"kept.txt"});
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
