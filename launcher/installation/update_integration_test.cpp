// apply_installed_update and rollback_installed_update through the simulator, the download engine, the
// stand-in installer and the test patch tool: the checks of the release and the downloads, the answers
// and events, and the busy mark that keeps a second operation out while a patch runs.
#include "launcher/installation/update.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/uninstall.hpp"
#include "launcher/installation/work_area.hpp"
#include "platform/process.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::installation {
namespace {

using testing::InstallFixture;
using testing::kGame;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Version 1.0's files, each as path to content and mode. bin/game is 0755 so that it can be run,
// and the data file is 0644.
const testing::Tree kPayload1 = {{"bin/game", {"#!/bin/sh\necho one\n", 0755}}, {"data/level.bin", {"level one", 0644}}};
// Version 2.0 changes both files of 1.0 and adds two more, one of them in the new nested folder
// data/more. The patch must therefore create folders, and the uninstall cases can check that a
// folder the patch added is removed too.
const testing::Tree kPayload2 = {{"bin/game", {"#!/bin/sh\necho two\n", 0755}},
                                 {"data/level.bin", {"level two", 0644}},
                                 {"data/extra.bin", {"new in two", 0644}},
                                 {"data/more/deep.bin", {"also new in two", 0644}}};

// Builds a release resource entry whose size and sha256 come from `bytes` itself, so a download of
// exactly these bytes matches the entry's size and digest. relativePath is the id plus ".bin",
// e.g. "patch-1" gives "patch-1.bin".
Json artifact(const std::string& id, const std::string& type, const std::string& bytes) {
  return {{"resourceId", id}, {"type", type}, {"relativePath", id + ".bin"}, {"size", bytes.size()},
          {"sha256", base::sha256_hex(bytes)}};
}

// Each instance starts with 1.0 installed from a completed download, and with a patch tool that
// the runtime knows by its path, size and digest.
class UpdateFixture : public InstallFixture {
 public:
  // The order matters. The payload is replaced before the release is added, so the installer
  // carries kPayload1. The installer is downloaded, then installed. The tool is copied and then
  // measured, so its recorded size and digest are those of the copy. Events are cleared last, so
  // each test counts only the events of its own operations.
  UpdateFixture() {
    payload.files.clear();
    for (const auto& [path, file] : kPayload1) payload.files.push_back({path, file.content, file.mode});
    release = platform_sim::add_installable_release(sim, std::string(kGame), std::string(download_engine::testing::kRelease),
                                                    payload, std::string(testing::kEntry), 256 << 10);
    // Kept so that later steps can reinstall 1.0 from the same completed download without fetching
    // it again.
    installer_task = download(start_args()).task_id;
    auto installed = install_downloaded_package(context(), install_args(installer_task));
    EXPECT_TRUE(installed) << installed.error().message;
    fs::create_directories(home.home() / "tool");
    EXPECT_TRUE(platform::copy_file_keeping_mode(FAKE_PATCH_TOOL_PROGRAM, tool()));
    runtime.patch_tool_path = tool();
    // ChangedToolIsRefusedAndTheFolderUntouched appends a byte to the tool after this, so the size
    // recorded here no longer matches the tool on disk.
    runtime.patch_tool_size = fs::file_size(tool());
    runtime.patch_tool_sha256 = *platform::sha256_file_hex(tool());
    events.clear();
  }

  fs::path tool() const { return home.home() / "tool" / "hpatchz"; }

