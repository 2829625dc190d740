#include "installer/setup/setup_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "installer/setup/archive.hpp"
#include "installer/setup/product.hpp"
#include "platform/process.hpp"
#include "platform/test_steps.hpp"
#include "tests/support/bind_mount.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::string archive_of(std::vector<ArchiveEntry> entries) {
  auto archive = write_archive(entries);
  EXPECT_TRUE(archive) << archive.error();
  return archive.value_or("");
}

class Setup : public testing::Test {
 protected:
  test_support::TempDir dir_;
  platform::Registry registry_{{dir_.path() / "user", dir_.path() / "machine"}};
  SetupTargets targets_{&registry_, platform::RegistryHive::current_user, dir_.path() / "menu", "1.2.3"};
  fs::path folder_ = dir_.path() / "apps" / "Quillon Tarnwick";
  std::string archive_ = archive_of({{"orvalesk-launcher", true, "launcher v2"},
                                     {"uninstall", true, "uninstaller"},
                                     {"hpatchz/hpatchz", true, "patch tool"},
                                     {"orvalesk-launcher.svg", false, "<svg/>"}});

  int setup(std::string_view archive, std::vector<std::string> args) { return run_setup(args, archive, targets_); }
  int setup() { return setup(archive_, {"/S", "/D=" + folder_.string()}); }
  std::string location(platform::RegistryHive hive) {
    auto key = registry_.open_key(hive, platform::RegistryView::bits64, kUninstallKey);
    if (!key) return "";
    auto value = key->value(kInstallLocationValue);
    return value ? platform::utf16le_to_utf8(value->data) : "";
  }
};

TEST_F(Setup, InstallsFilesWithFixedModesEntryAndMenuEntry) {
  const mode_t old_mask = ::umask(077);
  const int code = setup();
  ::umask(old_mask);
  ASSERT_EQ(code, kSetupDone);
  EXPECT_EQ(read_file(folder_ / "orvalesk-launcher"), "launcher v2");
  EXPECT_EQ(mode_of(folder_ / "orvalesk-launcher"), 0755);
  EXPECT_EQ(mode_of(folder_ / "hpatchz/hpatchz"), 0755);
  EXPECT_EQ(mode_of(folder_ / "orvalesk-launcher.svg"), 0644);
  EXPECT_EQ(mode_of(folder_ / "hpatchz"), 0755);
  EXPECT_EQ(mode_of(folder_), 0755);
  EXPECT_EQ(mode_of(folder_ / "uninstall.json"), 0644);
  EXPECT_EQ(location(platform::RegistryHive::current_user), folder_.string() + std::string(1, '\0'));
  EXPECT_EQ(location(platform::RegistryHive::local_machine), "");
  const auto entry = read_file(targets_.menu_folder / "cn.orvalesk.launcher.desktop");
  EXPECT_EQ(entry, desktop_entry(folder_.string()));
  EXPECT_NE(entry.find("Icon=" + (folder_ / "orvalesk-launcher.svg").string() + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(targets_.menu_folder / "Quillon Tarnwick.desktop"));
  // Nothing is left under a temporary name.
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    EXPECT_FALSE(entry.path().string().ends_with(".setup-new")) << entry.path();
  }
}

TEST_F(Setup, ArgumentsAndTheirExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  for (const auto& c : {Case{{"/S"}, kSetupNoFolder}, Case{{"/S", "/D=relative/x"}, kSetupInvalidFolder},
                        Case{{"/S", "/D=/"}, kSetupInvalidFolder}, Case{{"/S", "/D=/a/../b"}, kSetupInvalidFolder},
                        Case{{"/s", "/d=" + folder_.string()}, kSetupDone}}) {
    EXPECT_EQ(setup(archive_, c.args), c.code) << testing::PrintToString(c.args);
  }
  EXPECT_EQ(setup("not an archive", {"/S", "/D=" + folder_.string()}), kSetupBadArchive);
  const auto parsed = parse_setup_arguments(std::vector<std::string>{"/S", "/D=/a", "/D=/b c"});
  EXPECT_TRUE(parsed.silent);
  EXPECT_EQ(parsed.folder, "/b c");
  for (int code : {kSetupDone, kSetupNoFolder, kSetupInvalidFolder, kSetupBadArchive, kSetupFilesFailed, kSetupEntryFailed,
                   kSetupNoRecord}) {
    EXPECT_TRUE(code != 126 && code != 127);
  }
}

