// The rollback task on real folders: the swap, its restores with each file change failing in turn, the
// checks of the rollback data, and a rollback rolled back.
#include "launcher/installation/rollback.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/patch_test_fixture.hpp"
#include "tests/support/bind_mount.hpp"

namespace launcher::installation {
namespace {

using namespace testing;

// Builds a fault hook for FileOps from a map of operation kind to the call numbers that must fail,
// counted from 1 per kind. For example, {{FileOp::rename, {2, 3}}} lets the first rename through,
// fails the second and third with io_error, and lets the fourth and later ones through again.
FileOps::Fault fail_calls(std::map<FileOp, std::set<int>> calls) {
  // The tallies live behind a shared_ptr, so every copy of the returned callable counts into the
  // same map.
  auto counts = std::make_shared<std::map<FileOp, int>>();
  return [calls, counts](FileOp op, const fs::path&) -> std::optional<std::error_code> {
    const auto listed = calls.find(op);
    // Each call of an operation raises its tally, listed or not. The numbers in `calls` therefore
    // count every call of that kind in the whole task, including the renames and writes of a
    // restore.
    if (++(*counts)[op] > 0 && listed != calls.end() && listed->second.contains((*counts)[op])) {
      return std::make_error_code(std::errc::io_error);
    }
    // No fault for this call: std::nullopt injects nothing.
    return std::nullopt;
  };
}

// Version 2.0 installed by a patch over 1.0, which waits in the rollback folder.
struct Patched : PatchFixture {
  // Patches 1.0 to 2.0 with the fixture's patch job, so that 1.0 and its rollback data are in the
  // work area's rollback folder. A patch that does not apply is reported, but the test body still
  // runs.
  Patched() {
    auto outcome = apply_direct_patch_task(job());
    EXPECT_TRUE(outcome && outcome->applied);
  }
  // Every rollback job of these tests reads a clock fixed at 7000 seconds, has no switch gate, and
  // uses the fixture's store and registry. Without `ops`, no file operation fails.
  RollbackJob rollback_job(FileOps ops = {}) const {
    return {"game-1", store.get(), std::move(ops), nullptr,
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7000)); }, registry.get()};
  }
  // The rollback folder without its metadata, and the metadata's version.
  std::pair<Tree, std::string> parked() const {
    // Drops the rollback data from the tree, so that trees compare by the application's and
    // uninstaller's files alone, while the data's version is compared beside them.
    Tree tree = rolled_back();
    tree.erase(std::string(kRollbackMetadataName));
    auto metadata = read_rollback_metadata(area() / "rollback" / kRollbackMetadataName);
    // Unreadable data give "unreadable", which fails the comparison with a readable message
    // instead of dereferencing an error.
    return {tree, metadata ? metadata->installed_version : "unreadable"};
  }
};

// The first rollback puts 1.0 in place and parks 2.0 with its own rollback data. The second one
// reverses that, so the data the first one wrote are shown to be usable.
TEST(Rollback, SwapsBackAndCanItselfBeRolledBack) {
  Patched f;
  ASSERT_TRUE(rollback_application_task(f.rollback_job()));
  EXPECT_EQ(f.installed(), with_support(kVersion1));
  EXPECT_EQ(f.parked(), std::pair(with_support(kVersion2), std::string("2.0")));
  // Only the rollback folder is left: no staging folder and no switch note.
  EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"});
  auto record = f.record();
  EXPECT_EQ(record.release_id, "rel-1");
  EXPECT_EQ(record.installed_version, "1.0");
  // 7000 is the job's fixed clock, so the restored record carries the time of the switch.
  EXPECT_EQ(record.verified_at, 7000);
  EXPECT_EQ(record.entry_executable, "bin\\game");
  EXPECT_EQ(record.verified_files, files_manifest_entry_to_verified_file(manifest_of("1.0", kVersion1).files));
  auto metadata = read_rollback_metadata(f.area() / "rollback" / kRollbackMetadataName);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->release_id, "rel-2");
  // The data of the version left keep its earlier verification time of 5000, not the job's clock.
  EXPECT_EQ(metadata->verified_at, 5000);

  ASSERT_TRUE(rollback_application_task(f.rollback_job()));
  EXPECT_EQ(f.installed(), with_support(kVersion2));
  EXPECT_EQ(f.parked(), std::pair(with_support(kVersion1), std::string("1.0")));
  EXPECT_EQ(f.record().installed_version, "2.0");
  EXPECT_EQ(f.record().release_id, "rel-2");
  // The rollback data that came into the install folder with 1.0 were removed before 2.0 was
  // parked, and none are left behind after going back.
  EXPECT_FALSE(fs::exists(f.install / kRollbackMetadataName));
}