  // Publishes release rel-2 (version 2.0) with a patch from 1.0 of `patch_size_percent` of the installer;
  // `change` edits the answer before it is published.
  void publish_update(const std::function<void(Json&)>& change = {}) {
    // Starts from the 1.0 release answer, so every field not overwritten below stays as the
    // installer's release has it.
    Json answer = release;
    answer["releaseId"] = "rel-2";
    answer["release"]["applicationVersion"] = "2.0";
    // The target list describes 2.0 and the base list describes 1.0. The patch is built from the
    // difference between the two trees.
    const std::string target = testing::PatchFixture::files_json(testing::manifest_of("2.0", kPayload2));
    const std::string base = testing::PatchFixture::files_json(testing::manifest_of("1.0", kPayload1));
    const std::string patch = testing::fake_patch(kPayload1, kPayload2);
    answer["release"]["installedFiles"] = artifact("installed-files", "files-manifest", target);
    Json patch_entry = artifact("patch-1", "patch", patch);
    patch_entry["format"] = "hdiffpatch-wd-v5";
    patch_entry["toolVersion"] = "5.1.1";
    patch_entry["fromVersion"] = "1.0";
    patch_entry["toVersion"] = "2.0";
    // The same digest as the base list's own sha256 in the artifact on the next line, since both
    // are computed from the same `base` bytes.
    patch_entry["baseFilesSha256"] = base::sha256_hex(base);
    patch_entry["baseFiles"] = artifact("base-files-1", "files-manifest", base);
    answer["release"]["patches"] = Json::array({patch_entry});
    // Runs after every field is set, so a case can overwrite any of them, e.g. set fromVersion to
    // "0.9".
    if (change) change(answer);
    sim.set_release(std::string(kGame), answer);
    // Serves each file under rel-2 by the same id that download_update_files asks for.
    for (const auto& [id, bytes] : {std::pair{"installed-files", target}, {"patch-1", patch}, {"base-files-1", base}}) {
      sim.add_release_file(std::string(kGame), "rel-2", id, bytes);
    }
  }
  // Downloads all three by default. The case table calls it with one id at a time, so a case can
  // leave a file out.
  void download_update_files(std::initializer_list<const char*> ids = {"patch-1", "base-files-1", "installed-files"}) {
    for (const char* id : ids) {
      auto args = start_args(id);
      // Overwritten so that the task belongs to rel-2 and not to the installer's release, which
      // start_args would otherwise use.
      args.release_id = "rel-2";
      download(args);
    }
  }
  // Fields in UpdateArgs order: authority base URL, access token, device, user, game, and
  // "patch-1" as the patch resource id.
  UpdateArgs update_args() const {
    return {sim.base_url(), std::string(download_engine::testing::kToken), std::string(download_engine::testing::kDevice),
            std::string(download_engine::testing::kUser), std::string(kGame), "patch-1"};
  }
  testing::Tree installed() const { return testing::read_tree(install_folder()); }
  // Dereferenced without a check, so it assumes patch_workspace_path finds a path for the install
  // folder.
  fs::path work_area() const { return *patch_workspace_path(install_folder().string(), kGame); }

  std::string installer_task;  // the completed download of 1.0's installer
};

// Parses the dumped text of to_json, so the error compares as a whole object against error_of's
// JSON.
Json error_json(const services::CommandError& error) { return Json::parse(error.to_json().dump()); }
Json error_of(const char* code, std::string_view message) { return {{"code", code}, {"message", message}}; }

// Applies the patch, rolls back to 1.0, then rolls back again to 2.0. The final apply is refused
// because the installed 2.0 already equals the release's version.
TEST(ApplyInstalledUpdate, UpdatesRollsBackTwiceAndTellsThePages) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  auto updated = apply_installed_update(f.context(), f.update_args());
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ((*updated)["installedVersion"], "2.0");
  EXPECT_EQ((*updated)["releaseId"], "rel-2");
  EXPECT_EQ((*updated)["rollbackAvailable"], true);
  // Exactly one event for the update, and it carries the same installation view that the command
  // answered with.
  ASSERT_EQ(f.installation_events().size(), 1u);
  EXPECT_EQ(f.installation_events()[0]["installation"], *updated);
  // The uninstaller files come from the installer and not from the payload. This copies them from
  // the folder into the expected tree, so the comparison checks every payload file exactly while
  // taking the uninstaller as found.
  const auto with_uninstaller = [&](testing::Tree tree) {
    for (const char* name : {"unins000.exe", "unins000.dat"}) {
      tree[name] = testing::read_tree(f.install_folder())[name];
    }
    return tree;
  };
  EXPECT_EQ(f.installed(), with_uninstaller(kPayload2));
  // 0100 is the owner execute bit, so the uninstaller must still be runnable after the patch.
  EXPECT_EQ(f.installed()["unins000.exe"].mode & 0100, 0100u) << "the uninstaller still runs";

  auto back = rollback_installed_update(f.context(), kGame);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ((*back)["installedVersion"], "1.0");
  EXPECT_EQ((*back)["rollbackAvailable"], true);
  EXPECT_EQ(f.installed(), with_uninstaller(kPayload1));
  auto forth = rollback_installed_update(f.context(), kGame);
  ASSERT_TRUE(forth) << forth.error().message;
  EXPECT_EQ((*forth)["installedVersion"], "2.0");
  // One event for each of the three operations: the update, the rollback back and the rollback
  // forth.
  EXPECT_EQ(f.installation_events().size(), 3u);
  // The busy mark is released once all three operations have ended.
  EXPECT_FALSE(f.running_games->busy(std::string(kGame)));

  auto again = apply_installed_update(f.context(), f.update_args());
  ASSERT_FALSE(again);
  // After the second rollback 2.0 is installed again, so there is nothing to apply.
  EXPECT_EQ(error_json(again.error()), error_of("LOCAL_OPERATION_FAILED", kNoUpdateToApply));
}

