// Switches ended part way, on real folders and a real database file: the update and the rollback ended at
// each of their steps (in a child process that ends there, as a kill would), switches whose own restore
// failed, and recoveries that are themselves cut short. Afterwards the install folder holds one whole
// version, the record names it, any rollback data describe the version parked beside it, and the next
// operation works.
#include "launcher/installation/switch_recovery.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

using namespace testing;

const std::string kIo = InstallationError::os(std::make_error_code(std::errc::io_error)).text();

// The patch fixture over a database file, so that what a child process saved is there afterwards.
struct Fixture : PatchFixture {
  Fixture() {
    const auto record = PatchFixture::record();
    store = file_store();
    EXPECT_TRUE(save_installation_record(*store, record));
  }
  std::shared_ptr<store::LocalStore> file_store() const {
    fs::create_directories(dir.path() / "data");
    auto db = store::open_local_database(dir.path() / "data");
    EXPECT_TRUE(db);
    return std::make_shared<store::LocalStore>(std::move(*db));
  }
  RollbackJob rollback_job(FileOps ops = {}) const {
    return {"game-1", store.get(), std::move(ops), nullptr,
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7000)); }, registry.get()};
  }
  // Runs `task` in a child process that ends at `step` as a kill would; the child has its own connection.
  void end_at(const std::string& step, const std::function<void(store::LocalStore&)>& task) const {
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
          ::setenv("LAUNCHER_TEST_EXIT_AT", step.c_str(), 1);
          auto own = file_store();
          task(*own);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(platform::kTestStepExitCode), "")
        << step;
  }
  void patch_ending_at(const std::string& step) const {
    end_at(step, [this](store::LocalStore& own) {
      auto job = this->job();
      job.store = &own;
      (void)apply_direct_patch_task(job);
    });
  }
  void roll_back_ending_at(const std::string& step) const {
    end_at(step, [this](store::LocalStore& own) {
      auto job = rollback_job();
      job.store = &own;
      (void)rollback_application_task(job);
    });
  }
  // An update ending at `step`, or a rollback of an update ending there.
  void switch_ending_at(bool rollback, const std::string& step) const {
    if (!rollback) return patch_ending_at(step);
    auto outcome = apply_direct_patch_task(job());
    ASSERT_TRUE(outcome && outcome->applied);
    roll_back_ending_at(step);
  }

  // One whole version in place, named by the record; beside it nothing but rollback data of the other one
  // (or nothing) and the work area's folders `leftovers`. Gives the version in place.
  std::string expect_whole(const std::string& what, const std::set<std::string>& leftovers = {}) const {
    const auto rec = record();
    const bool first = rec.installed_version == "1.0";
    EXPECT_EQ(installed(), with_support(first ? kVersion1 : kVersion2)) << what;
    EXPECT_EQ(rec.release_id, first ? "rel-1" : "rel-2") << what;
    EXPECT_EQ(rec.verified_files,
              files_manifest_entry_to_verified_file(manifest_of(rec.installed_version, first ? kVersion1 : kVersion2).files))
        << what;
    auto entries = area_entries();
    for (const auto& leftover : leftovers) entries.erase(leftover);
    EXPECT_TRUE(entries.empty() || entries == std::set<std::string>{"rollback"}) << what;
    if (entries.contains("rollback")) {
      Tree parked = rolled_back();
      parked.erase(std::string(kRollbackMetadataName));
      EXPECT_EQ(parked, with_support(first ? kVersion2 : kVersion1)) << what;
      auto data = read_rollback_metadata(area() / "rollback" / kRollbackMetadataName);
      EXPECT_TRUE(data && data->installed_version == (first ? "2.0" : "1.0")) << what;
    }
    return rec.installed_version;
  }
  // The operation after a recovery: a rollback where rollback data are there, else the update.
  void expect_next_operation_works(const std::string& what) {
    const std::string before = record().installed_version;
    if (rollback_data_present(record())) {
      auto back = rollback_application_task(rollback_job());
      ASSERT_TRUE(back) << what << ": " << back.error().text();
    } else {
      ASSERT_EQ(before, "1.0") << what;
      auto outcome = apply_direct_patch_task(job());
      ASSERT_TRUE(outcome && outcome->applied) << what;
    }
    EXPECT_NE(expect_whole(what + ", then the next operation"), before) << what;
  }
};

const std::vector<std::string> kUpdateSteps = {"update-intent-written", "update-old-parked", "update-metadata-written",
                                               "update-new-in-place", "update-record-saved"};
