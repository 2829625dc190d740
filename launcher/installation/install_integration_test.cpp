// install_downloaded_package against the simulator and real stand-in installers: the exact installer run,
// the record and the event, each refusal of the command, and the busy mark that keeps a second operation
// (and a launch) away while an installer runs.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <thread>

#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/files_manifest_request.hpp"
#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/work_area.hpp"
#include "tests/support/bind_mount.hpp"
#include "tests/support/reaped_children.hpp"

namespace launcher::installation {
namespace {

using namespace std::chrono_literals;
using testing::InstallFixture;
using testing::kGame;
using testing::kRelease;
using testing::kUser;
using Json = nlohmann::json;

// Dumps the error's JSON and parses it back as plain Json, whose objects compare as maps, so the
// comparisons below ignore member order.
Json error_json(const services::CommandError& error) { return Json::parse(error.to_json().dump()); }

// The whole successful path: one silent installer run, the record built from the registration and
// files.json, the view answered and sent as an event, and the busy mark released at the end.
TEST(InstallDownloadedPackage, InstallsSilentlyIntoTheGameFolderAndRecordsTheRelease) {
  InstallFixture f;
  const auto task = f.publish_and_download();
  ASSERT_EQ(task.state, "completed");
  // Taken in whole seconds before the command, so a verified_at read from the clock after the
  // installer ends can only be equal or later.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_TRUE(installed) << installed.error().message;

  // started("installer") gives the argv of each installer run; exactly one run must have happened.
  const auto runs = f.started("installer");
  ASSERT_EQ(runs.size(), 1u);
  // argv[0] is the downloaded file itself, so the file whose size and SHA-256 were proven is the
  // one started, followed by the five switches and /DIR= the computed install folder.
  EXPECT_EQ(runs[0], (std::vector<std::string>{task.destination_path, "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                                "/SP-", "/DIR=" + f.install_folder().string()}));
  const auto record = f.record();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->release_id, kRelease);
  EXPECT_EQ(record->installed_version, "1.0");
  EXPECT_EQ(record->install_location, f.install_folder().string() + "/") << "as the registration spells it";
  EXPECT_EQ(record->entry_executable, testing::kEntry);
  EXPECT_EQ(record->inno_app_id, testing::kAppId);
  EXPECT_GE(record->verified_at, before);
  // The list comes from files.json, not from scanning the folder: "#!/bin/sh\n" is 10 bytes and
  // "level data" is 10 bytes, each with its SHA-256.
  EXPECT_EQ(record->verified_files, (std::vector<services::VerifiedFile>{
                                        {"bin/game", 10, base::sha256_hex("#!/bin/sh\n")},
                                        {"data/level.bin", 10, base::sha256_hex("level data")}}));

  // The view has exactly these five members; rollbackAvailable is false because a fresh install
  // keeps no earlier version to go back to.
  const nlohmann::ordered_json view = {{"gameId", kGame},
                                       {"releaseId", kRelease},
                                       {"installedVersion", "1.0"},
                                       {"verifiedAt", record->verified_at},
                                       {"rollbackAvailable", false}};
  EXPECT_EQ(installed->dump(), view.dump()) << "members in their order";
  const auto events = f.installation_events();
  ASSERT_EQ(events.size(), 1u);
  // The one installation-state event wraps the same view under "installation", beside the gameId.
  EXPECT_EQ(events[0].dump(), nlohmann::ordered_json({{"gameId", kGame}, {"installation", view}}).dump());

  // The download stays as it was, and the installer file keeps its bytes (only its mode changed).
  EXPECT_EQ(f.row(task.task_id).state, "completed");
  // The download row stays completed, and the installer's bytes still hash to the digest the
  // download expected.
  EXPECT_EQ(base::sha256_hex(test_support::read_file(task.destination_path)), task.expected_sha256);
  EXPECT_FALSE(f.running_games->busy(std::string(kGame))) << "the mark goes with the command";
}

// A target made only of white space counts as no target, so the folder comes from the device
// settings.
TEST(InstallDownloadedPackage, TargetFolderOfWhiteSpaceFallsBackToTheSettings) {
  InstallFixture f;
  const auto task = f.publish_and_download();
  auto args = f.install_args(task.task_id);
  args.target_install_directory = "  \t";
  ASSERT_TRUE(install_downloaded_package(f.context(), args));
  // The settings' folder here is data_dir/applications, followed by the game id as for any target.
  const auto folder = f.native.data_dir / "applications" / std::string(kGame);
  EXPECT_EQ(f.record().value().install_location, folder.string() + "/");
  // The installer really wrote the entry program into the fallback folder, not just a record
  // naming it.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / testing::kEntry));
}

// One way the command must refuse: arrange changes the fixture or the arguments after the download
// has completed, and expected is the exact error JSON.
struct Refusal {
  const char* name;
  std::function<void(InstallFixture&, InstallArgs&)> arrange;  // after the download
  Json expected;
  bool installer_runs = false;
};

// The error JSON of a local failure: the code is LOCAL_OPERATION_FAILED and the message is the
// given text.
Json failed(std::string message) { return {{"code", "LOCAL_OPERATION_FAILED"}, {"message", std::move(message)}}; }

// The start's recovery of the operation notes, run to its end on this thread; what it told, as "game: text".
std::vector<std::string> recover_notes(const InstallationContext& context) {
  // Each report the recovery makes is collected in order as "game: text", so a test can compare
  // the whole list at once.
  std::vector<std::string> told;
  // The recovery gets a fixed clock reading, a reporter that appends to told, and a runner that
  // runs its body inline and reports success. The recovery has therefore finished by the time the
  // call returns.
  recover_operation_notes(
      context, std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)),
      [&](const std::string& game, const InstallationError& error) { told.push_back(game + ": " + error.text()); },
      [](std::function<void()> body) -> std::expected<void, std::error_code> {
        body();
        return {};
      });
  return told;
}

// Every case runs in a fresh fixture and must fail before the installer starts, leaving no record
// and no event.
TEST(InstallDownloadedPackage, RefusalsLeaveNoRecord) {
  const std::vector<Refusal> cases = {
      {"another user's task", [](auto&, auto& args) { args.user_id = "user-2"; },
       {{"code", "DOWNLOAD_TASK_NOT_FOUND"}, {"message", "下载任务不存在。"}}},
      {"another game", [](auto&, auto& args) { args.game_id = "game-2"; }, failed("只能安装当前资源已完成的下载任务。")},
      {"a release no longer current",
       [](InstallFixture& f, auto&) {
         // Publishing rel-2 makes it the current release, so the downloaded task no longer belongs
         // to it and the kReleaseOrInstallerTypeInvalid text comes back.
         f.payload.version = "2.0";
         platform_sim::add_installable_release(f.sim, std::string(kGame), "rel-2", f.payload, "bin/game");
       },
       failed("安装版本或安装器类型无效。")},
      {"an installer of a negative size in the release",
       [](InstallFixture& f, auto&) {
         // A size of -1 in the release's resource gives the kPackageDiffersFromRelease text, not
         // kPackageSizeInvalid: the size is compared against the task's file.
         auto answer = f.release;
         answer["release"]["resources"][0]["size"] = -1;
         f.sim.set_release(std::string(kGame), answer);
       },
       failed("安装包与当前发布版本不一致。")},
      {"the game runs", [](InstallFixture& f, auto&) { f.running_games->insert(std::string(kGame)); },
       failed("应用运行中，不能安装更新。")},
      {"the game is busy", [](InstallFixture& f, auto&) { f.running_games->claim_operation(std::string(kGame)); },
       failed(std::string(kGameBusy))},
      {"a refused files.json address",
       [](InstallFixture& f, auto&) {
         // The 403 is bound to requests whose body has resourceId "installed-files", so only the
         // signing of files.json is refused.
         auto refusal = platform_sim::scripted(403, R"({"detail": 7, "message": "no"})");
         refusal.body_member = "resourceId";
         refusal.body_value = "installed-files";
         f.sim.script("POST", "/v1/fss/sign", refusal);
       },
       {{"code", "DOWNLOAD_AUTHORITY_FAILED"}, {"message", "安装文件清单授权被拒绝。"}}},
      {"a files.json one byte too long",
       [](InstallFixture& f, auto&) { f.sim.push_asset_fault(platform_sim::AssetFault::kLongBody); },
       {{"code", "DOWNLOAD_AUTHORITY_FAILED"}, {"message", "files.json 大小或 SHA-256 无效"}}},
      // It may name the uninstaller of an installation there; the installer would fail on it, naming nothing.
      {"a registration of the AppId that cannot be read",
       [](InstallFixture& f, auto&) {
         // An HKLM key in the 32-bit view for the AppId's "_is1" entry, made unreadable; the error
         // names the hive, the key path and the view.
         const std::string key = std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1";
         constexpr auto kMachine = platform::RegistryHive::local_machine;
         ASSERT_TRUE(f.registry->create_key(kMachine, platform::RegistryView::bits32, key));
         ASSERT_TRUE(f.registry->set_key_denied(kMachine, platform::RegistryView::bits32, key, true));
       },
       failed(InstallationError::os_errno(EACCES).text() + "：HKEY_LOCAL_MACHINE\\" + std::string(kUninstallKeyPath) +
              "\\" + std::string(testing::kAppId) + "_is1（32 位）")},
      {"a target folder that is a file",
       [](InstallFixture& f, auto& args) {
         // A regular file where the target folder should be, so creating the install folder below
         // it fails.
         test_support::write_file(f.target(), "file");
         args.target_install_directory = f.target().string();
       },
       failed("无法创建目录。")},
  };
  // Each case gets its own fixture, so one case's changes to the simulator or registry cannot
  // reach the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto task = f.publish_and_download();
    auto args = f.install_args(task.task_id);
    c.arrange(f, args);
    auto installed = install_downloaded_package(f.context(), args);
    ASSERT_FALSE(installed);
    EXPECT_EQ(error_json(installed.error()), c.expected);
    EXPECT_FALSE(f.record());
    // Every one of these refusals happens before the installer is started.
    EXPECT_TRUE(f.started("installer").empty());
    EXPECT_TRUE(f.installation_events().empty());
  }
}

// Failures found after the installer has run, or from the entry name before it runs. Each case
// arranges the payload before publishing, so the release and its installer carry the change.
TEST(InstallDownloadedPackage, InstallerAndRegistrationFailuresLeaveNoRecord) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> arrange;  // before the release is published
    std::string entry;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"exit code 2", [](InstallFixture& f) { f.payload.exit_code = 2; }, "bin/game", "Inno 安装器退出码：2"},
      {"installed elsewhere", [](InstallFixture& f) { f.payload.install_elsewhere = f.home.home() / "Elsewhere"; },
       "bin/game", "安装目录与设备设置不一致"},
      {"another version",
       [](InstallFixture& f) {
         // The registration's DisplayVersion says 1.1 while the release is 1.0; versions_match
         // refuses it, and the message names both versions.
         f.payload.value_overrides = {inno_standin::ValueOverride::text("DisplayVersion", "1.1")};
       },
       "bin/game", "安装版本不匹配：期望 1.0，实际 1.1"},
      {"no registration", [](InstallFixture& f) { f.payload.value_overrides = {inno_standin::ValueOverride::absent("InstallLocation")}; },
       "bin/game", "未找到对应 Inno AppId 的有效安装"},
      {"a folder spelt with \"..\"",
       [](InstallFixture& f) {
         // The spelt path goes through x/.., which resolves to the real install folder. It is
         // still refused as kInstallFolderMismatch because of its ".." component, and x is created
         // so that the resolution itself cannot be what fails.
         const auto spelt = (f.target() / "x" / ".." / std::string(kGame)).string();
         f.payload.value_overrides = {inno_standin::ValueOverride::text("InstallLocation", spelt)};
         std::filesystem::create_directories(f.target() / "x");
       },
       "bin/game", "安装目录与设备设置不一致"},
      {"the entry program missing", [](InstallFixture&) {}, "bin/missing", "安装入口文件不存在"},
      {"an entry outside the folder", [](InstallFixture&) {}, "../game", "入口文件必须是安装目录内的相对路径"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    c.arrange(f);
    // The entry program is published with the release, so the last two cases fail on the entry
    // name and not on the installer.
    const auto task = f.publish_and_download(std::string(kRelease), c.entry);
    auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_FALSE(installed);
    EXPECT_EQ(error_json(installed.error()), failed(c.message));
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(f.installation_events().empty());
  }
}