// Fails one file change or the record's save in each case, then checks the message, the record
// and, where the restore ran, both folders.
TEST(Rollback, EveryFailedStepPutsBothVersionsBack) {
  struct Case {
    const char* name;
    std::map<FileOp, std::set<int>> calls;  // renames: 1 I->S, 2 R->I, then the restore's or S->R's
    bool save_fails;
    std::string message;  // with the fixture's folders as PatchFixture::with_folders() fills them in
    bool restored;  // false: the message says the folders could not be put back
  };
  // The case numbers show that the third rename puts the written rollback data of the version left
  // in place, since its temporary name appears in the write case. S->R is therefore rename 4, and
  // the first rename of a restore after it is rename 5.
  const std::vector<Case> cases = {
      {"current version not parked", {{FileOp::rename, {1}}}, false, io_error_at("<install>"), true},
      {"old version not moved in", {{FileOp::rename, {2}}}, false,
       std::string(kRollbackSwitchFailed) + io_error_at("<area>/rollback"), true},
      {"old version not moved in, current not put back", {{FileOp::rename, {2, 3}}}, false,
       std::string(kRollbackSwitchFailedUnrestored) + io_error_at("<area>/rollback") + "; " +
           io_error_at("<area>/staging"),
       false},
      {"old metadata not deleted", {{FileOp::remove_file, {1}}}, false,
       std::string(kRollbackCleanupFailed) + io_error_at("<install>/.launcher-rollback.json"), true},
      {"current metadata not written", {{FileOp::write, {1}}}, false,
       std::string(kCurrentMetadataNotSaved) + io_error_at("<area>/staging/.launcher-rollback.json.tmp"), true},
      {"current version not moved to rollback", {{FileOp::rename, {4}}}, false,
       std::string(kCurrentFolderNotSaved) + io_error_at("<area>/staging"), true},
      {"current version not moved, restore fails", {{FileOp::rename, {4, 5}}}, false,
       std::string(kCurrentFolderNotSavedUnrestored) + io_error_at("<area>/staging") + "; " + io_error_at("<install>"),
       false},
      {"record not saved", {}, true, "record save refused", true},
      {"record not saved, restore fails", {{FileOp::rename, {5}}}, true,
       std::string(kRollbackRecordNotSavedUnrestored) + "record save refused; " + io_error_at("<install>"), false},
  };
  for (const auto& c : cases) {
    Patched f;
    // This makes the record's save fail, whose text appears as "record save refused". The trigger
    // is dropped before the second run.
    if (c.save_fails) exec(*f.store, kFailRecordSave);
    // Only this run carries the faults; the run that checks the restored data uses a clean job.
    auto done = rollback_application_task(f.rollback_job(FileOps(fail_calls(c.calls))));
    ASSERT_FALSE(done) << c.name;
    // with_folders replaces the <install> and <area> placeholders with the fixture's real folders.
    EXPECT_EQ(done.error().text(), f.with_folders(c.message)) << c.name;
    // The record stays at 2.0 in every case, whether the folders were put back or not.
    EXPECT_EQ(f.record().installed_version, "2.0") << c.name;
    // When a restore failed, the folders are wherever the failing rename left them, so only the
    // message and the record are checked.
    if (!c.restored) continue;
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << c.name;
    EXPECT_EQ(f.parked(), std::pair(with_support(kVersion1), std::string("1.0"))) << c.name;
    EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"}) << c.name;
    // The restored rollback data still work.
    if (c.save_fails) f.exec_sql("DROP TRIGGER fail_save");
    // A second run without faults proves that the restored rollback folder and its data still roll
    // back.
    ASSERT_TRUE(rollback_application_task(f.rollback_job())) << c.name;
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name;
  }
}