const std::vector<std::string> kRollbackSteps = {
    "rollback-intent-written",          "rollback-current-parked",      "rollback-old-in-place",
    "rollback-old-metadata-removed",    "rollback-current-metadata-written", "rollback-current-in-rollback",
    "rollback-record-saved"};

TEST(SwitchRecovery, AnUpdateEndedAtAnyStepLeavesOneWholeVersion) {
  for (const auto& step : kUpdateSteps) {
    Fixture f;
    f.patch_ending_at(step);
    ASSERT_TRUE(fs::exists(f.area() / kSwitchIntentName)) << step << ": the note stays until the end";
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_TRUE(recovered) << step << ": " << recovered.error().text();
    const bool done = step == "update-new-in-place" || step == "update-record-saved";
    EXPECT_EQ(f.expect_whole(step), done ? "2.0" : "1.0") << step;
    if (done) {
      EXPECT_EQ(f.record().verified_at, 5000) << step;
    }
    f.expect_next_operation_works(step);
  }
}

TEST(SwitchRecovery, ARollbackEndedAtAnyStepLeavesOneWholeVersion) {
  for (const auto& step : kRollbackSteps) {
    Fixture f;
    ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
    f.roll_back_ending_at(step);
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_TRUE(recovered) << step << ": " << recovered.error().text();
    // Once the old version is in place, the switch is finished rather than undone.
    const bool done = step != "rollback-intent-written" && step != "rollback-current-parked";
    EXPECT_EQ(f.expect_whole(step), done ? "1.0" : "2.0") << step;
    f.expect_next_operation_works(step);
  }
}

TEST(SwitchRecovery, ARollbackAfterTheApplicationRewroteAListedFileEndsWholeAtAnyStep) {
  const std::string settings = "data/new.txt";  // a file 2.0 ships and then rewrites itself
  struct Case {
    std::string step;
    bool recorded_list;  // the note lists the record's files, as an earlier launcher wrote it
  };
  std::vector<Case> cases;
  for (const auto& step : kRollbackSteps) cases.push_back({step, false});
  cases.push_back({"rollback-intent-written", true});
  cases.push_back({"rollback-current-parked", true});
  for (const auto& [step, recorded_list] : cases) {
    Fixture f;
    ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
    test_support::write_file(f.install / settings, "rewritten by the application");
    const Tree changed = f.installed();
    f.roll_back_ending_at(step);
    if (recorded_list) {
      auto intent = **read_switch_intent(f.area());
      intent.leaving.files = manifest_of("2.0", kVersion2);
      ASSERT_TRUE(write_switch_intent(f.area(), intent, {}));
    }
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_TRUE(recovered) << step << ": " << recovered.error().text();
    // The version left is put back when it is as the note found it; one that differs from the note is
    // left for the kept one, which the rollback had checked.
    const bool done = recorded_list || (step != "rollback-intent-written" && step != "rollback-current-parked");
    const auto record = f.record();
    EXPECT_EQ(record.installed_version, done ? "1.0" : "2.0") << step;
    EXPECT_EQ(f.installed(), done ? with_support(kVersion1) : changed) << step;
    for (const auto& file : record.verified_files) {
      EXPECT_EQ(base::sha256_hex(test_support::read_file(f.install / file.relative_path)), file.sha256)
          << step << ": " << file.relative_path << " as recorded";
    }
    EXPECT_FALSE(fs::exists(f.area() / kSwitchIntentName)) << step;

    // The next rollback puts the other version back, the rewritten file as the application left it; a version
    // kept under an earlier launcher's list, which the file no longer matches, is refused before anything moves.
    auto back = rollback_application_task(f.rollback_job());
    if (recorded_list) {
      EXPECT_EQ(back ? "" : back.error().text(), kFileSizeMismatch) << step;
      EXPECT_EQ(f.installed(), with_support(kVersion1)) << step;
      continue;
    }
    ASSERT_TRUE(back) << step << ": " << back.error().text();
    EXPECT_EQ(f.installed(), done ? changed : with_support(kVersion1)) << step;
  }
}

// Runs the recovery with its `n`-th change failing, which stops it there as an end would; true when it
// came to an `n`-th change.
bool recover_cut_at_change(store::LocalStore& store, int n) {
  auto changes = std::make_shared<int>(0);
  (void)recover_interrupted_switch(store, "game-1",
                                   FileOps([changes, n](FileOp, const fs::path&) -> std::optional<std::error_code> {
                                     if (++*changes != n) return std::nullopt;
                                     return std::make_error_code(std::errc::io_error);
                                   }));
  return *changes >= n;
}