// After a failed installer, the install folder is removed only when the launcher made it; a folder
// the user already had stays, empty or not.
TEST(InstallDownloadedPackage, AFailedInstallRemovesTheFolderItMadeOnlyWhileEmpty) {
  struct Case {
    const char* name;
    bool there;      // the install folder exists before the install
    bool with_file;  // and holds a file of the user's
  };
  for (const auto c : {Case{"none: the launcher makes it", false, false}, Case{"the user's, empty", true, false},
                       Case{"the user's, holding a file", true, true}}) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    // Exit code 2 makes every case fail after the folder exists and the installer has run.
    f.payload.exit_code = 2;
    const auto task = f.publish_and_download();
    if (c.there) std::filesystem::create_directories(f.install_folder());
    if (c.with_file) test_support::write_file(f.install_folder() / "notes.txt", "mine");
    auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_FALSE(installed);
    EXPECT_EQ(error_json(installed.error()), failed("Inno 安装器退出码：2"));
    // Removed in the first case only, since in the other two the folder was there before the
    // install.
    EXPECT_EQ(std::filesystem::exists(f.install_folder()), c.there);
    if (c.with_file) {
      EXPECT_EQ(test_support::read_file(f.install_folder() / "notes.txt"), "mine");
    }
    EXPECT_TRUE(std::filesystem::is_directory(f.target())) << "only the application's own folder goes";
  }
}

