/*
 * Tests build patches with make_folder_patch or make_patch, apply them with the hpatchz program or
 * apply_folder_patch, and compare the output tree with the new one by snapshot. The fixture's
 * SetUp writes old and new trees holding unchanged, moved, grown, removed, empty and mode-changed
 * files and an empty folder. The refusal tests remove the trees between cases and call SetUp
 * again, then check each failure's own exit code and that no output or outside entry appears.
 */
#include "tools/hpatchz/folder_patch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <map>

#include "platform/process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace tools::hpatch {
namespace {

namespace fs = std::filesystem;

// The mode is set after writing so the umask does not decide the file's bits.
void put(const fs::path& path, std::string_view content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  fs::permissions(path, mode);
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps 07777 so any set-id or sticky bit would show up in comparisons.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Every entry below `root`: its relative path, then "<mode> <content>" for files and "<mode>/" for folders.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto mode = std::to_string(mode_of(entry.path()));
    out[fs::relative(entry.path(), root).string()] =
        entry.is_directory() ? mode + "/" : mode + " " + read(entry.path());
  }
  return out;
}

// HPATCHZ_PROGRAM becomes argv[0]; if the launch fails, an exit status of -1 with empty output
// lets the test's expectations fail instead of dereferencing an error.
platform::CapturedRun run_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), HPATCHZ_PROGRAM);
  auto run = platform::run_captured({.argv = std::move(arguments)}, std::chrono::seconds(30));
  EXPECT_TRUE(run) << (run ? "" : run.error().message);
  return run ? *run : platform::CapturedRun{-1, "", ""};
}