TEST(SwitchRecovery, ALeavingVersionDamagedAfterTheNoteIsLeftForTheWholeArrivingOne) {
  // What a power cut leaves of files that nothing had flushed: there, but empty.
  const auto empty_files = [](const fs::path& folder) {
    for (const auto& [path, file] : read_tree(folder)) fs::resize_file(folder / path, 0);
  };
  struct Case {
    bool rollback;
    std::string step;
    std::function<void(Fixture&)> damage;  // the leaving version, where the step and `moved` left it
    bool parked;                           // the damaged version is kept in rollback afterwards
    bool cut_each = false;                 // also with the recovery cut at each of its changes
    std::string moved = "";                // the folders moved after the step
  };
  const std::vector<Case> cases = {
      {false, "update-intent-written", [&](Fixture& f) { empty_files(f.install); }, true, true},
      {false, "update-intent-written", [](Fixture& f) { fs::remove_all(f.install); }, false},
      {false, "update-old-parked", [&](Fixture& f) { empty_files(f.area() / "rollback"); }, true},
      {false, "update-metadata-written", [&](Fixture& f) { empty_files(f.area() / "rollback"); }, true},
      {true, "rollback-intent-written", [&](Fixture& f) { empty_files(f.install); }, true, true},
      {true, "rollback-current-parked", [&](Fixture& f) { empty_files(f.area() / "staging"); }, true},
      {false, "update-new-in-place", [](Fixture& f) { fs::remove_all(f.area() / "rollback"); }, false},
      // As the update's restore after a failed save sets the new version aside.
      {false, "update-new-in-place",
       [&](Fixture& f) {
         fs::rename(f.install, f.area() / "failed");
         empty_files(f.area() / "rollback");
       },
       true, false, ", install -> failed"},
      // As a restore or a recovery going back puts the arriving version back, its data deleted in place.
      {true, "rollback-old-metadata-removed",
       [&](Fixture& f) {
         fs::rename(f.install, f.area() / "rollback");
         empty_files(f.area() / "staging");
       },
       true, false, ", install -> rollback"},
      // As a recovery going back leaves it when cut before the arriving version's data are written again.
      {true, "rollback-old-metadata-removed",
       [&](Fixture& f) {
         fs::rename(f.install, f.area() / "rollback");
         fs::rename(f.area() / "staging", f.install);
         empty_files(f.install);
       },
       true, false, ", install -> rollback, staging -> install"},
  };
  // Runs the case with the recovery cut at its `n`-th change (0: none), then again whole; true when there
  // was an `n`-th change.
  const auto recover_cut_at = [](const Case& c, int n) {
    const std::string what =
        c.step + c.moved + (c.parked ? ", emptied" : ", removed") + ", cut at change " + std::to_string(n);
    Fixture f;
    f.switch_ending_at(c.rollback, c.step);
    c.damage(f);
    const bool cut = n > 0 && recover_cut_at_change(*f.store, n);
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    EXPECT_TRUE(recovered) << what << ": " << recovered.error().text();
    const auto arriving = c.rollback ? kVersion1 : kVersion2;
    EXPECT_EQ(f.installed(), with_support(arriving)) << what;
    EXPECT_EQ(f.record().installed_version, c.rollback ? "1.0" : "2.0") << what;
    EXPECT_EQ(f.area_entries(), c.parked ? std::set<std::string>{"rollback"} : std::set<std::string>{}) << what;
    if (c.parked) {
      // The damaged version is kept, not deleted, and a rollback to it is refused before anything moves.
      auto refused = rollback_application_task(f.rollback_job());
      EXPECT_EQ(refused ? "" : refused.error().text(), kFileSizeMismatch) << what;
      EXPECT_EQ(f.installed(), with_support(arriving)) << what;
    }
    return cut;
  };
  for (const auto& c : cases) {
    if (!c.cut_each) {
      recover_cut_at(c, 0);
      continue;
    }
    for (int n = 1; recover_cut_at(c, n);) ++n;
  }
}

TEST(SwitchRecovery, ARecoveryCutShortIsFinishedByTheNextOne) {
  struct Case {
    bool rollback;
    std::string step;
  };
  for (const auto& c : {Case{false, "update-old-parked"}, Case{false, "update-new-in-place"},
                        Case{true, "rollback-current-parked"}, Case{true, "rollback-old-metadata-removed"},
                        Case{true, "rollback-current-metadata-written"}}) {
    for (int n = 1;; ++n) {
      const std::string what = c.step + ", cut at change " + std::to_string(n);
      Fixture f;
      f.switch_ending_at(c.rollback, c.step);
      // A failed change stops the recovery there, as an end would.
      const bool cut = !recover_interrupted_switch(*f.store, "game-1", FileOps(fail_nth_change(n)));
      auto recovered = recover_interrupted_switch(*f.store, "game-1");
      ASSERT_TRUE(recovered) << what << ": " << recovered.error().text();
      // Cut while it deleted the version not kept, once the note was gone, it leaves that to the next operation.
      f.expect_whole(what, {"staging"});
      EXPECT_FALSE(fs::exists(f.area() / kSwitchIntentName)) << what;
      f.expect_next_operation_works(what);
      if (!cut) break;
    }
  }
}