TEST(ApplyInstalledUpdate, AnswersWhatThePagesMustFetchOrDoInstead) {
  // A case may change the release, choose which downloads run, and damage the downloads
  // afterwards. `named` makes the expected error the "not verified" text plus that download's
  // path, instead of `error`.
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::vector<const char*> downloads;
    Json error;
    std::function<void(UpdateFixture&)> after = {};  // once the downloads have ended
    const char* named = nullptr;  // the download whose path follows the error's text
  };
  // Finds a download's file through its task row. The task id is built from the user, the game,
  // "rel-2" and the resource id, the same way the downloads made it.
  const auto file_of = [](UpdateFixture& f, const char* id) {
    return fs::path(
        f.row(download_engine::download_task_id(download_engine::testing::kUser, kGame, false, "rel-2", id))
            .destination_path);
  };
  // Something else than the file put at the name of the download `id`.
  const auto replaced = [&](const char* id, std::function<void(const fs::path&)> put) {
    // Captures by value, so the returned step holds its own copies of `id` and `put` and keeps no
    // references into the builder.
    return [=](UpdateFixture& f) {
      fs::remove(file_of(f, id));
      put(file_of(f, id));
    };
  };
  const std::vector<const char*> all = {"patch-1", "base-files-1", "installed-files"};
  const std::vector<Case> cases = {
      {"base list never downloaded", {}, {"patch-1", "installed-files"},
       error_of("UPDATE_DOWNLOAD_REQUIRED", kUpdateFileNotDownloaded)},
      {"patch from another version", [](Json& a) { a["release"]["patches"][0]["fromVersion"] = "0.9"; }, all,
       error_of("UPDATE_FULL_PACKAGE_REQUIRED", kNoDirectPatch)},
      {"patch to another version", [](Json& a) { a["release"]["patches"][0]["toVersion"] = "2.1"; }, all,
       error_of("UPDATE_FULL_PACKAGE_REQUIRED", kNoDirectPatch)},
      {"entry program moved", [](Json& a) { a["release"]["installation"]["entryExecutable"] = "bin/game2"; }, all,
       error_of("UPDATE_FULL_PACKAGE_REQUIRED", kNoDirectPatch)},
      {"patch at 60 percent", [](Json& a) {
         // Sets the installer size to patch × 10 / 6, which puts the patch at the 60% bound. For a
         // patch of 601, the full size is 6010 / 6 = 1001; 601 × 10 = 6010 is not below 1001 × 6 =
         // 6006, so the patch does not qualify. Truncation only lowers the full size, so the patch
         // never qualifies.
         a["release"]["resources"][0]["size"] = a["release"]["patches"][0]["size"].get<std::uint64_t>() * 10 / 6;
       }, all, error_of("UPDATE_FULL_PACKAGE_REQUIRED", kPatchTooLarge)},
      {"same version", [](Json& a) { a["release"]["applicationVersion"] = "1.0"; }, {},
       error_of("LOCAL_OPERATION_FAILED", kNoUpdateToApply)},
      {"patch of a negative size", [](Json& a) { a["release"]["patches"][0]["size"] = -1; }, {},
       error_of("UPDATE_FULL_PACKAGE_REQUIRED", kPatchTooLarge)},
      {"installer of a negative size", [](Json& a) { a["release"]["resources"][0]["size"] = -1; }, all,
       error_of("LOCAL_OPERATION_FAILED", kPackageSizeInvalid)},
      {"format the task refuses", [](Json& a) { a["release"]["patches"][0]["format"] = "other"; }, all,
       error_of("UPDATE_FULL_PACKAGE_REQUIRED", kPatchFormatUnsupported)},
      {"base list deleted after its download", {}, all, error_of("UPDATE_DOWNLOAD_REQUIRED", kUpdateFileNotVerified),
       [&](UpdateFixture& f) { fs::remove(file_of(f, "base-files-1")); }},
      // Anything else at a download's name is named, so that the user can move it out of the way.
      {"a FIFO at the patch's name", {}, all, {},
       replaced("patch-1",
                [](const fs::path& path) { test_support::place_odd_entry(path, test_support::OddEntry::fifo); }),
       "patch-1"},
      {"a folder at the base list's name", {}, all, {},
       replaced("base-files-1", [](const fs::path& path) { fs::create_directory(path); }), "base-files-1"},
      {"a link loop at files.json's name", {}, all, {},
       replaced("installed-files", [](const fs::path& path) { fs::create_symlink(path.filename(), path); }),
       "installed-files"},
  };
  // A fresh fixture for every case, so no case sees another case's downloads or release.
  for (const auto& c : cases) {
    UpdateFixture f;
    f.publish_update(c.change);
    // Downloads one id at a time, so cases can list any subset.
    for (const char* id : c.downloads) f.download_update_files({id});
    // Damage happens only after the downloads have completed and been verified, so the check must
    // catch it at apply time.
    if (c.after) c.after(f);
    auto updated = apply_installed_update(f.context(), f.update_args());
    ASSERT_FALSE(updated) << c.name;
    // The path is taken from the same fixture, so it matches the exact file the command looked at.
    const Json expected = c.named == nullptr
                              ? c.error
                              : error_of("UPDATE_DOWNLOAD_REQUIRED",
                                         std::string(kUpdateFileNotVerified) + "：" + file_of(f, c.named).string());
    EXPECT_EQ(error_json(updated.error()), expected) << c.name;
    // bin/game still has 1.0's content, so no refusal changed the installation.
    EXPECT_EQ(f.installed().at("bin/game"), kPayload1.at("bin/game")) << c.name;
    // A refusal sends no installation event.
    EXPECT_TRUE(f.installation_events().empty()) << c.name;
  }
}