TEST_F(Setup, UpgradeReplacesFilesWhileTheOldProgramIsOpen) {
  ASSERT_EQ(setup(archive_of({{"orvalesk-launcher", true, "launcher v1"}, {"old-only", false, "x"}}),
                  {"/S", "/D=" + folder_.string() + "/"}),
            kSetupDone);
  // The running launcher holds its file open; the new one goes in beside it.
  std::ifstream running(folder_ / "orvalesk-launcher");
  ASSERT_EQ(setup(), kSetupDone);
  std::string old_text;
  std::getline(running, old_text);
  EXPECT_EQ(old_text, "launcher v1");
  EXPECT_EQ(read_file(folder_ / "orvalesk-launcher"), "launcher v2");
  // The trailing "/" of the first run names the same installation.
  EXPECT_EQ(location(platform::RegistryHive::current_user), folder_.string() + std::string(1, '\0'));

  // The uninstaller removes what both runs recorded and leaves the user's own file and folder.
  test_support::write_file(folder_ / "hpatchz" / "user-notes.txt", "mine");
  EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
  for (const char* gone : {"orvalesk-launcher", "old-only", "uninstall", "hpatchz/hpatchz", "orvalesk-launcher.svg", "uninstall.json"}) {
    EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
  }
  EXPECT_EQ(read_file(folder_ / "hpatchz" / "user-notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(targets_.menu_folder / "cn.orvalesk.launcher.desktop"));
  EXPECT_EQ(location(platform::RegistryHive::current_user), "");
  EXPECT_EQ(run_uninstall(folder_, registry_), kSetupNoRecord);
}

TEST_F(Setup, AFifoAtATemporaryNameFailsTheRunInsteadOfHoldingIt) {
  fs::create_directories(folder_);
  const auto temporary = folder_ / (std::string(kInstallRecordName) + ".setup-new");
  ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(setup(), kSetupFilesFailed);
  const auto said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.ends_with("：" + temporary.string() + "\n")) << said;
  EXPECT_FALSE(fs::exists(folder_ / kInstallRecordName));
  EXPECT_TRUE(test_support::odd_entry_still_there(temporary, test_support::OddEntry::fifo));
}

TEST_F(Setup, UninstallLeavesAnotherInstallationsEntriesAndRemovesItsEmptyFolder) {
  ASSERT_EQ(setup(), kSetupDone);
  // A later installation elsewhere took over the entry and the menu entry.
  const auto other = dir_.path() / "other";
  targets_.menu_folder = dir_.path() / "menu";
  ASSERT_EQ(setup(archive_, {"/S", "/D=" + other.string()}), kSetupDone);
  EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_TRUE(fs::exists(folder_.parent_path()));
  EXPECT_EQ(location(platform::RegistryHive::current_user), other.string() + std::string(1, '\0'));
  EXPECT_EQ(read_file(targets_.menu_folder / "cn.orvalesk.launcher.desktop"), desktop_entry(other.string()));
}

// An uninstall entry the uninstaller cannot read is kept and reported by its place, as one it cannot delete
// is; the rest of the uninstall goes on, and the record and the uninstaller stay for a second run, which
// finishes once the entry is mended.
TEST_F(Setup, AnUninstallEntryThatCannotBeReadStaysAndFailsTheUninstall) {
  const auto key_folder = [&] {
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "user")) {
      if (entry.path().filename() == ".values") return entry.path().parent_path();
    }
    return fs::path();
  };
  struct Case {
    const char* what;
    std::function<void()> spoil, mend;
  };
  fs::path folder;
  std::string values;
  const Case cases[] = {
      {"marked denied",
       [&] { ASSERT_TRUE(registry_.set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                                   kUninstallKey, true)); },
       [&] { ASSERT_TRUE(registry_.set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                                   kUninstallKey, false)); }},
      {"values that do not parse",
       [&] {
         values = read_file(folder / ".values");
         test_support::write_file(folder / ".values", "{");
       },
       [&] { test_support::write_file(folder / ".values", values); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setup(), kSetupDone);
    folder = key_folder();
    ASSERT_FALSE(folder.empty());
    c.spoil();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_uninstall(folder_, registry_), kSetupEntryFailed);
    const auto said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(said.starts_with("setup: cannot read the uninstall entry: ")) << said;
    EXPECT_TRUE(said.ends_with("：HKEY_CURRENT_USER\\" + std::string(kUninstallKey) + "\n")) << said;
    EXPECT_FALSE(fs::exists(folder_ / "orvalesk-launcher")) << "the rest goes on";
    EXPECT_TRUE(fs::exists(folder_ / kUninstallerName));
    EXPECT_TRUE(fs::exists(folder_ / kInstallRecordName));
    c.mend();
    EXPECT_TRUE(fs::exists(folder)) << "the entry stays";
    EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(fs::exists(folder_));
  }
}