FileOps::Fault fail_renames(std::set<int> calls) {
  auto count = std::make_shared<int>(0);
  return [calls, count](FileOp op, const fs::path&) -> std::optional<std::error_code> {
    if (op != FileOp::rename || !calls.contains(++*count)) return std::nullopt;
    return std::make_error_code(std::errc::io_error);
  };
}

TEST(SwitchRecovery, ASwitchWhoseRestoreFailedIsPutRightLater) {
  // Renames of the update: 1 install->rollback, 2 metadata, 3 staging->install, 4 install->failed,
  // 5 rollback->install. Of the rollback: 1 I->S, 2 R->I, 3 metadata, 4 S->R, then (restoring after a
  // failed save) 5 I->S, 6 R->I, or (restoring after a failed step) 5 I->R.
  struct Case {
    const char* name;
    bool rollback;
    std::set<int> renames;
    bool save_fails;
  };
  for (const auto& c : {Case{"update: old version not put back", false, {3, 4}, false},
                        Case{"update: record not saved, new version not moved out", false, {4}, true},
                        Case{"update: record not saved, old version not moved back", false, {5}, true},
                        Case{"rollback: old version not moved in, current not put back", true, {2, 3}, false},
                        Case{"rollback: current not moved, restore fails", true, {4, 5}, false},
                        Case{"rollback: record not saved, restore fails", true, {6}, true}}) {
    Fixture f;
    if (c.rollback) {
      ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
    }
    ASSERT_TRUE(ensure_patch_workspace(f.location, "game-1"));
    if (c.save_fails) f.exec_sql(kFailRecordSave);
    if (c.rollback) {
      auto done = rollback_application_task(f.rollback_job(FileOps(fail_renames(c.renames))));
      ASSERT_FALSE(done) << c.name;
    } else {
      auto job = f.job();
      job.ops = FileOps(fail_renames(c.renames));
      auto outcome = apply_direct_patch_task(job);
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().kind, InstallationError::Kind::unrecoverable) << c.name;
    }
    if (c.save_fails) f.exec_sql("DROP TRIGGER fail_save");
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_TRUE(recovered) << c.name << ": " << recovered.error().text();
    f.expect_whole(c.name);
    f.expect_next_operation_works(c.name);
  }
}

TEST(SwitchRecovery, LeavesAForeignWorkAreaAloneAndRefusesAStateNoSwitchLeaves) {
  {
    Fixture f;
    f.patch_ending_at("update-old-parked");
    test_support::write_file(f.area() / ".launcher-workspace", work_area_marker_text("game-2"));
    EXPECT_TRUE(recover_interrupted_switch(*f.store, "game-1")) << "another game's work area is nothing to do";
    EXPECT_FALSE(fs::exists(f.install)) << "and nothing is moved out of it";
  }
  {
    Fixture f;
    f.patch_ending_at("update-old-parked");
    // Neither version is where a switch leaves it, whole.
    fs::rename(f.area() / "rollback", f.dir.path() / "elsewhere");
    fs::resize_file(f.area() / "staging" / "data/new.txt", 0);
    auto refused = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, InstallationError::Kind::unrecoverable);
    EXPECT_TRUE(refused.error().text().starts_with(kSwitchFailedUnrestored)) << refused.error().text();
    EXPECT_TRUE(fs::exists(f.area() / kSwitchIntentName)) << "the note stays for a later try";
    EXPECT_TRUE(fs::exists(f.area() / "staging"));
  }
  {
    Fixture f;
    ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
    f.roll_back_ending_at("rollback-intent-written");
    test_support::write_file(f.area() / "rollback" / kRollbackMetadataName, "{}");
    auto refused = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), std::string(kRollbackSwitchFailedUnrestored) + std::string(kRollbackMetadataMismatch));
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << "nothing moved";
  }
  {
    Fixture f;
    SwitchGate gate;
    f.patch_ending_at("update-old-parked");
    gate.close_and_wait();
    const Tree before = read_tree(f.dir.path() / "apps");
    auto refused = recover_interrupted_switch(*f.store, "game-1", {}, &gate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kLauncherClosing);
    EXPECT_EQ(read_tree(f.dir.path() / "apps"), before) << "nothing moved";
    EXPECT_TRUE(recover_interrupted_switch(*f.store, "game-1"));
    f.expect_whole("recovered at the next start");
  }
}