// Every entry below `folder` (links not followed), by its path; none when the folder is gone.
std::set<std::string> entries(const fs::path& folder) {
  // The constructor's error covers a missing folder: the loop never runs and the set stays empty.
  std::set<std::string> found;
  std::error_code error;
  // The default options do not follow directory links. An error while iterating ends the walk with
  // what has been found so far.
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    // Paths are relative to `folder`, and folders are listed too, e.g. "data" and
    // "data/more/deep.bin".
    found.insert(it->path().lexically_relative(folder).string());
  }
  return found;
}

TEST(ApplyInstalledUpdate, AnApplicationRemovedWithoutTheLauncherIsNeitherPatchedNorRolledBack) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> remove;
    // When false only the registration is gone. The files remain, so the test does not expect the
    // uninstall to finish.
    bool uninstall_finishes;  // the application is gone: uninstall_installed_game forgets it
  };
  const std::vector<Case> cases = {
      {"by its own uninstaller",
       [](UpdateFixture& f) {
         // Runs the application's own uninstaller silently by its canonical path, as a user would,
         // outside the launcher.
         auto run = platform::run_captured({.argv = {fs::canonical(f.install_folder() / "unins000.exe"), "/VERYSILENT"}});
         ASSERT_TRUE(run && run->exit_status == 0);
       },
       true},
      {"its registration by hand",
       [](UpdateFixture& f) {
         // Deletes only the registration key, named by the AppId plus "_is1" under the uninstall
         // key path. The installed files stay in place.
         ASSERT_TRUE(f.registry->delete_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                            std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1"));
       },
       false},
      {"its files by hand", [](UpdateFixture& f) { fs::remove_all(f.install_folder()); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block destroys this fixture before the second one is built below.
      UpdateFixture f;
      f.publish_update();
      f.download_update_files();
      c.remove(f);
      // Snapshot taken before the call, so the comparison shows that the refusal moved nothing.
      const auto left = entries(f.install_folder());
      auto updated = apply_installed_update(f.context(), f.update_args());
      ASSERT_FALSE(updated);
      EXPECT_EQ(error_json(updated.error()), error_of("UPDATE_FULL_PACKAGE_REQUIRED", kNoValidInstallation));
      EXPECT_EQ(entries(f.install_folder()), left) << "nothing moved";
      // No work area is created, because the check comes before anything moves.
      EXPECT_FALSE(fs::exists(f.work_area()));
    }
    UpdateFixture f;
    f.publish_update();
    f.download_update_files();
    ASSERT_TRUE(apply_installed_update(f.context(), f.update_args()));
    c.remove(f);
    const auto left = entries(f.install_folder());
    // The rollback folder holds the 1.0 copy parked by the update. It must survive the refused
    // rollback unchanged.
    const auto parked = entries(f.work_area());
    auto rolled_back = rollback_installed_update(f.context(), kGame);
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(error_json(rolled_back.error()), error_of("LOCAL_OPERATION_FAILED", kNoValidInstallation));
    EXPECT_EQ(entries(f.install_folder()), left) << "nothing moved";
    EXPECT_EQ(entries(f.work_area()), parked);
    EXPECT_EQ(f.record().value().installed_version, "2.0");
    if (c.uninstall_finishes) {
      // With the application gone, the uninstall forgets the record and removes both the folder's
      // leftovers from the patch and the work area.
      auto uninstalled = uninstall_installed_game(f.context(), kGame);
      ASSERT_TRUE(uninstalled) << uninstalled.error().message;
      EXPECT_FALSE(f.record());
      EXPECT_FALSE(fs::exists(f.install_folder())) << "what the patch left went too";
      EXPECT_FALSE(fs::exists(f.work_area()));
    }
  }
}

TEST(UninstallInstalledGame, RemovesWhatAPatchAddedButNothingTheLauncherDidNotPutThere) {
  struct Case {
    const char* name;
    std::function<void(UpdateFixture&)> arrange;  // once 2.0 is in place by the patch
    // The entries the install folder still holds. An empty set means the folder itself must be
    // gone.
    std::set<std::string> left;                   // in the install folder afterwards; none: it is gone
  };
  const std::vector<Case> cases = {
      {"only what the installer and the patch wrote", [](UpdateFixture&) {}, {}},
      {"a user's file and a changed file",
       [](UpdateFixture& f) {
         test_support::write_file(f.install_folder() / "data/user.txt", "mine");
         test_support::write_file(f.install_folder() / "data/extra.bin", "new in two, changed");
       },
       {"data", "data/extra.bin", "data/user.txt"}},
      {"a folder of the patch's replaced by a link",
       [](UpdateFixture& f) {
         // Moves the patch's folder out of the tree and links it back in. The check below the
         // uninstall proves that nothing was deleted through the link.
         fs::rename(f.install_folder() / "data/more", f.home.home() / "more");
         fs::create_directory_symlink(f.home.home() / "more", f.install_folder() / "data/more");
       },
       {"data", "data/more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    f.publish_update();
    f.download_update_files();
    ASSERT_TRUE(apply_installed_update(f.context(), f.update_args()));
    c.arrange(f);
    auto uninstalled = uninstall_installed_game(f.context(), kGame);
    ASSERT_TRUE(uninstalled) << uninstalled.error().message;
    EXPECT_FALSE(f.record());
    EXPECT_EQ(entries(f.install_folder()), c.left);
    EXPECT_EQ(fs::exists(f.install_folder()), !c.left.empty());
    if (fs::exists(f.home.home() / "more")) {
      EXPECT_EQ(entries(f.home.home() / "more"), std::set<std::string>{"deep.bin"}) << "nothing through the link";
    }
    // Only the cases that leave no folder go on to reinstall and patch again.
    if (!c.left.empty()) continue;

    // A fresh install then finds a clean folder, and a later patch applies.
    f.sim.set_release(std::string(kGame), f.release);
    auto installed = install_downloaded_package(f.context(), f.install_args(f.installer_task));
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ((*installed)["installedVersion"], "1.0");
    f.publish_update();
    // Applies without downloading again. The rel-2 downloads made before the uninstall are still
    // there and still verify.
    auto updated = apply_installed_update(f.context(), f.update_args());
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ((*updated)["installedVersion"], "2.0");
  }
}

TEST(InstallDownloadedPackage, AFullInstallOverAPatchedVersionLeavesNoFileOfItThatItDoesNotList) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  // Each round publishes 2.0, patches, runs `arrange`, restores the 1.0 release and installs 1.0
  // over the patched folder.
  const auto update_then_reinstall = [&](const std::function<void()>& arrange) {
    f.publish_update();
    auto updated = apply_installed_update(f.context(), f.update_args());
    ASSERT_TRUE(updated) << updated.error().message;
    arrange();
    f.sim.set_release(std::string(kGame), f.release);
    auto installed = install_downloaded_package(f.context(), f.install_args(f.installer_task));
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ((*installed)["installedVersion"], "1.0");
  };
  // Everything 1.0's installer leaves in the folder, the uninstaller's two files included.
  const std::set<std::string> version1 = {"bin", "bin/game", "data", "data/level.bin", "unins000.exe", "unins000.dat"};
  {
    SCOPED_TRACE("with its uninstaller deleted, 2.0 is installed over with 1.0");
    update_then_reinstall([&] { fs::remove(f.install_folder() / "unins000.exe"); });
    EXPECT_EQ(entries(f.install_folder()), version1);
  }
  {
    SCOPED_TRACE("a user's file and a file of 2.0 the user changed stay");
    update_then_reinstall([&] {
      test_support::write_file(f.install_folder() / "data/user.txt", "mine");
      test_support::write_file(f.install_folder() / "data/more/deep.bin", "changed");
    });
    auto expected = version1;
    // The user's file and the user-changed deep.bin stay, and so does their folder data/more.
    // Files of 2.0 left unchanged are removed.
    expected.insert({"data/user.txt", "data/more", "data/more/deep.bin"});
    EXPECT_EQ(entries(f.install_folder()), expected);
    EXPECT_EQ(test_support::read_file(f.install_folder() / "data/more/deep.bin"), "changed");
  }
  {
    SCOPED_TRACE("without rollback data, the version kept is proven by the files it shares, and a patch follows");
    // Clears what the last round kept, so this round's exact comparison starts from 1.0's entries.
    for (const char* name : {"data/user.txt", "data/more/deep.bin", "data/more"}) fs::remove(f.install_folder() / name);
    // Deleting the rollback metadata makes the reinstall find out which version is kept without
    // it.
    update_then_reinstall([&] { fs::remove(f.work_area() / "rollback" / kRollbackMetadataName); });
    EXPECT_EQ(entries(f.install_folder()), version1);
    EXPECT_FALSE(fs::exists(f.work_area()));
    f.publish_update();
    auto updated = apply_installed_update(f.context(), f.update_args());
    ASSERT_TRUE(updated) << updated.error().message;
    EXPECT_EQ((*updated)["installedVersion"], "2.0");
  }
}

TEST(ApplyInstalledUpdate, AnInstallStopsWhereTheSwitchBeforeItCannotBeFinishedAndAnUninstallGoesOn) {
  // Built the same way as the command's own error text, so the expected message matches character
  // for character.
  const std::string io = InstallationError::os(std::make_error_code(std::errc::io_error)).text();
  // Counts renames across all calls through a shared counter, so copies of the FileOps agree on
  // the count. `which` chooses failures by the 1-based rename number.
  const auto fail_renames = [](std::function<bool(int)> which) {
    auto renames = std::make_shared<int>(0);
    return FileOps([renames, which](FileOp op, const fs::path&) -> std::optional<std::error_code> {
      // Returning nullopt lets the operation go ahead. Only the chosen renames report io_error.
      if (op != FileOp::rename || !which(++*renames)) return std::nullopt;
      return std::make_error_code(std::errc::io_error);
    });
  };
  for (const bool uninstall : {false, true}) {
    SCOPED_TRACE(uninstall ? "uninstall" : "install");
    UpdateFixture f;
    f.publish_update();
    f.download_update_files();
    auto context = f.context();
    // Renames of the update: 1 install -> rollback, 2 its data, 3 staging -> install, 4 rollback -> install back.
    context.file_ops = fail_renames([](int n) { return n == 3 || n == 4; });
    ASSERT_FALSE(apply_installed_update(context, f.update_args()));
    ASSERT_FALSE(fs::exists(f.install_folder())) << "1.0 waits in the work area, the only whole copy";

    // Every rename fails now, so the recovery that the next operation attempts first cannot
    // finish.
    context.file_ops = fail_renames([](int) { return true; });
    if (!uninstall) {
      // The install, which would remove that work area, does not go on.
      auto stopped = install_downloaded_package(context, f.install_args(f.installer_task));
      ASSERT_FALSE(stopped);
      EXPECT_EQ(error_json(stopped.error()),
                error_of("LOCAL_OPERATION_FAILED",
                         std::string(kSwitchFailedUnrestored) + io + "：" + (f.work_area() / "rollback").string()));
      EXPECT_TRUE(fs::exists(f.work_area() / "rollback" / "bin/game")) << "the only whole version is kept";
      // The failed recovery stops the install before its installer runs. The single start is the
      // fixture's.
      EXPECT_EQ(f.started("installer").size(), 1u) << "only the first install's";
      // With renames allowed again, the recovery completes and the same install succeeds.
      context.file_ops = {};
      f.sim.set_release(std::string(kGame), f.release);
      auto done = install_downloaded_package(context, f.install_args(f.installer_task));
      EXPECT_TRUE(done) << done.error().message;
      continue;
    }
    // The uninstall is the user's way out: the application's folder is gone, so it is forgotten.
    auto removed = uninstall_installed_game(context, kGame);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_FALSE(f.record());
    EXPECT_FALSE(fs::exists(f.work_area()));
    EXPECT_TRUE(f.started("uninstaller").empty());
    ASSERT_EQ(f.installation_events().size(), 1u);
    // The only event reports the installation as null, meaning the game is no longer installed.
    EXPECT_EQ(f.installation_events()[0]["installation"], nullptr);
    f.sim.set_release(std::string(kGame), f.release);
    auto reinstalled = install_downloaded_package(f.context(), f.install_args(f.installer_task));
    EXPECT_TRUE(reinstalled) << reinstalled.error().message;
  }
  {
    // A note that no recovery can finish beside an application in place: its uninstaller runs.
    UpdateFixture f;
    f.publish_update();
    f.download_update_files();
    ASSERT_TRUE(apply_installed_update(f.context(), f.update_args()));
    const auto record = *f.record();
    // The note describes an update from the kept version to a 3.0 manifest whose files are nowhere
    // on disk.
    SwitchIntent intent{SwitchKind::update,
                        *read_rollback_metadata(f.work_area() / "rollback" / kRollbackMetadataName),
                        rollback_metadata_of(record, testing::manifest_of("3.0", {{"bin/game", {"three", 0755}}})), 1};
    ASSERT_TRUE(write_switch_intent(f.work_area(), intent, {}));
    // The rollback first tries to finish the noted switch, and that attempt fails.
    ASSERT_FALSE(rollback_installed_update(f.context(), kGame)) << "the recovery before it fails";
    auto removed = uninstall_installed_game(f.context(), kGame);
    ASSERT_TRUE(removed) << removed.error().message;
    // The uninstall does not depend on that recovery. The application's uninstaller runs once, and
    // the folder and work area go.
    EXPECT_EQ(f.started("uninstaller").size(), 1u);
    EXPECT_FALSE(f.record());
    EXPECT_FALSE(fs::exists(f.install_folder()));
    EXPECT_FALSE(fs::exists(f.work_area()));
  }
}

TEST(ApplyInstalledUpdate, AUsersFileNeverLeavesTheirReach) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  ASSERT_TRUE(apply_installed_update(f.context(), f.update_args()));
  const fs::path save = f.install_folder() / "data/my-save.txt";
  // The same file's place inside the version kept for a rollback.
  const fs::path kept = f.work_area() / "rollback/data/my-save.txt";
  test_support::write_file(save, "the user's");

  // In the install folder it is never moved out: the rollback is refused, as the update is.
  auto refused = rollback_installed_update(f.context(), kGame);
  ASSERT_FALSE(refused);
  // A file that the installed version does not list makes the rollback refuse to move anything, so
  // the user's file stays where it is.
  EXPECT_EQ(error_json(refused.error()), error_of("LOCAL_OPERATION_FAILED", kFileCountMismatch));
  EXPECT_EQ(test_support::read_file(save), "the user's");
  EXPECT_EQ(f.record().value().installed_version, "2.0");

  // Beside a version kept for a rollback, where an earlier launcher's rollback would have taken it, it comes
  // back with that version.
  fs::rename(save, kept);
  auto back = rollback_installed_update(f.context(), kGame);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(test_support::read_file(save), "the user's");

  // The update does not delete it with the kept version; the uninstall gives it back.
  fs::rename(save, kept);
  auto updated = apply_installed_update(f.context(), f.update_args());
  ASSERT_FALSE(updated);
  EXPECT_EQ(error_json(updated.error()), error_of("UPDATE_FULL_PACKAGE_REQUIRED", kDirectoryFileCountMismatch));
  EXPECT_EQ(test_support::read_file(kept), "the user's");
  EXPECT_EQ(f.record().value().installed_version, "1.0");
  // The uninstall removes the work area but moves the user's file back. Only it and its folder
  // remain.
  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(f.work_area()));
  EXPECT_EQ(entries(f.install_folder()), (std::set<std::string>{"data", "data/my-save.txt"}));
  EXPECT_EQ(test_support::read_file(save), "the user's");
}