// Each refusal must come before any rename, so the install folder and the record stay as they
// were.
TEST(Rollback, RefusesBeforeTouchingAFolder) {
  {
    PatchFixture f;  // never patched
    // Uses the default clock. The registry is set after construction because the aggregate lists
    // it last.
    RollbackJob job{"game-1", f.store.get(), {}, nullptr};
    job.registry = f.registry.get();
    auto done = rollback_application_task(job);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), kNoRollbackFileList);
    // The work area is made before the missing rollback folder is noticed. area_entries leaves out
    // the marker, which is checked on its own.
    EXPECT_EQ(f.area_entries(), std::set<std::string>{}) << "the work area is made with its marker";
    EXPECT_TRUE(fs::exists(f.area() / ".launcher-workspace"));
  }
  // Each change gives the message it expects; nothing is swapped and the record stays.
  using Change = std::function<std::string(Patched&)>;
  // Reads the rollback data, applies one edit and writes them back serialized, so that only the
  // edited field differs from valid data.
  const auto rewrite = [](Patched& f, const std::function<void(RollbackMetadata&)>& edit) {
    const fs::path file = f.area() / "rollback" / kRollbackMetadataName;
    auto m = *read_rollback_metadata(file);
    edit(m);
    test_support::write_file(file, *serialize_rollback_metadata(m));
  };
  const std::vector<std::pair<const char*, Change>> cases = {
      {"another game's data", [&](Patched& f) {
         rewrite(f, [](RollbackMetadata& m) { m.game_id = "game-2"; });
         return std::string(kRollbackMetadataMismatch);
       }},
      {"another folder by one character", [&](Patched& f) {
         // Dropping the last character keeps a plausible path. The task compares the data's folder
         // with the record's as exact strings and refuses it.
         rewrite(f, [](RollbackMetadata& m) { m.install_location.pop_back(); });
         return std::string(kRollbackMetadataMismatch);
       }},
      {"broken data", [](Patched& f) {
         // JSON that cannot be read surfaces as kRollbackMetadataInvalid, not as the
         // kNoRollbackFileList given for missing data.
         test_support::write_file(f.area() / "rollback" / kRollbackMetadataName, "{");
         return std::string(kRollbackMetadataInvalid);
       }},
      {"rollback data gone", [](Patched& f) {
         // A missing data file reads as an os error no_such_file_or_directory, which the task
         // reports as nothing to roll back.
         fs::remove(f.area() / "rollback" / kRollbackMetadataName);
         return std::string(kNoRollbackFileList);
       }},
      {"no file list", [](Patched& f) {
         // An empty file list in the record is refused first, before the work area is looked at.
         f.exec_sql("DELETE FROM verified_files");
         return std::string(kNoRollbackFileList);
       }},
      {"a file at the staging path", [](Patched& f) {
         // All checks pass, and clearing the staging path is refused because a plain file is
         // there. The message is the refusal text followed directly by the path.
         test_support::write_file(f.area() / "staging", "x");
         return std::string(kManagedPathTypeInvalid) + (f.area() / "staging").string();
       }},
  };
  // Each case gets a fresh fixture, so one change never leaks into the next.
  for (const auto& [name, change] : cases) {
    Patched f;
    const std::string message = change(f);
    auto done = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(done) << name;
    EXPECT_EQ(done.error().text(), message) << name;
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << name;
    EXPECT_EQ(f.record().installed_version, "2.0") << name;
  }
}