TEST(SwitchRecovery, AWholeArrivingVersionInStagingBesideTheParkedLeavingOneIsPutInPlace) {
  // No switch leaves the arriving version in staging once the leaving one is parked with its data.
  Fixture f;
  f.switch_ending_at(true, "rollback-current-in-rollback");
  fs::rename(f.install, f.area() / "staging");
  auto recovered = recover_interrupted_switch(*f.store, "game-1");
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_EQ(f.expect_whole("arriving version in staging"), "1.0");
  EXPECT_EQ(f.record().verified_at, 7000);
  f.expect_next_operation_works("arriving version in staging");
}

TEST(SwitchRecovery, ANoteThatCannotBeWrittenStopsTheSwitchBeforeItBegins) {
  Fixture f;
  auto job = f.job();
  job.ops = FileOps(fail_nth_call(FileOp::note, 1));
  auto outcome = apply_direct_patch_task(job);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->applied);
  const std::string note = io_error_at((f.area() / kSwitchIntentName).string());
  EXPECT_EQ(outcome->message, note);
  EXPECT_EQ(f.expect_whole("no note"), "1.0");
  ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
  auto back = rollback_application_task(f.rollback_job(FileOps(fail_nth_call(FileOp::note, 1))));
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().text(), note);
  EXPECT_EQ(f.expect_whole("no note"), "2.0");
}