// What a user may put in place of what the product has below the install folder: a product folder moved
// elsewhere and linked back, a folder of theirs bound over it, a link at a file's own name. The user's own
// file lies behind each at `user`/icons/a.svg; `on_the_way` is the folder that stands in the way of the
// product's file (none for a link at the file's name).
struct Planted {
  const char* what;
  std::function<void()> plant;
  fs::path on_the_way;
};

class SetupWithALinkOnTheWay : public Setup {
 protected:
  const std::string archive_with_icon_ = archive_of({{"uninstall", true, "uninstaller"},
                                           {"orvalesk-launcher", true, "launcher"},
                                           {"share/icons/a.svg", false, "<svg/>"}});
  const fs::path user_ = dir_.path() / "user";
  std::optional<test_support::BindMount> mount_;

  // Installs, puts the user's file in place and plants `c` for each case in turn, runs `check`, and clears up.
  void for_each_case(const std::function<void(const Planted&)>& check) {
    const bool can_mount = test_support::private_mount_namespace();
    const std::vector<Planted> cases = {
        {"a link for share",
         [&] {
           fs::remove_all(folder_ / "share");
           fs::create_directory_symlink(user_, folder_ / "share");
         },
         folder_ / "share"},
        {"a link for share/icons",
         [&] {
           fs::remove_all(folder_ / "share/icons");
           fs::create_directory_symlink(user_ / "icons", folder_ / "share/icons");
         },
         folder_ / "share/icons"},
        {"a bind mount at share", [&] { mount_.emplace(user_, folder_ / "share"); }, folder_ / "share"},
        {"a link at share/icons/a.svg",
         [&] {
           fs::remove(folder_ / "share/icons/a.svg");
           fs::create_symlink(user_ / "icons/a.svg", folder_ / "share/icons/a.svg");
         },
         {}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      if (c.what == std::string_view("a bind mount at share") && !can_mount) continue;
      ASSERT_EQ(setup(archive_with_icon_, {"/S", "/D=" + folder_.string()}), kSetupDone);
      test_support::write_file(user_ / "icons/a.svg", "the user's");
      c.plant();
      check(c);
      EXPECT_EQ(read_file(user_ / "icons/a.svg"), "the user's");
      mount_.reset();
      fs::remove_all(folder_);
      fs::remove_all(user_);
    }
  }
};

// What lies behind a link or mount stays, and so does what holds it, but the rest of the uninstall goes on
// and finishes. A link at a recorded file's own name goes.
TEST_F(SetupWithALinkOnTheWay, UninstallRemovesNothingThroughALinkOrAMountOnTheWay) {
  for_each_case([&](const Planted&) {
    EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
    for (const char* gone : {"orvalesk-launcher", "uninstall", "uninstall.json"}) {
      EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
    }
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder_ / "share/icons/a.svg"))) << "a link there goes";
    EXPECT_EQ(location(platform::RegistryHive::current_user), "");
  });
}