// While the guard is in scope the system reaps children, so waiting for the installer fails with
// ECHILD; the error names the installer's path.
TEST(InstallDownloadedPackage, AnInstallerThatCannotBeWaitedForIsAnOsError) {
  InstallFixture f;
  const auto task = f.publish_and_download();
  auto installed = [&] {
    const test_support::ChildrenReapedBySystem reaped;
    return install_downloaded_package(f.context(), f.install_args(task.task_id));
  }();
  ASSERT_FALSE(installed);
  EXPECT_EQ(error_json(installed.error()),
            failed(InstallationError::os(std::make_error_code(std::errc::no_child_process)).text() + "：" +
                   task.destination_path));
  EXPECT_FALSE(f.record());
}

// The earlier record names a folder under Old, not the current install folder; its work area is
// still the game's and must go.
TEST(InstallDownloadedPackage, RemovesTheWorkAreaOfAnInstallationRecordedElsewhere) {
  InstallFixture f;
  const auto task = f.publish_and_download();
  // The earlier record lists one file of 1 byte with a digest of 64 'a' characters, so no file on
  // disk proves it.
  services::InstallationRecord earlier{std::string(kGame), "rel-0", "0.9", (f.home.home() / "Old" / std::string(kGame)).string(),
                                       "bin/game", std::string(testing::kAppId), 1, {{"bin/game", 1, std::string(64, 'a')}}};
  ASSERT_TRUE(save_installation_record(*f.store, earlier));
  // The work area's place comes from the recorded location, the same way the install derives it.
  const auto area = *patch_workspace_path(earlier.install_location, kGame);
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_FALSE(std::filesystem::exists(area));
}