TEST(ApplyInstalledUpdate, TheNextOperationFinishesASwitchThatCouldNotPutItselfBack) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  auto context = f.context();
  ASSERT_TRUE(apply_installed_update(context, f.update_args()));
  // Renames of the rollback: 1 install -> staging, 2 rollback -> install, 3 staging -> install to put it back.
  auto renames = std::make_shared<int>(0);
  // The first rename passes and every later one fails. The install folder is moved aside, and
  // neither version returns to it.
  context.file_ops = FileOps([renames](FileOp op, const fs::path&) -> std::optional<std::error_code> {
    if (op != FileOp::rename || ++*renames < 2) return std::nullopt;
    return std::make_error_code(std::errc::io_error);
  });
  ASSERT_FALSE(rollback_installed_update(context, kGame));
  ASSERT_FALSE(fs::exists(f.install_folder())) << "the version in place is parked";

  // With file operations back to normal, the next rollback first finishes the interrupted switch,
  // ending at 1.0.
  context.file_ops = {};
  auto back = rollback_installed_update(context, kGame);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ((*back)["installedVersion"], "1.0");
  EXPECT_EQ(f.installed().at("data/level.bin"), kPayload1.at("data/level.bin"));
}

TEST(ApplyInstalledUpdate, ASwitchNoteThatCannotBeReadIsNamedAndKept) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  ASSERT_TRUE(apply_installed_update(f.context(), f.update_args()));
  const auto note = f.work_area() / kSwitchIntentName;
  test_support::write_file(note, "{}");
  // No permission bits at all, so reading the note fails with EACCES.
  fs::permissions(note, fs::perms::none);
  const testing::PermissionBitsApply bits;
  // The expected text is the OS error, then "：", then the note's path, for both the rollback and
  // the update.
  const auto expected =
      error_of("LOCAL_OPERATION_FAILED", InstallationError::os_errno(EACCES).text() + "：" + note.string());
  auto rolled_back = rollback_installed_update(f.context(), kGame);
  ASSERT_FALSE(rolled_back);
  EXPECT_EQ(error_json(rolled_back.error()), expected);
  auto updated = apply_installed_update(f.context(), f.update_args());
  ASSERT_FALSE(updated);
  EXPECT_EQ(error_json(updated.error()), expected);
  // The unreadable note is kept and not deleted, and the record still says 2.0.
  EXPECT_TRUE(fs::exists(note));
  EXPECT_EQ(f.record().value().installed_version, "2.0");
}