// A setup run over an installation writes nothing through a link or into a mount on the way to a file: it
// stops before it changes anything, naming the folder in the way; a link at a file's own name is replaced,
// never written through.
TEST_F(SetupWithALinkOnTheWay, SetupWritesNothingThroughALinkOrAMountOnTheWay) {
  for_each_case([&](const Planted& c) {
    const auto record_before = read_file(folder_ / kInstallRecordName);
    testing::internal::CaptureStderr();
    const int code = setup(archive_with_icon_, {"/S", "/D=" + folder_.string()});
    const auto said = testing::internal::GetCapturedStderr();
    if (c.on_the_way.empty()) {
      EXPECT_EQ(code, kSetupDone) << said;
      EXPECT_EQ(read_file(folder_ / "share/icons/a.svg"), "<svg/>");
      return;
    }
    EXPECT_EQ(code, kSetupFilesFailed);
    EXPECT_TRUE(said.ends_with("：" + c.on_the_way.string() + "\n")) << said;
    EXPECT_EQ(read_file(folder_ / kInstallRecordName), record_before);
    EXPECT_FALSE(fs::exists(user_ / "icons/a.svg.setup-new"));
  });
}

// What the uninstaller cannot remove is reported with its path and keeps the record and the uninstaller
// (the menu entry and the uninstall entry go as before); once it can, a second run finishes. Run without the
// right to pass over file permissions, so a folder's mode holds root back as it holds a user back.
TEST_F(Setup, WhatTheUninstallerCannotRemoveKeepsItsRecordForASecondRun) {
  const fs::path menu_entry = targets_.menu_folder / kMenuEntryName;
  struct Case {
    const char* what;
    fs::path folder;  // given `mode` until the second run
    mode_t mode;
    int code;
    fs::path named;  // the path the failure names, which stays
  };
  const Case cases[] = {
      {"a read-only product folder", folder_ / "hpatchz", 0555, kSetupFilesFailed, folder_ / "hpatchz/hpatchz"},
      {"a product folder it may not enter", folder_ / "hpatchz", 0, kSetupFilesFailed, folder_ / "hpatchz/hpatchz"},
      {"a read-only install folder", folder_, 0555, kSetupFilesFailed, folder_ / "orvalesk-launcher"},
      {"a read-only menu folder", targets_.menu_folder, 0555, kSetupEntryFailed, menu_entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setup(), kSetupDone);
    ::chmod(c.folder.c_str(), c.mode);
    testing::internal::CaptureStderr();
    {
      const test_support::WithoutDacOverride held_back;
      EXPECT_EQ(run_uninstall(folder_, registry_), c.code);
    }
    const auto said = testing::internal::GetCapturedStderr();
    ::chmod(c.folder.c_str(), 0755);
    EXPECT_NE(said.find("cannot remove: Permission denied (13)：" + c.named.string() + "\n"), std::string::npos)
        << said;
    EXPECT_TRUE(fs::exists(c.named));
    EXPECT_TRUE(fs::exists(folder_ / kUninstallerName));
    EXPECT_TRUE(fs::exists(folder_ / kInstallRecordName));

    EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(fs::exists(menu_entry));
    EXPECT_EQ(location(platform::RegistryHive::current_user), "");
  }
}

// The uninstaller finds no record beside it: alone in its folder, as a removal that ended between the record
// and itself leaves it, it finishes; beside anything else it removes nothing.
TEST_F(Setup, AnUninstallerWithoutARecordFinishesOnlyWhenItIsAlone) {
  struct Case {
    std::vector<std::string> entries;
    int code;
  };
  for (const auto& c :
       {Case{{"uninstall"}, kSetupDone}, Case{{"uninstall", "uninstall.json.setup-new"}, kSetupDone},
        Case{{"uninstall", "uninstall.setup-new"}, kSetupDone}, Case{{"uninstall", "notes.txt"}, kSetupNoRecord},
        Case{{"uninstall", "hpatchz/hpatchz"}, kSetupNoRecord}, Case{{"uninstall.json.setup-new"}, kSetupNoRecord},
        Case{{}, kSetupNoRecord}}) {
    SCOPED_TRACE(testing::PrintToString(c.entries));
    for (const auto& entry : c.entries) test_support::write_file(folder_ / entry, "x");
    EXPECT_EQ(run_uninstall(folder_, registry_), c.code);
    EXPECT_EQ(fs::exists(folder_), c.code != kSetupDone && !c.entries.empty());
    for (const auto& entry : c.entries) EXPECT_EQ(fs::exists(folder_ / entry), c.code != kSetupDone) << entry;
    fs::remove_all(folder_);
  }
}