// With the marker naming this game the work area is removed; with one naming game-2 it is left
// alone. Either way the install succeeds.
TEST(InstallDownloadedPackage, RemovesTheWorkAreaAnEarlierInstallationLeftButNotAnotherGames) {
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours);
    InstallFixture f;
    const auto task = f.publish_and_download();
    const auto area = *patch_workspace_path(f.install_folder().string(), kGame);
    test_support::write_file(area / ".launcher-workspace", work_area_marker_text(ours ? kGame : "game-2"));
    test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
    auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(std::filesystem::exists(area), !ours);
    if (ours) {
      EXPECT_EQ((*installed)["rollbackAvailable"], false) << "a fresh install offers no rollback";
    }
    EXPECT_TRUE(std::filesystem::is_empty(operation_notes_folder(f.native.data_dir))) << "the note goes with the install";
  }
}

// Every file and folder at or below `folder`.
std::set<std::filesystem::path> tree_of(const std::filesystem::path& folder) {
  // The root is included, so the set can be compared directly with the paths the flush hook saw.
  std::set<std::filesystem::path> found{folder};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) found.insert(entry.path());
  return found;
}

// Every path the install wrote is flushed, and no flush happens once the record exists; the same
// holds when recovery at the next start records an installer that outlived the launcher.
TEST(InstallDownloadedPackage, WhatTheInstallerWroteIsOnDiskBeforeTheRecord) {
  struct Case {
    const char* name;
    bool outlived;  // the installer outlived the launcher; the next start records it
  };
  for (const auto c : {Case{"the install", false}, Case{"an installer that outlived the launcher", true}}) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto task = f.publish_and_download();
    // Each flush asked for, and whether a record existed then.
    std::vector<std::pair<std::filesystem::path, bool>> flushes;
    // The hook notes each file and folder flush along with whether a record existed at that
    // moment, and lets every operation succeed.
    auto context = f.context();
    context.file_ops = FileOps([&](FileOp op, const std::filesystem::path& path) -> std::optional<std::error_code> {
      if (op == FileOp::flush || op == FileOp::folder_flush) flushes.emplace_back(path, f.record().has_value());
      return std::nullopt;
    });
    // The first install uses the fixture's own context, so only the flushes of the recovery below
    // are noted.
    if (c.outlived) {
      // The launcher ended after the installer's start: the record is made by the next start.
      ASSERT_TRUE(install_downloaded_package(f.context(), f.install_args(task.task_id)));
      const auto record = *f.record();
      ASSERT_TRUE(delete_installation_record(*f.store, kGame));
      const InstallJob job = testing::job_of(f, record);
      // The note names a program that does not exist; the recovery must decide from the
      // registration and the files on disk alone.
      ASSERT_TRUE(note_install(job, program_to_start({"/nonexistent/installer"})));
      const auto found = finish_interrupted_operations(job.notes_folder, *f.store, *f.registry,
                                                       std::chrono::system_clock::now(), context.file_ops);
      EXPECT_TRUE(found.failures.empty());
    } else {
      // The install itself, with the noting hook in place.
      ASSERT_TRUE(install_downloaded_package(context, f.install_args(task.task_id)));
    }
    ASSERT_TRUE(f.record());
    std::set<std::filesystem::path> flushed;
    // A flush made after the record was saved would mean a record could point at data not yet on
    // disk.
    for (const auto& [path, recorded] : flushes) {
      EXPECT_FALSE(recorded) << path << " flushed after the record was saved";
      flushed.insert(path);
    }
    // The expected set is the canonical install folder, everything below it, and its parent, whose
    // directory holds the folder's entry.
    const auto folder = std::filesystem::canonical(f.install_folder());
    auto expected = tree_of(folder);
    expected.insert(folder.parent_path());  // which holds the install folder's entry
    EXPECT_EQ(flushed, expected);
  }
  // The OS error text of EIO, which the failing flushes below produce.
  const auto io_error = InstallationError::os(std::make_error_code(std::errc::io_error)).text();
  // Fails the flush of the entry program, which the error names.
  const FileOps failing_entry_flush([](FileOp op, const std::filesystem::path& path) -> std::optional<std::error_code> {
    // Only the flush of a file named "game" fails, which is the entry program bin/game.
    if (op == FileOp::flush && path.filename() == "game") return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  });
  // The failure names the canonical path of the entry program.
  const auto entry_flush_failed = [&](const InstallFixture& f) {
    return io_error + "：" + (std::filesystem::canonical(f.install_folder()) / testing::kEntry).string();
  };
  {
    // When the install's own flush fails, no record is saved and the operation note is removed, so
    // the download stays installable.
    SCOPED_TRACE("the install's flush failing: no record, the installation is offered again");
    InstallFixture f;
    const auto task = f.publish_and_download();
    auto context = f.context();
    context.file_ops = failing_entry_flush;
    auto installed = install_downloaded_package(context, f.install_args(task.task_id));
    ASSERT_FALSE(installed);
    EXPECT_EQ(error_json(installed.error()), failed(entry_flush_failed(f)));
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(operation_notes_folder(f.native.data_dir)));
  }
  {
    // The same failure during recovery: the error is reported, no record is saved, the note stays
    // and the game is not left busy. The next recovery with working flushes records the
    // installation and removes the note.
    SCOPED_TRACE("the flush failing for an installer that outlived the launcher: tried again at the next start");
    InstallFixture f;
    const auto task = f.publish_and_download();
    ASSERT_TRUE(install_downloaded_package(f.context(), f.install_args(task.task_id)));
    const InstallJob job = testing::job_of(f, *f.record());
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, program_to_start({"/nonexistent/installer"})));
    auto context = f.context();
    context.file_ops = failing_entry_flush;
    EXPECT_EQ(recover_notes(context), std::vector<std::string>{std::string(kGame) + ": " + entry_flush_failed(f)});
    EXPECT_FALSE(f.record());
    EXPECT_FALSE(std::filesystem::is_empty(job.notes_folder)) << "the note stays";
    EXPECT_FALSE(f.running_games->busy(std::string(kGame)));

    EXPECT_TRUE(recover_notes(f.context()).empty());
    EXPECT_TRUE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));
  }
}