// A link or mount point the user made in the install folder is refused before anything moves, by its path,
// so that the user can find it: by the patch as by the rollback.
TEST(Rollback, ALinkOrMountInTheInstallFolderIsRefusedByItsPathAsThePatchRefusesIt) {
  // Tells whether bind mounts can be made here. The mount cases are skipped without one.
  const bool can_mount = test_support::private_mount_namespace();
  // Puts a directory link or bind mount named "shared" into the install folder, pointing at a
  // folder outside that holds a save. It then checks that `run` refuses it by its path and that
  // nothing inside or outside changed. `run` returns std::nullopt on success, which never equals
  // the expected message.
  const auto refused = [](PatchFixture& f, bool mount, const std::function<std::optional<std::string>()>& run) {
    const fs::path elsewhere = f.dir.path() / "elsewhere";
    const fs::path at = f.install / "shared";
    fs::create_directories(elsewhere);
    test_support::write_file(elsewhere / "save.dat", "a user's save");
    std::optional<test_support::BindMount> bound;
    if (mount) {
      fs::create_directory(at);
      bound.emplace(elsewhere, at);
      ASSERT_TRUE(bound->bound());
    } else {
      fs::create_directory_symlink(elsewhere, at);
    }
    const Tree before = read_tree(f.install);
    // The message is kManagedReparsePoint, a full-width colon, then the path of the link or mount
    // point.
    EXPECT_EQ(run(), std::string(kManagedReparsePoint) + "：" + at.string());
    EXPECT_EQ(read_tree(f.install), before);
    // The save behind the link is untouched, so nothing was followed through it.
    EXPECT_EQ(test_support::read_file(elsewhere / "save.dat"), "a user's save");
  };
  for (const bool mount : {false, true}) {
    SCOPED_TRACE(mount ? "a bind mount" : "a link");
    if (mount && !can_mount) continue;
    {
      SCOPED_TRACE("the patch");
      PatchFixture f;
      refused(f, mount, [&]() -> std::optional<std::string> {
        auto outcome = apply_direct_patch_task(f.job());
        if (!outcome) return outcome.error().text();
        // The patch reports a refusal as an outcome that did not apply, with its message, rather
        // than as an error.
        EXPECT_FALSE(outcome->applied);
        return outcome->message;
      });
      EXPECT_EQ(f.record().installed_version, "1.0");
    }
    {
      SCOPED_TRACE("the rollback");
      Patched f;
      refused(f, mount, [&]() -> std::optional<std::string> {
        auto done = rollback_application_task(f.rollback_job());
        if (done) return std::nullopt;
        return done.error().text();
      });
      EXPECT_EQ(f.record().installed_version, "2.0");
    }
  }
  // The skip is reported at the end, so the link cases still ran and count.
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the cases of a bind mount";
}

TEST(Rollback, NeverPutsInPlaceAVersionTheRecordDoesNotName) {
  {
    // Data naming the recorded version and release are refused even though everything else
    // matches. Both fields must equal the record's to be refused.
    Patched f;  // rollback data of the recorded version itself, as an earlier run cut short could leave them
    const fs::path file = f.area() / "rollback" / kRollbackMetadataName;
    auto m = *read_rollback_metadata(file);
    m.installed_version = "2.0";
    m.release_id = "rel-2";
    test_support::write_file(file, *serialize_rollback_metadata(m));
    auto done = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), kRollbackMetadataMismatch);
    EXPECT_EQ(f.installed(), with_support(kVersion2));
  }
  {
    Patched f;
    // With the install folder gone, the registration check fails as no valid installation.
    fs::remove_all(f.install);  // removed without the launcher
    auto done = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, InstallationError::Kind::no_valid_installation);
    // The vacant install path is not filled with the parked version.
    EXPECT_FALSE(fs::exists(f.install)) << "the parked version is not put in its place";
  }
}