// The uninstall entry's failures name its place, as the launcher names a registration's.
TEST_F(Setup, AnUninstallEntryThatCannotBeWrittenIsNamedByItsPlace) {
  const std::string place = "：HKEY_CURRENT_USER\\" + std::string(kUninstallKey) + "\n";
  struct Case {
    const char* what;
    std::function<void(const fs::path& key)> spoil;
    std::string said;
  };
  const Case cases[] = {
      {"values no regular file",
       [](const fs::path& key) { test_support::place_odd_entry(key / ".values", test_support::OddEntry::fifo); },
       "cannot set InstallLocation: Not a regular file" + place},
      {"marked denied",
       [&](const fs::path&) {
         ASSERT_TRUE(registry_.set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                              kUninstallKey, true));
       },
       "cannot create the uninstall entry: Permission denied (13)" + place},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setup(), kSetupDone);
    fs::path key;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "user")) {
      if (entry.path().filename() == ".values") key = entry.path().parent_path();
    }
    ASSERT_FALSE(key.empty());
    c.spoil(key);
    testing::internal::CaptureStderr();
    EXPECT_EQ(setup(), kSetupEntryFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "setup: " + c.said);
    fs::remove_all(dir_.path() / "user");
  }
}

TEST_F(Setup, MachineHiveWhenRunForAllUsers) {
  targets_.hive = platform::RegistryHive::local_machine;
  ASSERT_EQ(setup(), kSetupDone);
  EXPECT_EQ(location(platform::RegistryHive::local_machine), folder_.string() + std::string(1, '\0'));
  EXPECT_EQ(location(platform::RegistryHive::current_user), "");
  EXPECT_EQ(run_uninstall(folder_, registry_), kSetupDone);
  EXPECT_EQ(location(platform::RegistryHive::local_machine), "");
}

TEST(DesktopEntry, ExecQuotesAndEscapesThePath) {
  const auto entry = desktop_entry(R"(/opt/a "b" $c`d\e 100%)");
  EXPECT_NE(entry.find(R"(Exec="/opt/a \\"b\\" \\$c\\`d\\\\e 100%%/orvalesk-launcher")" "\n"), std::string::npos)
      << entry;
  EXPECT_NE(entry.find(R"(Path=/opt/a "b" $c`d\\e 100%)" "\n"), std::string::npos) << entry;
}

// The setup program itself, run by root the way pkexec or a root shell starts it, with XDG_DATA_DIRS naming
// no usable folder ("/S" without "/D=" ends it before anything is written).
TEST(SetupProgram, RunsWhenTheSystemDataFoldersNameNoAbsoluteFolder) {
  if (!platform::running_as_root()) GTEST_SKIP() << "only a run by root looks for the system-wide data folders";
  test_support::TempDir dir;
  for (const char* dirs : {":", "share:relative/share"}) {
    auto run = platform::run_captured({.argv = {SETUP_PROGRAM, "/S"},
                                       .environment = std::vector<std::string>{
                                           "HOME=" + dir.path().string(),
                                           "LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string(),
                                           std::string("XDG_DATA_DIRS=") + dirs}});
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_status, kSetupNoFolder) << dirs << ": " << run->error;
  }
}