TEST(SwitchRecovery, RecordsOnlyAVersionThatMatchesTheNoteAndOtherwiseDeletesNothing) {
  using Spoil = std::function<void(Fixture&)>;
  const auto rewrite = [](Fixture& f, const std::function<void(std::string&, const std::string&)>& edit) {
    // `edit` gets a file's content and its path relative to the install folder.
    for (const auto& [path, file] : f.installed()) {
      std::string content = file.content;
      edit(content, path);
      test_support::write_file(f.install / path, content);
    }
  };
  struct Case {
    const char* name;
    bool rollback;
    const char* step;
    Spoil spoil;
  };
  const std::vector<Case> cases = {
      {"update: an empty folder in place, the new version waiting in failed", false, "update-new-in-place",
       [](Fixture& f) {
         fs::rename(f.install, f.area() / "failed");
         fs::create_directories(f.install);
       }},
      {"update: the new version in place with a file cut short, a user's file beside it", false, "update-new-in-place",
       [&](Fixture& f) {
         rewrite(f, [](std::string& c, const std::string& p) { if (p == "data/new.txt") c.pop_back(); });
         test_support::write_file(f.install / "saves/slot1.sav", "the user's");
       }},
      {"update: the new version in place with other bytes of the same size, the old one cut short too", false,
       "update-new-in-place",
       [&](Fixture& f) {
         rewrite(f, [](std::string& c, const std::string& p) { if (p == "data/new.txt") c[0] ^= 1; });
         fs::resize_file(f.area() / "rollback" / "data/old.txt", 1);
       }},
      {"update: the old version to come back emptied, the new one in staging cut short", false, "update-old-parked",
       [](Fixture& f) {
         fs::remove_all(f.area() / "rollback" / "data");
         fs::resize_file(f.area() / "staging" / "data/new.txt", 1);
       }},
      {"update: a well-formed note that names another version", false, "update-new-in-place",
       [](Fixture& f) {
         auto intent = **read_switch_intent(f.area());
         intent.arriving.installed_version = "3.0";
         intent.arriving.files = manifest_of("3.0", {{"bin/game", {"three", 0755}}});
         ASSERT_TRUE(write_switch_intent(f.area(), intent, {}));
       }},
      {"rollback: the arriving version in place with a file cut short, a user's file beside it", true,
       "rollback-old-in-place",
       [&](Fixture& f) {
         rewrite(f, [](std::string& c, const std::string& p) { if (p == "data/old.txt") c.pop_back(); });
         test_support::write_file(f.install / "saves/slot1.sav", "the user's");
       }},
      {"rollback: the arriving version in place with a file cut short, a user's file beside it, the leaving one "
       "parked",
       true, "rollback-record-saved",
       [&](Fixture& f) {
         rewrite(f, [](std::string& c, const std::string& p) { if (p == "data/old.txt") c.pop_back(); });
         test_support::write_file(f.install / "saves/slot1.sav", "the user's");
       }},
      {"rollback: the arriving version in place with other bytes of the same size, the leaving one cut short too",
       true, "rollback-current-in-rollback",
       [&](Fixture& f) {
         rewrite(f, [](std::string& c, const std::string& p) { if (p == "data/old.txt") c[0] ^= 1; });
         fs::resize_file(f.area() / "rollback" / "data/new.txt", 1);
       }},
      {"rollback: the leaving version waiting emptied, the arriving one cut short", true, "rollback-current-parked",
       [](Fixture& f) {
         fs::remove_all(f.area() / "staging" / "data");
         fs::resize_file(f.area() / "rollback" / "data/old.txt", 1);
       }},
      {"update: staging there again beside the new version in place and the old one parked", false,
       "update-new-in-place", [](Fixture& f) { fs::create_directories(f.area() / "staging"); }},
      {"update: the old version in place cut short, the new one in staging cut short", false, "update-intent-written",
       [](Fixture& f) {
         fs::resize_file(f.install / "data/old.txt", 1);
         fs::resize_file(f.area() / "staging" / "data/new.txt", 1);
       }},
      {"rollback: the leaving version in place cut short, the arriving one cut short", true, "rollback-intent-written",
       [](Fixture& f) {
         fs::resize_file(f.install / "data/new.txt", 1);
         fs::resize_file(f.area() / "rollback" / "data/old.txt", 1);
       }},
      {"rollback: neither version in place nor in staging", true, "rollback-current-parked",
       [](Fixture& f) { fs::rename(f.area() / "staging", f.dir.path() / "elsewhere"); }},
      {"rollback: the arriving version alone in place", true, "rollback-old-metadata-removed",
       [](Fixture& f) { fs::rename(f.area() / "staging", f.dir.path() / "elsewhere"); }},
      {"rollback: a folder at rollback while both versions are out of it", true, "rollback-old-in-place",
       [](Fixture& f) { fs::create_directories(f.area() / "rollback"); }},
      {"rollback: the arriving version cut short in staging, the leaving one parked with its data", true,
       "rollback-current-in-rollback",
       [](Fixture& f) {
         fs::rename(f.install, f.area() / "staging");
         fs::resize_file(f.area() / "staging" / "data/old.txt", 1);
       }},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.switch_ending_at(c.rollback, c.step);
    c.spoil(f);
    const Tree before = read_tree(f.dir.path() / "apps");
    const auto recorded = f.record();
    auto refused = recover_interrupted_switch(*f.store, "game-1");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, InstallationError::Kind::unrecoverable) << c.name;
    EXPECT_TRUE(refused.error().text().starts_with(c.rollback ? kRollbackSwitchFailedUnrestored : kSwitchFailedUnrestored))
        << c.name << ": " << refused.error().text();
    EXPECT_EQ(read_tree(f.dir.path() / "apps"), before) << c.name << ": nothing moved or deleted";
    EXPECT_EQ(f.record(), recorded) << c.name;
  }
}

TEST(SwitchRecovery, ANewVersionDamagedInPlaceGivesWayToTheWholeOldOne) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path& install)> apply;
  };
  const std::vector<Damage> damages = {
      {"a file cut short", [](const fs::path& install) { fs::resize_file(install / "data/new.txt", 3); }},
      {"other bytes of the same size",
       [](const fs::path& install) { test_support::write_file(install / "data/level.bin", "LEVEL TWO, LONGER"); }},
      {"a file missing", [](const fs::path& install) { fs::remove(install / "bin/game"); }},
  };
  for (const std::string step : {"update-new-in-place", "update-record-saved"}) {
    for (const auto& damage : damages) {
      const std::string what = step + ", " + damage.name;
      Fixture f;
      f.patch_ending_at(step);
      damage.apply(f.install);
      auto recovered = recover_interrupted_switch(*f.store, "game-1");
      ASSERT_TRUE(recovered) << what << ": " << recovered.error().text();
      EXPECT_EQ(f.expect_whole(what), "1.0") << what;
      EXPECT_EQ(f.record().verified_at, 100) << what << ": the old version's own record";
      EXPECT_EQ(f.area_entries(), std::set<std::string>{}) << what;
      f.expect_next_operation_works(what);
    }
  }
}