// Each case spoils the kept copy in one way and expects the matching refusal from the file checks,
// with nothing moved.
TEST(Rollback, RefusesAKeptCopyThatDiffersFromItsListBeforeAnythingMoves) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& kept)> spoil;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"a file emptied, as by a power cut before anything flushed it",
       [](const fs::path& kept) { fs::resize_file(kept / "data/level.bin", 0); }, kFileSizeMismatch},
      {"a file cut short", [](const fs::path& kept) { fs::resize_file(kept / "data/old.txt", 3); }, kFileSizeMismatch},
      {"other bytes of the same size",
       [](const fs::path& kept) { test_support::write_file(kept / "data/old.txt", "ONLY IN ONE"); }, kFileSha256Mismatch},
      {"a file missing", [](const fs::path& kept) { fs::remove(kept / "data/old.txt"); }, kDirectoryFileCountMismatch},
      // The uninstaller's files come back too, and every later uninstall runs them.
      {"the uninstaller emptied", [](const fs::path& kept) { fs::resize_file(kept / "unins000.exe", 0); }, kFileSizeMismatch},
      {"the uninstaller's data with other bytes of the same size",
       [](const fs::path& kept) { test_support::write_file(kept / "unins000.dat", "UNINSTALL DATA"); }, kFileSha256Mismatch},
      {"the uninstaller missing", [](const fs::path& kept) { fs::remove(kept / "unins000.exe"); }, kDirectoryFileCountMismatch},
      {"the uninstaller emptied, in data of an earlier launcher that noted none",
       [](const fs::path& kept) {
         // Without noted uninstaller files, the task takes the copies in the install folder as the
         // reference. The emptied kept one then differs from them in size.
         auto m = *read_rollback_metadata(kept / kRollbackMetadataName);
         m.uninstaller_files.reset();
         test_support::write_file(kept / kRollbackMetadataName, *serialize_rollback_metadata(m));
         fs::resize_file(kept / "unins000.exe", 0);
       },
       kFileSizeMismatch},
  };
  for (const auto& c : cases) {
    Patched f;
    c.spoil(f.area() / "rollback");
    const Tree kept = f.rolled_back();
    const auto record = f.record();
    auto done = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text(), c.message) << c.name;
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << c.name;
    EXPECT_EQ(f.rolled_back(), kept) << c.name;
    EXPECT_EQ(f.record(), record) << c.name;
    // The refusal comes before the switch note and before the staging folder, so only the rollback
    // folder is in the area.
    EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"}) << c.name << ": no note, nothing staged";
  }
}

TEST(Rollback, NeverTakesAFileTheRecordDoesNotNameOutOfTheInstallFolder) {
  // The paths cover a file in a listed folder, one at the top level, and one in a folder the
  // version does not ship.
  for (const char* name : {"data/my-save.txt", "my-save.txt", "logs/today.log"}) {
    Patched f;
    test_support::write_file(f.install / name, "the user's");
    auto done = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(done) << name;
    // The file count of the install folder exceeds the record's files plus the uninstaller's, so
    // the task refuses before hashing anything.
    EXPECT_EQ(done.error().text(), kFileCountMismatch) << name;
    Tree expected = with_support(kVersion2);
    expected[name] = {"the user's", 0644};
    EXPECT_EQ(f.installed(), expected) << name;
    EXPECT_EQ(f.parked(), std::pair(with_support(kVersion1), std::string("1.0"))) << name;
    EXPECT_EQ(f.record().installed_version, "2.0") << name;
    // Once the user has taken it elsewhere, the rollback goes ahead.
    fs::remove(f.install / name);
    // Without the extra file, the same fixture rolls back.
    EXPECT_TRUE(rollback_application_task(f.rollback_job())) << name;
  }
}