// The setup program itself, ended as a kill would end it when it is about to write its record, then run
// again to its end over what it left, then the uninstaller it installed.
TEST(SetupProgram, AnInstallOverAnInterruptedRunLeavesNoProductFolderBehindItsUninstaller) {
  for (const std::string user_file : {"", "notes.txt", "hpatchz/notes.txt"}) {
    SCOPED_TRACE(user_file);
    test_support::TempDir dir;
    const auto folder = dir.path() / "apps" / "Quillon Tarnwick";
    const std::vector<std::string> env{"HOME=" + dir.path().string(),
                                       "XDG_DATA_HOME=" + (dir.path() / "data").string(),
                                       "XDG_DATA_DIRS=" + (dir.path() / "share").string(),
                                       "LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string()};
    const std::vector<std::string> argv{SETUP_PROGRAM, "/S", "/D=" + folder.string()};

    auto ended_env = env;
    ended_env.push_back("LAUNCHER_TEST_EXIT_AT=setup-record-writing");
    auto interrupted = platform::run_captured({.argv = argv, .environment = ended_env});
    ASSERT_TRUE(interrupted) << interrupted.error().message;
    ASSERT_EQ(interrupted->exit_status, platform::kTestStepExitCode) << interrupted->error;
    // What a run killed while it wrote its record leaves: the uninstaller, a cut-off record under its
    // temporary name.
    const auto record_temporary = folder / (std::string(kInstallRecordName) + ".setup-new");
    test_support::write_file(record_temporary, "{\n  \"installFolder\": \"");
    ASSERT_FALSE(fs::exists(folder / kInstallRecordName));

    auto full = platform::run_captured({.argv = argv, .environment = env});
    ASSERT_TRUE(full) << full.error().message;
    ASSERT_EQ(full->exit_status, kSetupDone) << full->error;
    if (!user_file.empty()) test_support::write_file(folder / user_file, "mine");

    auto uninstall = platform::run_captured({.argv = {(folder / kUninstallerName).string(), "/S"}, .environment = env});
    ASSERT_TRUE(uninstall) << uninstall.error().message;
    EXPECT_EQ(uninstall->exit_status, kSetupDone) << uninstall->error;
    if (user_file.empty()) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(read_file(folder / user_file), "mine");
      // Only the folders that hold the user's file stay, and nothing of the product's is in them.
      std::vector<std::string> left;
      for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        left.push_back(entry.path().lexically_relative(folder).string());
      }
      std::ranges::sort(left);
      std::vector<std::string> expected{user_file};
      if (user_file.starts_with("hpatchz/")) expected.insert(expected.begin(), "hpatchz");
      EXPECT_EQ(left, expected);
    }
    EXPECT_TRUE(fs::exists(folder.parent_path()));
  }
}