TEST(ApplyInstalledUpdate, ChangedToolIsRefusedAndTheFolderUntouched) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  // One appended byte makes the tool's size differ from the size recorded when the fixture was
  // built.
  platform::append_to_file(f.tool(), "x");
  auto updated = apply_installed_update(f.context(), f.update_args());
  ASSERT_FALSE(updated);
  EXPECT_EQ(error_json(updated.error()), error_of("UPDATE_FULL_PACKAGE_REQUIRED", "文件大小不匹配"));
  EXPECT_EQ(f.installed().at("bin/game"), kPayload1.at("bin/game"));
}

TEST(ApplyInstalledUpdate, HoldsTheGameBusyUntilThePatchHasEnded) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  const fs::path gate = f.home.home() / "gate";
  // The loop below waits for "<gate>.started", and writing the gate itself later lets the first
  // patch finish.
  test_support::write_file(f.tool().string() + ".plan", "hold " + gate.string() + "\n");
  std::expected<Json, services::CommandError> first = Json();
  std::thread running([&] { first = apply_installed_update(f.context(), f.update_args()); });
  // Waits at most 2000 × 5 ms = 10 s for the patch to start.
  for (int i = 0; i < 2000 && !fs::exists(gate.string() + ".started"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(gate.string() + ".started"));
  const Json busy = error_of("LOCAL_OPERATION_FAILED", kGameBusy);
  // All three operations run while the first patch is held, and each is refused with the busy
  // text.
  auto second = apply_installed_update(f.context(), f.update_args());
  auto uninstall = uninstall_installed_game(f.context(), kGame);
  auto rollback = rollback_installed_update(f.context(), kGame);
  test_support::write_file(gate, "go");
  running.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(error_json(second.error()), busy);
  ASSERT_FALSE(uninstall);
  EXPECT_EQ(error_json(uninstall.error()), busy);
  ASSERT_FALSE(rollback);
  EXPECT_EQ(error_json(rollback.error()), busy);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["installedVersion"], "2.0");
  EXPECT_FALSE(f.running_games->busy(std::string(kGame)));

  // Marks the game as running, which makes the rollback refuse with the running text instead of
  // the busy one.
  f.running_games->insert(std::string(kGame));
  EXPECT_EQ(error_json(rollback_installed_update(f.context(), kGame).error()),
            error_of("LOCAL_OPERATION_FAILED", kRunningCannotRollback));
}