class FolderPatch : public testing::Test {
 protected:
  void SetUp() override {
    // The 100000-byte runs around the changed middle of grows.dat give a head and a tail well over
    // 64 bytes, so only the middle travels as a literal.
    const std::string big(100'000, 'x');
    put(old_ / "same.txt", "unchanged");
    put(old_ / "lib/moved-from.bin", "content that moves to another path");
    put(old_ / "grows.dat", big + "old middle" + big);
    put(old_ / "gone.txt", "only in the old version");
    // The literal is split so the hex escape stops after 7f; written as one literal, the hex digit
    // E would be absorbed into the escape.
    put(old_ / "bin/game", "\x7f" "ELF old", fs::perms(0755));
    put(old_ / "unins000.exe", "uninstaller", fs::perms(0755));

    put(new_ / "same.txt", "unchanged");
    put(new_ / "deep/er/moved-to.bin", "content that moves to another path");
    put(new_ / "grows.dat", big + "a new, longer middle" + big);
    put(new_ / "empty", "");
    put(new_ / "bin/game", "\x7f" "ELF new", fs::perms(0755));
    // Same content with a new mode: the mode must follow the new version even when the bytes come
    // from the old file.
    put(new_ / "unins000.exe", "uninstaller", fs::perms(0750));
    put(new_ / "readonly.cfg", "fixed", fs::perms(0444));
    // An empty folder reaches the patch only through the folder list, since no file path implies
    // it.
    fs::create_directories(new_ / "empty-folder");
    fs::permissions(new_ / "empty-folder", fs::perms(0700));
  }

  fs::path write_patch(std::string_view bytes) {
    put(patch_file_, bytes);
    return patch_file_;
  }

  test_support::TempDir dir_;
  fs::path old_ = dir_.path() / "old";
  fs::path new_ = dir_.path() / "new";
  fs::path out_ = dir_.path() / "out";
  fs::path patch_file_ = dir_.path() / "update.patch";
};

TEST_F(FolderPatch, ToolRebuildsTheNewVersionWithItsModes) {
  auto patch = make_folder_patch(old_, new_);
  ASSERT_TRUE(patch) << patch.error();
  // Unchanged and moved files and the shared head and tail of a changed one come from the old version.
  EXPECT_LT(patch->size(), 2'000u);

  const auto run = run_tool({old_, write_patch(*patch), out_});
  ASSERT_EQ(run.exit_status, 0) << run.error;
  EXPECT_EQ(snapshot(out_), snapshot(new_));
  EXPECT_EQ(mode_of(out_), mode_of(new_));
  EXPECT_EQ(mode_of(out_ / "bin/game"), 0755u);
}

TEST_F(FolderPatch, InMemoryVersionsGiveTheSameFilesAsFolders) {
  const std::vector<VersionFile> old_files{{"a.txt", "alpha", 0644}, {"tool", "run me", 0755}};
  // x/a.txt has old content at a new path, so it is found by digest; "run me" is a common head far
  // shorter than 64 bytes, so tool becomes one literal.
  const std::vector<VersionFile> new_files{{"x/a.txt", "alpha", 0600}, {"tool", "run me too", 0755}, {"nil", "", 0644}};
  // The same old files are put on disk, because applying reads the old version from a folder.
  put(dir_.path() / "mem-old/a.txt", "alpha");
  put(dir_.path() / "mem-old/tool", "run me", fs::perms(0755));
  auto patch = make_patch(old_files, new_files);
  ASSERT_TRUE(patch) << patch.error();
  ASSERT_TRUE(apply_folder_patch(dir_.path() / "mem-old", write_patch(*patch), out_));
  EXPECT_EQ(read(out_ / "x/a.txt"), "alpha");
  EXPECT_EQ(mode_of(out_ / "x/a.txt"), 0600u);
  EXPECT_EQ(read(out_ / "tool"), "run me too");
  EXPECT_EQ(mode_of(out_ / "tool"), 0755u);
  EXPECT_TRUE(fs::is_regular_file(out_ / "nil"));

  // Refused in turn: a parent component, a repeated path, and a file "a" that is also the folder
  // of "a/b".
  EXPECT_FALSE(make_patch(old_files, std::vector<VersionFile>{{"../up", "x"}}));
  EXPECT_FALSE(make_patch(old_files, std::vector<VersionFile>{{"a", "x"}, {"a", "y"}}));
  EXPECT_FALSE(make_patch(old_files, std::vector<VersionFile>{{"a", "x"}, {"a/b", "y"}}));
}

TEST_F(FolderPatch, MakingRefusesLinks) {
  fs::create_symlink("same.txt", new_ / "link");
  EXPECT_FALSE(make_folder_patch(old_, new_));
}

// The refusals of the tool, each with its own exit code; none leaves an output folder behind.
TEST_F(FolderPatch, ToolRefusals) {
  auto good = make_folder_patch(old_, new_);
  ASSERT_TRUE(good) << good.error();
  // A new path of the same length as "zz/q" is swapped in to make unsafe patches.
  put(new_ / "zz/q", "placeholder");
  auto with_placeholder = make_folder_patch(old_, new_);
  ASSERT_TRUE(with_placeholder);
  auto unsafe = [&](std::string_view path) {
    std::string bytes = *with_placeholder;
    for (auto at = bytes.find("zz/q"); at != std::string::npos; at = bytes.find("zz/q", at)) bytes.replace(at, 4, path);
    // The folder "zz" gets the first two characters of the new path, so "../q" yields a folder
    // "..", keeping every length field valid.
    for (auto at = bytes.find("zz"); at != std::string::npos; at = bytes.find("zz", at)) bytes.replace(at, 2, path.substr(0, 2));
    return bytes;
  };
  // out_ is dir/out, so "../q" written below it would land at dir/q.
  const fs::path outside = dir_.path() / "q";
  // with() with no arguments gives an engaged, empty argument list, unlike {} in a case, which
  // means the default old, patch, out.
  auto with = [](auto... a) { return std::optional(std::vector<std::string>{fs::path(a).string()...}); };

  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> arguments;  // none: old, patch, out
    std::string patch;
    int exit_code;
    std::function<void()> before = [] {};
  };
  // The codes seen here: 1 arguments, 2 old folder, 3 output, 4 patch file, 5 format, 6 unsafe
  // path, 7 old file differs or cannot be read.
  const std::vector<Case> cases{
      {"no arguments", with(), *good, 1},
      {"two arguments", with(old_, patch_file_), *good, 1},
      {"four arguments", with(old_, patch_file_, out_, "extra"), *good, 1},
      {"missing old folder", with(dir_.path() / "nowhere", patch_file_, out_), *good, 2},
      {"old folder is a file", with(patch_file_, patch_file_, out_), *good, 2},
      {"missing output parent", with(old_, patch_file_, out_ / "below"), *good, 3},
      {"missing patch", with(old_, dir_.path() / "none.patch", out_), *good, 4},
      {"patch is a FIFO", with(old_, dir_.path() / "fifo.patch", out_), *good, 4,
       [&] { ASSERT_EQ(::mkfifo((dir_.path() / "fifo.patch").c_str(), 0600), 0); }},
      {"not a patch", {}, std::string("PK\x03\x04 something else"), 5},
      {"truncated", {}, good->substr(0, good->size() - 3), 5},
      {"trailing bytes", {}, *good + "!", 5},
      {"empty", {}, "", 5},
      {"parent component", {}, unsafe("../q"), 6},
      {"absolute", {}, unsafe("/tmq"), 6},
      {"empty component", {}, unsafe("a//q"), 6},
      {"dot component", {}, unsafe("./qq"), 6},
      {"changed old file", {}, *good, 7, [&] { put(old_ / "same.txt", "UNchanged"); }},
      {"old file is a link", {}, *good, 7,
       [&] {
         fs::rename(old_ / "same.txt", dir_.path() / "real.txt");
         fs::create_symlink(dir_.path() / "real.txt", old_ / "same.txt");
       }},
      {"old folder is a link", {}, *good, 7,
       [&] {
         fs::rename(old_ / "lib", dir_.path() / "real-lib");
         fs::create_symlink(dir_.path() / "real-lib", old_ / "lib");
       }},
      {"missing old file", {}, *good, 7, [&] { fs::remove(old_ / "grows.dat"); }},
      {"old file is a FIFO", {}, *good, 7,
       [&] {
         fs::remove(old_ / "same.txt");
         ASSERT_EQ(::mkfifo((old_ / "same.txt").c_str(), 0600), 0);
       }},
  };
  // Each case starts from fresh trees; new_ is removed so the run depends only on old_ and the
  // patch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& leftover : {old_, out_, dir_.path() / "real.txt", dir_.path() / "real-lib", dir_.path() / "fifo.patch"}) {
      fs::remove_all(leftover);
    }
    SetUp();
    fs::remove_all(new_);
    write_patch(c.patch);
    // before() runs after the patch is written, so it can alter the old tree or create the FIFO at
    // another patch path.
    c.before();
    const auto run = run_tool(c.arguments.value_or(std::vector<std::string>{old_, patch_file_, out_}));
    EXPECT_EQ(run.exit_status, c.exit_code) << run.error;
    EXPECT_FALSE(fs::exists(out_));
    EXPECT_FALSE(fs::exists(outside));
  }
}