// The setup program and the uninstaller it installed, run by root without its right to pass over file
// permissions (so a file of mode 000 is unreadable to them too), with something other than a readable
// regular file at a name they read: the record, and the menu entry. Each answers within seconds, names the
// path, and keeps what it could not read; an unreadable record is not taken for no record, so nothing of the
// installation is removed or written over.
TEST(SetupProgram, WhatItCannotReadAnswersAtOnceNamingThePathAndIsKept) {
  using test_support::OddEntry;
  constexpr auto kAnswerWithin = std::chrono::seconds(20);
  for (const OddEntry kind : test_support::kOddEntries) {
    SCOPED_TRACE(test_support::odd_entry_name(kind));
    test_support::TempDir dir;
    const auto folder = dir.path() / "apps" / "Quillon Tarnwick";
    const auto record = folder / kInstallRecordName;
    const auto menu_entry = dir.path() / "share" / "applications" / kMenuEntryName;
    const std::vector<std::string> env{"HOME=" + dir.path().string(),
                                       "XDG_DATA_DIRS=" + (dir.path() / "share").string(),
                                       "LAUNCHER_REGISTRY_ROOT=" + (dir.path() / "registry").string()};
    const platform::Registry registry({dir.path() / "registry/user", dir.path() / "registry/machine"});
    const auto registered = [&] {
      return registry.open_key(platform::RegistryHive::local_machine, platform::RegistryView::bits64, kUninstallKey)
          .has_value();
    };
    const auto run = [&](std::vector<std::string> argv) {
      auto ran = platform::run_captured(
          {.argv = test_support::without_dac_override(std::move(argv)), .environment = env}, kAnswerWithin);
      EXPECT_TRUE(ran) << "no answer within " << kAnswerWithin.count() << " s";
      return ran.value_or(platform::CapturedRun{-1, "", ""});
    };
    const std::vector<std::string> setup_argv{SETUP_PROGRAM, "/S", "/D=" + folder.string()};
    const std::vector<std::string> uninstall_argv{(folder / kUninstallerName).string(), "/S"};
    ASSERT_EQ(run(setup_argv).exit_status, kSetupDone);

    // The record: neither a new install over it nor the uninstaller touches the installation.
    const auto record_text = read_file(record);
    test_support::place_odd_entry(record, kind, record_text);
    for (const auto& argv : {setup_argv, uninstall_argv}) {
      SCOPED_TRACE(argv.front());
      const auto answer = run(argv);
      EXPECT_EQ(answer.exit_status, kSetupFilesFailed) << answer.error;
      EXPECT_NE(answer.error.find("cannot read the record: "), std::string::npos) << answer.error;
      EXPECT_TRUE(answer.error.ends_with("：" + record.string() + "\n")) << answer.error;
      EXPECT_TRUE(test_support::odd_entry_still_there(record, kind));
      for (const auto& name : {kLauncherProgramName, kUninstallerName, kIconName}) {
        EXPECT_TRUE(fs::exists(folder / name)) << name;
      }
      EXPECT_TRUE(fs::exists(menu_entry));
      EXPECT_TRUE(registered());
    }

    // The menu entry: it stays, the uninstall goes on with the rest and says what it left.
    fs::remove_all(record);
    test_support::write_file(record, record_text);
    test_support::place_odd_entry(menu_entry, kind, read_file(menu_entry));
    const auto answer = run(uninstall_argv);
    EXPECT_EQ(answer.exit_status, kSetupEntryFailed) << answer.error;
    EXPECT_NE(answer.error.find("cannot read the menu entry: "), std::string::npos) << answer.error;
    EXPECT_TRUE(answer.error.ends_with("：" + menu_entry.string() + "\n")) << answer.error;
    EXPECT_TRUE(test_support::odd_entry_still_there(menu_entry, kind));
    EXPECT_FALSE(fs::exists(folder / kLauncherProgramName));
    EXPECT_FALSE(registered());
    EXPECT_TRUE(fs::exists(folder / kUninstallerName)) << "kept for a second run";
    EXPECT_TRUE(fs::exists(record));
  }
}

// The setup program and its uninstaller as they run on a machine, in a temporary world: both registry hives
// and both menu folders (a user's run writes the user's, root's the system's) are inside it.
class SetupWorld {
 public:
  fs::path folder() const { return dir_.path() / "apps" / "Quillon Tarnwick"; }
  std::vector<fs::path> menu_entries() const {
    return {dir_.path() / "data/applications" / kMenuEntryName, dir_.path() / "share/applications" / kMenuEntryName};
  }
  platform::CapturedRun setup(const char* exit_at = nullptr) const {
    return run({SETUP_PROGRAM, "/S", "/D=" + folder().string()}, exit_at);
  }
  platform::CapturedRun uninstall(const char* exit_at = nullptr) const {
    return run({(folder() / kUninstallerName).string(), "/S"}, exit_at);
  }
  bool registered() const {
    for (const auto hive : {platform::RegistryHive::current_user, platform::RegistryHive::local_machine}) {
      if (registry_.open_key(hive, platform::RegistryView::bits64, kUninstallKey)) return true;
    }
    return false;
  }
  // Nothing of the installation is left: its folder, the uninstall entry, the menu entry and what stands at
  // any of their temporary names; the folder above stays.
  void expect_all_gone() const {
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(folder().parent_path()));
    EXPECT_FALSE(registered());
    for (const auto& entry : menu_entries()) {
      EXPECT_FALSE(fs::exists(entry)) << entry;
      EXPECT_FALSE(fs::exists(entry.string() + ".setup-new")) << entry;
    }
  }

 private:
  platform::CapturedRun run(std::vector<std::string> argv, const char* exit_at) const {
    std::vector<std::string> env{"HOME=" + dir_.path().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
                                 "XDG_DATA_DIRS=" + (dir_.path() / "share").string(),
                                 "LAUNCHER_REGISTRY_ROOT=" + (dir_.path() / "registry").string()};
    if (exit_at != nullptr) env.push_back(std::string("LAUNCHER_TEST_EXIT_AT=") + exit_at);
    constexpr auto kEndsWithin = std::chrono::seconds(60);
    auto ran = platform::run_captured({.argv = std::move(argv), .environment = env}, kEndsWithin);
    EXPECT_TRUE(ran) << "no end within " << kEndsWithin.count() << " s";
    return ran.value_or(platform::CapturedRun{-1, "", ""});
  }

  test_support::TempDir dir_;
  platform::Registry registry_{{dir_.path() / "registry/user", dir_.path() / "registry/machine"}};
};