// A file the application rewrote is described with its current size and SHA-256, so that going
// back to this version restores it as the user left it.
TEST(Rollback, KeepsTheVersionItLeavesAsFound) {
  Patched f;
  // The application rewrote a file it ships (its settings).
  test_support::write_file(f.install / "data/new.txt", "settings the application wrote");
  const Tree found = f.installed();
  const auto kept_uninstaller = read_rollback_metadata(f.area() / "rollback" / kRollbackMetadataName)->uninstaller_files;
  ASSERT_TRUE(kept_uninstaller);
  auto noted = *kept_uninstaller;
  // Sorted by path, so the comparison does not depend on the order in which the update noted the
  // files.
  std::ranges::sort(noted, {}, &ManifestFile::relative_path);
  EXPECT_EQ(noted, manifest_of("", kSupport).files) << "the update notes the uninstaller's files it keeps";
  ASSERT_TRUE(rollback_application_task(f.rollback_job()));
  EXPECT_EQ(f.installed(), with_support(kVersion1));
  auto data = read_rollback_metadata(f.area() / "rollback" / kRollbackMetadataName);
  ASSERT_TRUE(data);
  Tree as_found_tree = kVersion2;
  as_found_tree["data/new.txt"] = found.at("data/new.txt");
  const auto as_found = manifest_of("2.0", as_found_tree);
  EXPECT_EQ(data->files, as_found);
  // Every file in place is one of the noted uninstaller names, so the data of the version left
  // carry exactly the noted list and no file as found.
  EXPECT_EQ(data->uninstaller_files, kept_uninstaller);

  // Rolled back again, it is in place as it was left, and the record lists it so.
  ASSERT_TRUE(rollback_application_task(f.rollback_job()));
  EXPECT_EQ(f.installed(), found);
  // The record lists the rewritten file's current hash, so the version came back verified as it
  // was left.
  EXPECT_EQ(f.record().verified_files, files_manifest_entry_to_verified_file(as_found.files));
}

TEST(Rollback, AVersionLeftWithoutAFileItShipsIsNeverPutBackAsWhole) {
  struct Case {
    const char* name;
    const char* removed;  // from the version in place before the rollback
  };
  // One case removes a file of the application and one removes a file of the uninstaller. Both are
  // kept in the data by their noted entries.
  for (const auto& c : {Case{"a listed file", "data/level.bin"}, Case{"the uninstaller's data", "unins000.dat"}}) {
    Patched f;
    fs::remove(f.install / c.removed);
    const Tree left = f.installed();
    ASSERT_TRUE(rollback_application_task(f.rollback_job())) << c.name;
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name;
    auto data = read_rollback_metadata(f.area() / "rollback" / kRollbackMetadataName);
    ASSERT_TRUE(data) << c.name;
    // The missing file keeps its entry, so the data list 2.0 whole, and the rollback folder then
    // holds one file fewer than they name.
    EXPECT_EQ(data->files, manifest_of("2.0", kVersion2)) << c.name << ": noted with the entry it lacks";

    // Going back to it would record a version without a file the application ships.
    auto refused = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(refused) << c.name;
    // The kept copy lacks a listed file, and the check of the kept copy refuses it by the
    // directory's count.
    EXPECT_EQ(refused.error().text(), kDirectoryFileCountMismatch) << c.name;
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name;
    EXPECT_EQ(f.parked(), std::pair(left, std::string("2.0"))) << c.name;
    EXPECT_EQ(f.record().installed_version, "1.0") << c.name;
  }
}