TEST(SwitchRecovery, AnArrivingVersionDamagedInPlaceGivesWayToTheWholeLeavingOne) {
  struct Damage {
    const char* name;
    std::function<void(const fs::path& install)> apply;
    std::string_view refusal;  // of a later rollback to the damaged version
  };
  const std::vector<Damage> damages = {
      {"a file cut short", [](const fs::path& install) { fs::resize_file(install / "data/old.txt", 3); },
       kFileSizeMismatch},
      {"other bytes of the same size",
       [](const fs::path& install) { test_support::write_file(install / "data/level.bin", "LEVEL ONE"); },
       kFileSha256Mismatch},
      {"a file missing", [](const fs::path& install) { fs::remove(install / "bin/game"); },
       kDirectoryFileCountMismatch},
  };
  // Every step once 1.0, the version the rollback brings back, is in place.
  const std::vector<std::string> steps(kRollbackSteps.begin() + 2, kRollbackSteps.end());
  // Runs the case with the recovery cut at its `n`-th change (0: none), then again whole; true when there
  // was an `n`-th change.
  const auto recover_cut_at = [](const std::string& step, const Damage& damage, int n) {
    const std::string what = step + ", " + damage.name + ", cut at change " + std::to_string(n);
    Fixture f;
    f.switch_ending_at(true, step);
    damage.apply(f.install);
    Tree damaged = f.installed();
    damaged.erase(std::string(kRollbackMetadataName));  // there while the switch has yet to delete them
    const bool cut = n > 0 && recover_cut_at_change(*f.store, n);
    auto recovered = recover_interrupted_switch(*f.store, "game-1");
    EXPECT_TRUE(recovered) << what << ": " << recovered.error().text();
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << what;
    const auto record = f.record();
    EXPECT_EQ(record.installed_version, "2.0") << what;
    EXPECT_EQ(record.verified_at, 5000) << what << ": the leaving version's own record";
    EXPECT_EQ(record.verified_files, files_manifest_entry_to_verified_file(manifest_of("2.0", kVersion2).files)) << what;
    EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"}) << what;
    // The damaged version is kept as it was found, under the rollback data it no longer matches...
    Tree parked = f.rolled_back();
    parked.erase(std::string(kRollbackMetadataName));
    EXPECT_EQ(parked, damaged) << what;
    auto data = read_rollback_metadata(f.area() / "rollback" / kRollbackMetadataName);
    EXPECT_TRUE(data && data->installed_version == "1.0" && data->files == manifest_of("1.0", kVersion1)) << what;
    // ...so a rollback to it is refused before anything moves.
    auto refused = rollback_application_task(f.rollback_job());
    EXPECT_EQ(refused ? "" : refused.error().text(), damage.refusal) << what;
    EXPECT_EQ(f.installed(), with_support(kVersion2)) << what;
    return cut;
  };
  for (const auto& step : steps) {
    for (const auto& damage : damages) recover_cut_at(step, damage, 0);
  }
  // The two ends of the way back: its rollback data still in the install folder, and the leaving version
  // parked with its own, the record naming the damaged one.
  for (const std::string step : {"rollback-old-in-place", "rollback-record-saved"}) {
    for (int n = 1; recover_cut_at(step, damages[0], n);) ++n;
  }
}

TEST(SwitchRecovery, ALauncherClosingNeverWaitsForTheDeletionOfTheVersionNotKept) {
  struct Case {
    const char* step;
    std::function<void(Fixture&)> damage;
    const char* deleted;  // the work area's folder that holds the version not kept
  };
  for (const auto& c : {Case{"update-old-parked", [](Fixture&) {}, "staging"},
                        Case{"update-new-in-place", [](Fixture& f) { fs::resize_file(f.install / "data/new.txt", 3); },
                             "failed"}}) {
    Fixture f;
    f.patch_ending_at(c.step);
    c.damage(f);
    SwitchGate gate;
    auto deletions = std::make_shared<std::vector<bool>>();  // whether a switch phase ran at each
    const fs::path deleted = f.area() / c.deleted;
    const FileOps watching([&gate, deletions, deleted](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
      if (op == FileOp::remove_tree && path == deleted) deletions->push_back(gate.in_phase());
      return std::nullopt;
    });
    auto recovered = recover_interrupted_switch(*f.store, "game-1", watching, &gate);
    ASSERT_TRUE(recovered) << c.step << ": " << recovered.error().text();
    EXPECT_EQ(*deletions, std::vector<bool>{false}) << c.step;
    EXPECT_FALSE(fs::exists(deleted)) << c.step;
    EXPECT_EQ(f.expect_whole(c.step), "1.0") << c.step;
  }
}

// Every call of a file operation, in order.
struct Calls {
  std::shared_ptr<std::vector<std::pair<FileOp, fs::path>>> log = std::make_shared<std::vector<std::pair<FileOp, fs::path>>>();
  FileOps ops() const {
    return FileOps([log = log](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
      log->emplace_back(op, path);
      return std::nullopt;
    });
  }
};