// The job of the fixture's payload as an install notes it, run by `installer`.
InstallJob payload_job(const InstallFixture& f, const std::filesystem::path& installer) {
  // The job as an install would note it for the fixture's payload: the record's list comes from
  // files.json. If files.json does not parse, the failed EXPECT_TRUE reports it and the list stays
  // empty.
  auto files = files_manifest_from_json(nlohmann::ordered_json::parse(inno_standin::files_json(f.payload)));
  EXPECT_TRUE(files);
  services::InstallationRecord record;
  record.release_id = std::string(kRelease);
  record.installed_version = f.payload.version;
  record.inno_app_id = std::string(testing::kAppId);
  record.entry_executable = std::string(testing::kEntry);
  if (files) record.verified_files = files_manifest_entry_to_verified_file(files->files);
  InstallJob job = testing::job_of(f, record);
  // The installer is replaced by the given program, so the job can describe a wrapper script.
  job.installer = installer;
  return job;
}

// What stands in the way of the start that follows an installer, and what it reports; nothing where the
// machine cannot set it up.
using Obstacle = std::function<std::optional<std::string>(InstallFixture&)>;

// The OS error text for errno `error` at `path`, in the form the recovery reports.
std::string os_error_at(const std::filesystem::path& path, int error) {
  return InstallationError::os_at({error, std::system_category()}, path.string()).text();
}