// Each spoiling leaves the uninstaller in place unusable. The kept copy's noted files must then
// prove its own uninstaller.
TEST(Rollback, AnUninstallerInPlaceThatCannotRunLeavesTheKeptCopyToProveItsOwn) {
  struct Case {
    const char* name;
    std::function<void(Patched&)> spoil;
    bool earlier_data;      // the kept copy's data note no uninstaller files
    std::string_view refusal;  // empty: the rollback goes ahead
  };
  const std::vector<Case> cases = {
      {"deleted by hand", [](Patched& f) { fs::remove(f.install / "unins000.exe"); }, false, ""},
      {"emptied", [](Patched& f) { fs::resize_file(f.install / "unins000.exe", 0); }, false, ""},
      {"a folder in its place", [](Patched& f) {
         fs::remove(f.install / "unins000.exe");
         fs::create_directory(f.install / "unins000.exe");
       }, false, ""},
      {"deleted by hand, nothing noted of the kept copy's", [](Patched& f) { fs::remove(f.install / "unins000.exe"); },
       true, kFileCountMismatch},
  };
  for (const auto& c : cases) {
    Patched f;
    if (c.earlier_data) {
      const fs::path file = f.area() / "rollback" / kRollbackMetadataName;
      auto m = *read_rollback_metadata(file);
      m.uninstaller_files.reset();
      test_support::write_file(file, *serialize_rollback_metadata(m));
    }
    c.spoil(f);
    const Tree in_place = f.installed();
    auto done = rollback_application_task(f.rollback_job());
    if (!c.refusal.empty()) {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text(), c.refusal) << c.name;
      EXPECT_EQ(f.installed(), in_place) << c.name;
      EXPECT_EQ(f.record().installed_version, "2.0") << c.name;
      continue;
    }
    ASSERT_TRUE(done) << c.name << ": " << done.error().text();
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name << ": the kept copy's whole uninstaller is in place";
    EXPECT_EQ(f.record().installed_version, "1.0") << c.name;
    // The version left lacks a whole uninstaller: going back to it is refused, nothing moved.
    auto back = rollback_application_task(f.rollback_job());
    ASSERT_FALSE(back) << c.name;
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name;
  }
}

TEST(Rollback, AFileWrittenIntoTheInstallFolderWhileTheVersionsAreReadStaysThere) {
  Patched f;
  // The kept version's flush comes after both versions are read and before the first rename.
  auto written = std::make_shared<bool>(false);
  // Writes the user's file on the first flush only; the shared flag keeps later flushes from
  // writing again. The flush falls between reading the versions and the recount.
  const FileOps writing([&f, written](FileOp op, const fs::path&) -> std::optional<std::error_code> {
    if (op == FileOp::flush && !*written) {
      test_support::write_file(f.install / "saves/slot1.sav", "the user's");
      *written = true;
    }
    return std::nullopt;
  });
  auto done = rollback_application_task(f.rollback_job(writing));
  ASSERT_FALSE(done);
  // The recount sees one more file than was read, so the task stops before the switch note.
  EXPECT_EQ(done.error().text(), kFileCountMismatch);
  Tree expected = with_support(kVersion2);
  expected["saves/slot1.sav"] = {"the user's", 0644};
  EXPECT_EQ(f.installed(), expected);
  EXPECT_EQ(f.parked(), std::pair(with_support(kVersion1), std::string("1.0")));
  EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"}) << "no note, nothing staged";
  EXPECT_EQ(f.record().installed_version, "2.0");
}

TEST(Rollback, ANoteThatCannotBeRemovedIsReported) {
  struct Case {
    const char* name;
    // The second note call fails: either the removal after the record is saved, or the removal
    // after the swap was undone.
    std::map<FileOp, std::set<int>> calls;  // note calls: 1 written, 2 removed
    std::string message;  // with the fixture's folders as PatchFixture::with_folders() fills them in
    const char* recorded;
  };
  const std::string note = io_error_at("<area>/.launcher-switch.json");
  for (const auto& c : {Case{"after the record", {{FileOp::note, {2}}}, note, "1.0"},
                        Case{"after the swap was undone", {{FileOp::rename, {2}}, {FileOp::note, {2}}},
                             std::string(kRollbackSwitchFailed) + io_error_at("<area>/rollback") + "; " + note,
                             "2.0"}}) {
    Patched f;
    auto done = rollback_application_task(f.rollback_job(FileOps(fail_calls(c.calls))));
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().text(), f.with_folders(c.message)) << c.name;
    EXPECT_EQ(f.record().installed_version, c.recorded) << c.name;
    // In both cases the note stays for the recovery.
    EXPECT_TRUE(fs::exists(f.area() / ".launcher-switch.json")) << c.name << ": left for the recovery";
  }
}

}  // namespace
}  // namespace launcher::installation