TEST(SwitchDurability, EveryFileOfTheArrivingVersionIsFlushedBeforeTheNote) {
  for (const bool rollback : {false, true}) {
    Fixture f;
    if (rollback) {
      ASSERT_TRUE(apply_direct_patch_task(f.job())->applied);
    }
    const fs::path arriving = f.area() / (rollback ? "rollback" : "staging");
    std::set<fs::path> expected{arriving, arriving / "bin", arriving / "data"};
    for (const auto& [path, file] : rollback ? f.rolled_back() : with_support(kVersion2)) expected.insert(arriving / path);
    Calls calls;
    if (rollback) {
      ASSERT_TRUE(rollback_application_task(f.rollback_job(calls.ops())));
    } else {
      auto job = f.job();
      job.ops = calls.ops();
      ASSERT_TRUE(apply_direct_patch_task(job)->applied);
    }
    std::set<fs::path> flushed;
    bool noted = false;
    for (const auto& [op, path] : *calls.log) {
      if (op == FileOp::note) noted = true;
      if (op == FileOp::flush) {
        EXPECT_FALSE(noted) << path << " flushed after the note";
        flushed.insert(path);
      }
    }
    EXPECT_TRUE(noted);
    EXPECT_EQ(flushed, expected) << (rollback ? "rollback" : "update");
  }
  // A flush that fails stops the switch before its note.
  Fixture f;
  auto job = f.job();
  job.ops = FileOps(fail_nth_call(FileOp::flush, 2));
  auto outcome = apply_direct_patch_task(job);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->message &&
              outcome->message->starts_with(kIo + "：" + (f.area() / kStagingFolderName).string() + "/"))
      << outcome->message.value_or("") << ": names the file it could not flush";
  EXPECT_EQ(f.expect_whole("flush failed"), "1.0");
  EXPECT_FALSE(fs::exists(f.area() / kSwitchIntentName));
}

TEST(SwitchNote, OddThingsAtItsPathsAreAnsweredAndLeftAlone) {
  const auto fifo = [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; };
  struct Case {
    const char* name;
    std::function<fs::path(Fixture&)> place;  // puts the odd thing there; gives its path
    bool by_update;                           // the update meets it; otherwise the recovery before any operation
    std::function<std::string(const fs::path&)> message;
  };
  const auto type_invalid = [](const fs::path& path) { return std::string(kManagedPathTypeInvalid) + path.string(); };
  const std::vector<Case> cases = {
      {"a FIFO at the note's temporary name",
       [&](Fixture& f) {
         const auto path = f.area() / (std::string(kSwitchIntentName) + ".tmp");
         fifo(path);
         return path;
       },
       true, type_invalid},
      {"a FIFO at the note's name",
       [&](Fixture& f) {
         fifo(f.area() / kSwitchIntentName);
         return f.area() / kSwitchIntentName;
       },
       false, type_invalid},
      {"a folder at the note's name",
       [](Fixture& f) {
         fs::create_directories(f.area() / kSwitchIntentName);
         return f.area() / kSwitchIntentName;
       },
       false, type_invalid},
      {"another game's note",
       [](Fixture& f) {
         SwitchIntent intent{SwitchKind::update, rollback_metadata_of(f.record(), manifest_of("1.0", kVersion1)), {}, 1};
         intent.leaving.game_id = "game-2";
         intent.arriving = intent.leaving;
         EXPECT_TRUE(write_switch_intent(f.area(), intent, {}));
         return f.area() / kSwitchIntentName;
       },
       false, [](const fs::path&) { return std::string(kRollbackMetadataInvalid); }},
  };
  for (const auto& c : cases) {
    Fixture f;
    ASSERT_TRUE(ensure_patch_workspace(f.location, "game-1"));
    const fs::path odd = c.place(f);
    std::string answer;
    if (c.by_update) {
      auto outcome = apply_direct_patch_task(f.job());
      ASSERT_FALSE(outcome) << c.name;
      answer = outcome.error().text();
    } else {
      auto recovered = recover_interrupted_switch(*f.store, "game-1");
      ASSERT_FALSE(recovered) << c.name;
      answer = recovered.error().text();
    }
    EXPECT_EQ(answer, c.message(odd)) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(odd))) << c.name << ": left where it is";
    EXPECT_EQ(f.installed(), with_support(kVersion1)) << c.name;
    EXPECT_EQ(f.record().installed_version, "1.0") << c.name;
  }
}

}  // namespace
}  // namespace launcher::installation