// An installer that was noted and then ran to its end while no launcher ran. The next start
// records it only when its registration and every listed file prove the release. An obstacle that
// proves nothing is reported and the note kept, until the obstacle is mended and a later start
// decides.
TEST(OperationNotes, AnInstallerThatEndedUnwatchedIsRecordedOnlyOverItsWholeFiles) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* after;  // what the installer does in the install folder once the stand-in has installed
    int exit_code;
    bool recorded;  // at last: once any obstacle is mended
    // Proves nothing about the files: the first start keeps the note and reports it, the next tries again.
    Obstacle obstacle = nullptr;
    std::function<void(InstallFixture&)> mend = nullptr;
  };
  // The install folder's path with ".away" appended to its last component, a sibling it can be
  // moved to.
  const auto away = [](InstallFixture& f) { return fs::path(f.install_folder()) += ".away"; };
  // A folder outside the install folder holding a user's file, used as the target of the link and
  // of the bind mount.
  const auto outside = [](InstallFixture& f) {
    const auto folder = f.home.home() / "elsewhere";
    test_support::write_file(folder / "save.dat", "a user's save");
    return folder;
  };
  // The first six cases decide at once: only the whole files are recorded. A zero-filled file of
  // the right size is still refused by its SHA-256.
  const std::vector<Case> cases = {
      {"its files whole", ":", 0, true},
      {"a file left empty", ": > data/level.bin", 0, false},
      {"a file of its size, zero-filled", "head -c 10 /dev/zero > data/level.bin", 0, false},
      {"exit code 3 after writing some", "rm data/level.bin", 3, false},
      {"its entry program missing", "rm bin/game", 0, false},
      {"uninstalled, its folder gone, before the next start",
       "./unins000.exe /VERYSILENT || exit 9\ntest -e \"$PWD\" && exit 8", 0, false},
      {"its folder cannot be read", ":", 0, true,
       [](InstallFixture& f) -> std::optional<std::string> {
         // An unreadable install folder fails with EACCES at the folder itself; mend gives the
         // owner full access again.
         fs::permissions(f.install_folder(), fs::perms::none);
         return os_error_at(f.install_folder(), EACCES);
       },
       [](InstallFixture& f) { fs::permissions(f.install_folder(), fs::perms::owner_all); }},
      {"a file of it cannot be read", ":", 0, true,
       [](InstallFixture& f) -> std::optional<std::string> {
         fs::permissions(f.install_folder() / "data/level.bin", fs::perms::none);
         return os_error_at(f.install_folder() / "data/level.bin", EACCES);
       },
       [](InstallFixture& f) { fs::permissions(f.install_folder() / "data/level.bin", fs::perms::owner_read); }},
      {"its folder cannot be reached", ":", 0, true,
       [](InstallFixture& f) -> std::optional<std::string> {
         // An unsearchable parent also fails at the install folder's path, since the folder cannot
         // be reached through it.
         fs::permissions(f.target(), fs::perms::none);
         return os_error_at(f.install_folder(), EACCES);
       },
       [](InstallFixture& f) { fs::permissions(f.target(), fs::perms::owner_all); }},
      {"its folder gone with its drive, its registration there", ":", 0, true,
       [&](InstallFixture& f) -> std::optional<std::string> {
         // Moving the folder away leaves the registration in place, as when a drive is gone, which
         // gives ENOENT at the folder. That proves nothing, unlike the uninstalled case, where the
         // registration goes as well.
         fs::rename(f.install_folder(), away(f));
         return os_error_at(f.install_folder(), ENOENT);
       },
       [&](InstallFixture& f) { fs::rename(away(f), f.install_folder()); }},
      {"its registration cannot be read", ":", 0, true,
       [](InstallFixture& f) -> std::optional<std::string> {
         // This case denies the registration in HKCU's 64-bit view, and the report names that key
         // without a view suffix.
         const std::string key = std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1";
         EXPECT_TRUE(f.registry->set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                                key, true));
         return InstallationError::os_errno(EACCES).text() + "：HKEY_CURRENT_USER\\" + key;
       },
       [](InstallFixture& f) {
         const std::string key = std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1";
         ASSERT_TRUE(f.registry->set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                                key, false));
       }},
      {"a link in its folder", ":", 0, true,
       [&](InstallFixture& f) -> std::optional<std::string> {
         // A directory link inside the folder is refused as kManagedReparsePoint with its path,
         // and nothing behind it is read.
         fs::create_directory_symlink(outside(f), f.install_folder() / "data/saves");
         return std::string(kManagedReparsePoint) + "：" + (f.install_folder() / "data/saves").string();
       },
       [](InstallFixture& f) { fs::remove(f.install_folder() / "data/saves"); }},
      {"a bind mount in its folder", ":", 0, true,
       [&](InstallFixture& f) -> std::optional<std::string> {
         // Without a private mount namespace the case is skipped rather than failed.
         if (!test_support::private_mount_namespace()) return std::nullopt;
         // Over a folder of the installer's: the files it shows are not the ones installed.
         const auto mounted = f.install_folder() / "data";
         // If the bind mount cannot be made, the case is also skipped.
         if (::mount(outside(f).c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
         return std::string(kManagedReparsePoint) + "：" + mounted.string();
       },
       [](InstallFixture& f) { ASSERT_EQ(::umount((f.install_folder() / "data").c_str()), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto task = f.publish_and_download();
    // Makes the downloaded installer executable, so the wrapper script can run it.
    fs::permissions(task.destination_path, fs::perms::owner_all);
    // The folder exists before the script runs, so the script's cd succeeds even when the
    // installer fails.
    fs::create_directories(f.install_folder());
    const auto script = f.home.home() / "setup.sh";
    // The script runs the real installer with its arguments and stops with its status if it fails,
    // then moves into the install folder, runs `after`, and exits with the case's code.
    test_support::write_file(script, "#!/bin/sh\n\"" + task.destination_path + "\" \"$@\" || exit\ncd \"" +
                                         f.install_folder().string() + "\" || exit\n" + c.after + "\nexit " +
                                         std::to_string(c.exit_code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    const InstallJob job = payload_job(f, script);
    const std::vector<std::string> argv = {script.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                           "/DIR=" + f.install_folder().string()};
    // The launcher noted the installer and ended; it ran to its end while no launcher ran.
    ASSERT_TRUE(note_install(job, program_to_start(argv)));
    // Started directly and waited for here, not through the launcher, so only the note tells the
    // next start about it.
    auto process = platform::Process::start({.argv = argv});
    ASSERT_TRUE(process) << process.error().message;
    ASSERT_EQ(process->wait(), c.exit_code);

    if (c.obstacle) {
      const auto report = c.obstacle(f);
      // The obstacle could not be set up on this machine, so the case is reported as skipped and
      // the loop moves on.
      if (!report) {
        std::cout << "[ SKIPPED  ] " << c.name << ": the machine cannot set it up\n";
        continue;
      }
      // Nothing is flushed or removed in the install folder, let alone across a link or mount in it.
      std::vector<fs::path> changes;
      auto context = f.context();
      // Every file operation is noted, so the test can prove the recovery changed nothing on disk
      // while blocked.
      context.file_ops = FileOps([&](FileOp, const fs::path& path) -> std::optional<std::error_code> {
        changes.push_back(path);
        return std::nullopt;
      });
      std::vector<std::string> told;
      {
        const testing::PermissionBitsApply bits;  // as a user who is not root
        told = recover_notes(context);
      }
      EXPECT_EQ(told, std::vector<std::string>{std::string(kGame) + ": " + *report});
      // The streamed message is evaluated only when the expectation fails, so front() is read only
      // from a non-empty list.
      EXPECT_TRUE(changes.empty()) << changes.front();
      EXPECT_FALSE(f.record());
      EXPECT_FALSE(fs::is_empty(job.notes_folder)) << "the note stays for the next start";
      EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
      c.mend(f);
    }
    // After any mend, one more recovery decides: it reports nothing, removes the note and leaves
    // the game not busy, recording the installation only when the files were whole.
    EXPECT_TRUE(recover_notes(f.context()).empty());
    EXPECT_EQ(f.record().has_value(), c.recorded);
    EXPECT_TRUE(fs::is_empty(job.notes_folder));
    EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
    if (c.recorded) continue;
    // What is there is installed again, and can then be uninstalled.
    auto again = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(f.record().value().verified_files, job.verified_files);
    EXPECT_TRUE(uninstall_installed_game(f.context(), kGame));
  }
}

// The start's recovery of an install removes the recorded version's files that the new list no longer names,
// with no check for a mount point before it (the install in the launcher refuses one first): neither what
// lies behind a bind mount, nor a file put in the place of one proven while it was hashed, goes.
TEST(RecordCheckedInstallation, RemovesNoFileBehindAMountNorOneReplacedAfterItsProof) {
  struct Case {
    const char* name;
    bool mount;     // data/ is a folder outside bound over it
    bool replaced;  // data/level.bin is replaced between its hash and its removal
  };
  // Asked once, so every case that needs a mount is skipped the same way.
  const bool can_mount = test_support::private_mount_namespace();
  for (const auto c : {Case{"as recorded", false, false}, Case{"data/ a bind mount", true, false},
                       Case{"replaced after its proof", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.mount && !can_mount) continue;
    InstallFixture f;
    const auto task = f.publish_and_download();
    // A real install first, so that the record and files on disk match; the job then drops
    // data/level.bin from its list.
    ASSERT_TRUE(install_downloaded_package(f.context(), f.install_args(task.task_id)));
    const auto record = *f.record();
    InstallJob job = testing::job_of(f, record);  // a version that no longer ships data/level.bin
    std::erase_if(job.verified_files,
                  [](const services::VerifiedFile& file) { return file.relative_path == "data/level.bin"; });
    const auto data = f.install_folder() / "data";
    const auto shared = f.home.home() / "shared";
    std::optional<test_support::BindMount> mount;
    // data/ is moved outside and bound back over an empty data/, so its files are the shared
    // folder's.
    if (c.mount) {
      std::filesystem::rename(data, shared);
      std::filesystem::create_directory(data);
      mount.emplace(shared, data);
      ASSERT_TRUE(mount->bound());
    }
    if (c.replaced) {
      // When the removal of level.bin is asked for, the hook puts a new file with the same bytes
      // in its place by rename. The file survives, so equal bytes alone do not let a replaced file
      // go.
      job.ops = FileOps([&](FileOp op, const std::filesystem::path& path) -> std::optional<std::error_code> {
        if (op == FileOp::remove_file && path.filename() == "level.bin") {
          test_support::write_file(data / "new.bin", "level data");
          std::filesystem::rename(data / "new.bin", data / "level.bin");
        }
        return std::nullopt;
      });
    }
    // The check's result is built by hand from the record and the canonical folder, as
    // check_registered_installation would give it.
    const CheckedInstallation checked{record.install_location, std::filesystem::canonical(f.install_folder())};
    auto recorded = record_checked_installation(job, checked, *f.store);
    ASSERT_TRUE(recorded) << recorded.error().text();
    // level.bin goes only in the plain case.
    EXPECT_EQ(std::filesystem::exists(data / "level.bin"), c.mount || c.replaced);
    // In every case the record is still replaced with the job's list, even when a file was kept.
    EXPECT_EQ(f.record().value().verified_files, job.verified_files);
    if (c.mount) {
      // The file behind the mount keeps its bytes.
      EXPECT_EQ(test_support::read_file(shared / "level.bin"), "level data");
    }
  }
  // Reported as skipped only after the other cases have run.
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the case of a bind mount";
}

// A file of the right size but changed content is refused by its SHA-256, and the installer is
// never started.
TEST(InstallDownloadedPackage, AnInstallerChangedAfterItsDownloadIsNotStarted) {
  InstallFixture f;
  const auto task = f.publish_and_download();
  // One byte is cut and an "x" appended, so the size stays total_bytes but the last byte differs.
  std::filesystem::resize_file(task.destination_path, task.total_bytes - 1);
  test_support::write_file(task.destination_path, test_support::read_file(task.destination_path) + "x");
  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_FALSE(installed);
  EXPECT_EQ(error_json(installed.error()), failed("文件 SHA-256 不匹配"));
  EXPECT_TRUE(f.started("installer").empty());
}

// The installer waits for the gate file, so the first install holds the busy mark while the test
// tries the other operations.
TEST(InstallDownloadedPackage, ABusyGameRefusesASecondOperationAndALaunchUntilTheInstallerEnds) {
  InstallFixture f;
  const auto gate = f.home.home() / "gate";
  f.payload.gate = gate;
  const auto task = f.publish_and_download();
  auto first = std::async(std::launch::async, [&] { return install_downloaded_package(f.context(), f.install_args(task.task_id)); });
  // The second attempt is made only once the first installer is running, so the busy mark is
  // surely held.
  ASSERT_TRUE(testing::eventually([&] { return f.started("installer").size() == 1; })) << "the installer never started";

  // A second install of the same task gets kGameBusy, before it can start anything.
  auto second = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_FALSE(second);
  EXPECT_EQ(error_json(second.error()), failed(std::string(kGameBusy)));
  // An uninstall is refused in the same way.
  auto uninstall = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(error_json(uninstall.error()), failed(std::string(kGameBusy)));
  // A launch claim sees busy, although the game is not counted as running.
  EXPECT_EQ(f.running_games->claim_launch(std::string(kGame)), services::RunningGames::Claim::kBusy);
  EXPECT_TRUE(f.running_games->ids().empty()) << "busy is not running";

  // Creating the gate lets the installer end, so the first install can finish and release the
  // mark.
  test_support::write_file(gate, "");
  auto installed = first.get();
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(f.started("installer").size(), 1u) << "the refused install started nothing";
  // Once the install has ended, a launch is granted.
  EXPECT_EQ(f.running_games->claim_launch(std::string(kGame)), services::RunningGames::Claim::kGranted);
}

// fetch_files_manifest on its own: the signing request, the download of files.json, and the exact
// error for each failure.
TEST(FetchFilesManifest, ReadsTheSignedFileAndWordsEachFailure) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&, services::ResourceArtifact&)> arrange;
    Json expected;  // null: success
    std::string version = "1.0";  // the application version the release names
  };
  // Errors from the signing authority or from files.json use the code DOWNLOAD_AUTHORITY_FAILED.
  const auto authority_failed = [](std::string message) {
    return Json{{"code", "DOWNLOAD_AUTHORITY_FAILED"}, {"message", std::move(message)}};
  };
  // The scripted answer applies only to signing requests whose resourceId is "installed-files".
  const auto sign_answer = [](int status, std::string body) {
    auto answer = platform_sim::scripted(status, std::move(body));
    answer.body_member = "resourceId";
    answer.body_value = "installed-files";
    return answer;
  };
  const std::vector<Case> cases = {
      {"the release's list", [](auto&, auto&) {}, nullptr},
      {"an empty list", [](auto&, auto& files) { files.size = 0; }, authority_failed("安装文件清单大小无效。")},
      {"a list of a negative size", [](auto&, auto& files) { files.size = -1; }, authority_failed("安装文件清单大小无效。")},
      {"a list over 16 MiB", [](auto&, auto& files) { files.size = (16 << 20) + 1; }, authority_failed("安装文件清单大小无效。")},
      {"a refusal with a message",
       [&](InstallFixture& f, auto&) { f.sim.script("POST", "/v1/fss/sign", sign_answer(404, R"({"message": "没有文件"})")); },
       authority_failed("没有文件")},
      {"an answer without an address",
       [&](InstallFixture& f, auto&) { f.sim.script("POST", "/v1/fss/sign", sign_answer(200, R"({"url": "x"})")); },
       authority_failed("安装文件清单授权响应无效。")},
      {"an answer past 64 KiB",
       [&](InstallFixture& f, auto&) {
         // The signed address is 64 << 10 = 65536 characters, so the answer goes past 64 KiB and
         // is refused as invalid.
         f.sim.script("POST", "/v1/fss/sign", sign_answer(200, R"({"signedUrl": ")" + std::string(64 << 10, 'a') + "\"}"));
       },
       authority_failed("安装文件清单授权响应无效。")},
      {"an expired address", [](InstallFixture& f, auto&) { f.sim.push_asset_fault(platform_sim::AssetFault::kExpired403); },
       authority_failed("下载安装文件清单失败。")},
      {"a changed byte", [](InstallFixture& f, auto&) { f.sim.push_asset_fault(platform_sim::AssetFault::kWrongByte); },
       authority_failed("files.json SHA-256 不匹配")},
      {"a short body", [](InstallFixture& f, auto&) { f.sim.push_asset_fault(platform_sim::AssetFault::kShortBody); },
       authority_failed("files.json 大小或 SHA-256 无效")},
      {"a dropped connection", [](InstallFixture& f, auto&) { f.sim.push_asset_fault(platform_sim::AssetFault::kDropConnection); },
       authority_failed("读取安装文件清单失败。")},
      {"another application version", [](auto&, auto&) {}, authority_failed("files.json 版本或内容无效"), "2.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    // The release answer is read back the way the launcher reads it, to get the installed_files
    // artifact the case then changes.
    auto answer = platform_sim::add_installable_release(f.sim, std::string(kGame), std::string(kRelease), f.payload, "bin/game");
    auto read = services::read_resource_manifest_response(answer.dump());
    ASSERT_TRUE(read);
    services::ResourceArtifact files = read->release.installed_files;
    c.arrange(f, files);
    const services::AuthorityAccess access{f.runtime.http.get(), f.sim.base_url(), std::string(download_engine::testing::kToken),
                                           std::string(download_engine::testing::kDevice), f.context().proofs};
    // The request count before the call, to prove that a refused size sends nothing.
    const std::size_t before = f.sim.requests().size();
    auto fetched = fetch_files_manifest(access, kGame, kRelease, files, c.version);
    if (c.expected.is_null()) {
      ASSERT_TRUE(fetched) << fetched.error().message;
      // The release's files.json lists two files.
      EXPECT_EQ(fetched->size(), 2u);
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_EQ(error_json(fetched.error()), c.expected);
    // The three size refusals, 0, -1 and 16 MiB + 1 = 16777217 bytes, are decided before any
    // request is sent.
    if (c.expected["message"] == "安装文件清单大小无效。") {
      EXPECT_EQ(f.sim.requests().size(), before) << "nothing sent";
    }
  }
}

TEST(VersionsMatch, TrimsLeadingVsAndComparesNumericCores) {
  struct Case {
    const char* expected;
    const char* actual;
    bool match;
  };
  for (auto c : {Case{"1.4.0", "V1.4.0 ", true}, Case{"1.2.3", "v1.2.3", true}, Case{"1.2.3", "1.2.3-beta", true},
                 Case{"1.2.3", "1.2.3.4", true}, Case{"1.0-RC", "1.0-rc", true}, Case{"1.2", "1.2.0", false},
                 Case{"\u30001.0\u3000", "1.0", true}, Case{"beta", "Beta", true}, Case{"beta", "gamma", false},
                 Case{"1.2", "1.3", false}, Case{"vv2", "2", true}, Case{"x1", "x1.0", false}}) {
    EXPECT_EQ(versions_match(c.expected, c.actual), c.match) << c.expected << " / " << c.actual;
  }
}

}  // namespace
}  // namespace launcher::installation