// Something other than a regular file it may read where the tool reads the patch or an old file (a file of
// mode 000 included: the tool runs without root's right to pass over permissions): it ends within seconds
// with that refusal's exit code and a message naming the path, and leaves the entry where it is.
TEST_F(FolderPatch, ToolRefusesWhatItCannotReadAtOnceNamingIt) {
  auto patch = make_folder_patch(old_, new_);
  ASSERT_TRUE(patch) << patch.error();
  struct Case {
    const char* what;
    fs::path at;
    int exit_code;
  };
  // The patch is expected to fail with 4 and an old file with 7, for every odd entry kind.
  for (const auto& c : {Case{"patch", patch_file_, 4}, Case{"old file", old_ / "lib/moved-from.bin", 7}}) {
    for (const auto kind : test_support::kOddEntries) {
      SCOPED_TRACE(std::string(c.what) + ": " + std::string(test_support::odd_entry_name(kind)));
      for (const auto& leftover : {old_, out_, patch_file_}) fs::remove_all(leftover);
      SetUp();
      write_patch(*patch);
      test_support::place_odd_entry(c.at, kind);
      const auto run = platform::run_captured(
          {.argv = test_support::without_dac_override({HPATCHZ_PROGRAM, old_, patch_file_, out_})},
          std::chrono::seconds(10));
      // An empty result means the child was still running after 10 s, that is, it blocked on the
      // entry.
      ASSERT_TRUE(run) << "no answer within 10 s";
      EXPECT_EQ(run->exit_status, c.exit_code) << run->error;
      // The message must end with the separator, the exact path and a newline.
      EXPECT_TRUE(run->error.ends_with("：" + c.at.string() + "\n")) << run->error;
      EXPECT_TRUE(test_support::odd_entry_still_there(c.at, kind));
      EXPECT_FALSE(fs::exists(out_));
    }
  }
}

// An existing output, as a folder or as a link, is refused with 3; the link's target is never
// created and the folder stays empty.
TEST_F(FolderPatch, ToolLeavesAnExistingOutputAlone) {
  auto patch = make_folder_patch(old_, new_);
  ASSERT_TRUE(patch);
  for (bool as_link : {false, true}) {
    fs::remove_all(out_);
    if (as_link) {
      fs::create_symlink(dir_.path() / "elsewhere", out_);
    } else {
      fs::create_directories(out_);
    }
    const auto run = run_tool({old_, write_patch(*patch), out_});
    EXPECT_EQ(run.exit_status, 3) << as_link;
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));
    if (!as_link) {
      EXPECT_TRUE(fs::is_empty(out_));
    }
  }
}

TEST(HpatchzVersion, PrintsTheVersionItStandsIn) {
  const auto run = run_tool({"-v"});
  EXPECT_EQ(run.exit_status, 0);
  // main prints exactly this line, and puts adds the newline compared here.
  EXPECT_EQ(run.output, "HDiffPatch::hpatchz v5.1.1\n");
}

}  // namespace
}  // namespace tools::hpatch