TEST(ApplyInstalledUpdate, AClosingLauncherWaitsForTheSwitchAndNoneBeginsAfterwards) {
  UpdateFixture f;
  f.publish_update();
  f.download_update_files();
  auto context = f.context();
  context.switch_gate = std::make_shared<SwitchGate>();
  // Holds the gate as an unfinished switch would, so close_and_wait must block until leave.
  ASSERT_TRUE(context.switch_gate->enter());  // a switch of another game is running
  std::atomic<bool> closed = false;
  std::thread closing([&] {
    context.switch_gate->close_and_wait();
    closed = true;
  });
  // Gives the closing thread time to reach close_and_wait before checking that it is still
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(closed) << "closing waits while a switch runs";
  // Called while the gate is closing: refused before anything moves, as the check of bin/game
  // shows.
  auto updated = apply_installed_update(context, f.update_args());
  // Leaving the gate lets close_and_wait return, and the join then proves it did.
  context.switch_gate->leave();
  closing.join();
  EXPECT_TRUE(closed);
  ASSERT_FALSE(updated);
  EXPECT_EQ(error_json(updated.error()), error_of("UPDATE_FULL_PACKAGE_REQUIRED", kLauncherClosing));
  EXPECT_EQ(f.installed().at("bin/game"), kPayload1.at("bin/game"));
}

}  // namespace
}  // namespace launcher::installation