// The setup program ended at each of its steps, as a kill there would end it, with what a kill inside the
// write that comes next leaves at its temporary name: the uninstaller it put in place removes all of it. Ended
// before the uninstaller is in place, it leaves its folder to the next run, whose uninstaller then does.
TEST(SetupProgram, AKillAtEachStepOfTheSetupLeavesWhatItsUninstallerRemoves) {
  struct Case {
    const char* step;
    std::vector<std::string> cut_short;  // in the install folder
    bool menu_entry_cut_short = false;
  };
  const std::vector<Case> cases = {
      {"setup-folder-created", {"uninstall.setup-new"}},
      {"setup-record-writing", {"uninstall.json.setup-new"}},
      {"setup-record-written", {"orvalesk-launcher.setup-new"}},
      {"setup-file-written", {"hpatchz/hpatchz.setup-new", "orvalesk-launcher.svg.setup-new"}},
      {"setup-files-written", {}},
      {"setup-entry-first-value-written", {}},
      {"setup-menu-entry-writing", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const SetupWorld world;
    const auto ended = world.setup(c.step);
    ASSERT_EQ(ended.exit_status, platform::kTestStepExitCode) << ended.error;
    for (const auto& name : c.cut_short) test_support::write_file(world.folder() / name, "cut short");
    for (const auto& entry : world.menu_entries()) {
      if (c.menu_entry_cut_short && fs::exists(entry.parent_path())) {
        test_support::write_file(entry.string() + ".setup-new", "cut short");
      }
    }
    if (!fs::exists(world.folder() / kUninstallerName)) {
      const auto again = world.setup();
      ASSERT_EQ(again.exit_status, kSetupDone) << again.error;
    }
    const auto uninstall = world.uninstall();
    EXPECT_EQ(uninstall.exit_status, kSetupDone) << uninstall.error;
    world.expect_all_gone();
  }
}

// The uninstaller ended at each of its steps, as a kill there would end it: run again, it finishes. Ended
// once it removed itself, it leaves nothing but the empty install folder.
TEST(SetupProgram, AKillAtEachStepOfTheUninstallLeavesWhatASecondRunFinishes) {
  for (const char* step : {"uninstall-file-removed", "uninstall-folders-removed", "uninstall-menu-entry-removed",
                           "uninstall-entry-deleted", "uninstall-record-removed", "uninstall-uninstaller-removed"}) {
    SCOPED_TRACE(step);
    const SetupWorld world;
    const auto installed = world.setup();
    ASSERT_EQ(installed.exit_status, kSetupDone) << installed.error;
    const auto ended = world.uninstall(step);
    ASSERT_EQ(ended.exit_status, platform::kTestStepExitCode) << ended.error;
    if (fs::exists(world.folder() / kUninstallerName)) {
      const auto again = world.uninstall();
      EXPECT_EQ(again.exit_status, kSetupDone) << again.error;
      world.expect_all_gone();
    } else {
      EXPECT_EQ(std::string_view(step), "uninstall-uninstaller-removed");
      EXPECT_TRUE(fs::is_empty(world.folder()));
      EXPECT_FALSE(world.registered());
    }
  }
}

}  // namespace
}  // namespace installer
