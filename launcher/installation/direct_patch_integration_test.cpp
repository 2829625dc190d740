// The patch task on real folders with the test patch tool: the switch and its recovery with each file
// change failing in turn, the tool's integrity and exit code, and the checks before anything is touched.
#include "launcher/installation/direct_patch.hpp"

#include <gtest/gtest.h>

#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/update.hpp"

namespace launcher::installation {
namespace {

using namespace testing;
using Kind = InstallationError::Kind;

// Fails the listed calls (counted from 1 per kind) of the listed kinds, and every call on a path named
// `failing_name`.
FileOps::Fault fail_calls(std::map<FileOp, std::set<int>> calls, std::string failing_name = {}) {
  // The counts sit behind a shared_ptr, so every copy of the returned function adds to one tally
  // per kind. For example, {{FileOp::rename, {3}}} lets renames 1 and 2 through and fails the
  // third with io_error. A call on a path whose last component equals failing_name fails
  // regardless of the count.
  auto counts = std::make_shared<std::map<FileOp, int>>();
  return [calls, counts, failing_name](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
    const int n = ++(*counts)[op];
    const auto listed = calls.find(op);
    if ((listed != calls.end() && listed->second.contains(n)) ||
        (!failing_name.empty() && path.filename() == failing_name)) {
      return std::make_error_code(std::errc::io_error);
    }
    return std::nullopt;
  };
}

// The success path: the install folder holds version 2 with the support files, rollback holds
// version 1 with them plus its rollback data, and the work area keeps only rollback.
TEST(DirectPatch, AppliesAndKeepsTheReplacedVersionForARollback) {
  PatchFixture f;
  auto outcome = apply_direct_patch_task(f.job());
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(outcome->applied) << *outcome->message;
  EXPECT_EQ(f.installed(), with_support(kVersion2)) << "support files keep their mode: the uninstaller still runs";
  Tree rollback = f.rolled_back();
  const std::string metadata_text = rollback[std::string(kRollbackMetadataName)].content;
  rollback.erase(std::string(kRollbackMetadataName));
  EXPECT_EQ(rollback, with_support(kVersion1));
  EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"});

  // The rollback data describe the version left behind and keep the old record's verified_at. The
  // saved record carries the new version, the new release and the new time.
  auto metadata = parse_rollback_metadata(metadata_text);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->installed_version, "1.0");
  EXPECT_EQ(metadata->install_location, f.location);
  EXPECT_EQ(metadata->verified_at, 100);
  EXPECT_EQ(metadata->files, manifest_of("1.0", kVersion1));

  const auto record = f.record();
  EXPECT_EQ(record.release_id, "rel-2");
  EXPECT_EQ(record.installed_version, "2.0");
  EXPECT_EQ(record.verified_at, 5000);
  EXPECT_EQ(record.entry_executable, "bin\\game");
  EXPECT_EQ(record.install_location, f.location);
  EXPECT_EQ(record.verified_files, files_manifest_entry_to_verified_file(manifest_of("2.0", kVersion2).files));
}

// Each case fails chosen calls on a fresh fixture and ends in one of two ways. Either the task is
// not applied with the old version in place, or it is unrecoverable with the install folder as the
// case states. The record stays at 1.0 in every case.
TEST(DirectPatch, EverySwitchFailureEndsAppliedRestoredOrUnrecoverable) {
  enum class End { not_applied, unrecoverable };
  struct Case {
    const char* name;
    // Renames: 1 install->rollback, 2 metadata, 3 staging->install, 4 install->failed, 5 rollback->install;
    // folder removals: 1 and 2 prove that base and staging can be made, 3 removes base after the tool.
    std::map<FileOp, std::set<int>> calls;
    bool save_fails;
    const char* leftover;  // a work-area folder from an earlier run, every change of which fails; or none
    End end;
    std::string message;  // with the fixture's folders as PatchFixture::with_folders() fills them in
    int installed;  // the version in the install folder afterwards; 0: none
    std::set<std::string> left = {};  // what the work area holds afterwards when the version was restored
  };
  const std::vector<Case> cases = {
      {"base copies not removed", {{FileOp::remove_tree, {3}}}, false, nullptr, End::not_applied,
       io_error_at("<area>/base"), 1},
      // The rollback data set aside, but their folder not flushed: named where they went.
      {"earlier rollback not removed", {}, false, "rollback", End::not_applied,
       io_error_at("<area>/rollback/.launcher-rollback.json.tmp"), 1, {"rollback"}},
      {"old version not moved", {{FileOp::rename, {1}}}, false, nullptr, End::not_applied, io_error_at("<install>"), 1},
      {"metadata not written", {{FileOp::write, {1}}}, false, nullptr, End::not_applied,
       std::string(kRollbackMetadataNotSaved) + io_error_at("<area>/rollback/.launcher-rollback.json.tmp"), 1},
      {"metadata not renamed", {{FileOp::rename, {2}}}, false, nullptr, End::not_applied,
       std::string(kRollbackMetadataNotSaved) + io_error_at("<area>/rollback/.launcher-rollback.json.tmp"), 1},
      {"metadata not written, old version not put back", {{FileOp::write, {1}}, {FileOp::rename, {2}}}, false, nullptr,
       End::unrecoverable,
       std::string(kRollbackMetadataNotSavedUnrestored) + io_error_at("<area>/rollback/.launcher-rollback.json.tmp") + "; " +
           io_error_at("<area>/rollback"),
       0},
      {"new version not moved in", {{FileOp::rename, {3}}}, false, nullptr, End::not_applied,
       std::string(kSwitchFailedRestored) + io_error_at("<area>/staging"), 1},
      {"new version not moved in, old not put back", {{FileOp::rename, {3, 4}}}, false, nullptr, End::unrecoverable,
       std::string(kSwitchFailedUnrestored) + io_error_at("<area>/staging") + "; " + io_error_at("<area>/rollback"), 0},
      {"record not saved", {}, true, nullptr, End::not_applied, "record save refused", 1},
      {"record not saved, new version not moved out", {{FileOp::rename, {4}}}, true, nullptr, End::unrecoverable,
       std::string(kRecordNotSavedUnrestored) + "record save refused; " + io_error_at("<install>"), 2},
      {"record not saved, old version not moved back", {{FileOp::rename, {5}}}, true, nullptr, End::unrecoverable,
       std::string(kRecordNotSavedUnrestored) + "record save refused; " + io_error_at("<area>/rollback"), 0},
      {"record not saved, stale failed folder stays", {}, true, "failed", End::unrecoverable,
       std::string(kRecordNotSavedUnrestored) + "record save refused; " + io_error_at("<area>/failed"), 2},
  };
  for (const auto& c : cases) {
    PatchFixture f;
    ASSERT_TRUE(ensure_patch_workspace(f.location, "game-1"));
    // A stale leftover folder is created before the job runs. Through failing_name every operation
    // on it fails, so clearing it cannot succeed.
    if (c.leftover != nullptr) test_support::write_file(f.area() / c.leftover / "stale", "x");
    if (c.leftover != nullptr && std::string_view(c.leftover) == "rollback") {
      // The version an earlier update kept: only what its rollback data name is removed.
      ASSERT_TRUE(write_rollback_metadata(f.area() / "rollback", f.record(), manifest_of("1.0", {{"stale", {"x"}}})));
    }
    // The store is set up to refuse the record save, which gives the message "record save
    // refused".
    if (c.save_fails) exec(*f.store, kFailRecordSave);
    auto job = f.job();
    // The fault replaces the job's file operations. Cases without a leftover pass an empty name,
    // which fail_calls ignores.
    job.ops = FileOps(fail_calls(c.calls, c.leftover != nullptr ? c.leftover : ""));
    auto outcome = apply_direct_patch_task(job);
    if (c.end == End::unrecoverable) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error().kind, Kind::unrecoverable) << c.name;
      EXPECT_EQ(outcome.error().text(), f.with_folders(c.message)) << c.name;
    } else {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text();
      EXPECT_FALSE(outcome->applied) << c.name;
      EXPECT_EQ(outcome->message, f.with_folders(c.message)) << c.name;
      // Restored: the old version alone, nothing of the attempt left in the work area.
      EXPECT_EQ(f.area_entries(), c.left) << c.name;
    }
    // 0 expects an empty tree, 2 expects version 2 and any other value version 1, each with the
    // support files.
    EXPECT_EQ(f.installed(), c.installed == 0 ? Tree{} : with_support(c.installed == 2 ? kVersion2 : kVersion1))
        << c.name;
    EXPECT_EQ(f.record().installed_version, "1.0") << c.name;
  }
}

// Fails the `n`-th call of `op` made once the switch's note is written.
FileOps::Fault fail_after_note(FileOp op, int n) {
  // The first note call is the writing of the switch note, and it always passes. Only calls after
  // it are counted, so n = 1 with FileOp::note fails the note's removal once the record is saved.
  auto noted = std::make_shared<bool>(false);
  auto count = std::make_shared<int>(0);
  return [=](FileOp called, const fs::path&) -> std::optional<std::error_code> {
    if (called == FileOp::note && !*noted) {
      *noted = true;
      return std::nullopt;
    }
    if (*noted && called == op && ++*count == n) return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  };
}

// Each case fails one flush, or the note's removal, after a change of the switch. It checks that
// the task is unrecoverable and that the note stays. It then runs the recovery and checks which
// version ends up in place and in the record.
TEST(DirectPatch, AFlushThatFailsAfterAChangeOfTheSwitchLeavesItsNoteToTheRecovery) {
  struct Case {
    const char* name;
    FileOp op;
    int n;         // counted from the note on
    int settled;   // the version in place and recorded once the recovery has run
    std::string message;  // with the fixture's folders as PatchFixture::with_folders() fills them in
  };
  // A move made but not flushed names where the entry went.
  const auto unrestored = [](const char* where) { return std::string(kSwitchFailedUnrestored) + io_error_at(where); };
  // Folder flushes: the work area and the install folder's parent after each move, the rollback folder
  // after its rollback data.
  const std::vector<Case> cases = {
      {"old version parked", FileOp::folder_flush, 1, 1, unrestored("<area>/rollback")},
      {"old version parked, its former folder", FileOp::folder_flush, 2, 1, unrestored("<area>/rollback")},
      {"rollback data written", FileOp::folder_flush, 3, 1, unrestored("<area>/rollback/.launcher-rollback.json")},
      {"new version in place", FileOp::folder_flush, 4, 2, unrestored("<install>")},
      {"new version in place, its former folder", FileOp::folder_flush, 5, 2, unrestored("<install>")},
      {"the note's removal after the record", FileOp::note, 1, 2, io_error_at("<area>/.launcher-switch.json")},
  };
  for (const auto& c : cases) {
    PatchFixture f;
    auto job = f.job();
    job.ops = FileOps(fail_after_note(c.op, c.n));
    auto outcome = apply_direct_patch_task(job);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind, Kind::unrecoverable) << c.name;
    EXPECT_EQ(outcome.error().text(), f.with_folders(c.message)) << c.name;
    EXPECT_TRUE(fs::exists(f.area() / kSwitchIntentName)) << c.name << ": the note stays";

    ASSERT_TRUE(recover_interrupted_switch(*f.store, "game-1")) << c.name;
    EXPECT_FALSE(fs::exists(f.area() / kSwitchIntentName)) << c.name;
    EXPECT_EQ(f.installed(), with_support(c.settled == 2 ? kVersion2 : kVersion1)) << c.name;
    EXPECT_EQ(f.record().installed_version, c.settled == 2 ? "2.0" : "1.0") << c.name;
  }
}

// A tool failure comes before the swap. A rollback folder kept by an earlier update survives,
// because it is discarded only after staging is proven.
TEST(DirectPatch, AFailureBeforeTheSwitchKeepsAnEarlierRollbackFolder) {
  PatchFixture f;
  ASSERT_TRUE(ensure_patch_workspace(f.location, "game-1"));
  test_support::write_file(f.area() / "rollback" / "kept", "earlier version");
  // The test tool is planned to exit with 3, which shows up in the message after
  // kPatchToolExitCode.
  f.plan("exit 3\n");
  auto outcome = apply_direct_patch_task(f.job());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->applied);
  EXPECT_EQ(outcome->message, std::string(kPatchToolExitCode) + "3");
  EXPECT_EQ(f.area_entries(), std::set<std::string>{"rollback"}) << "base and staging are gone";
  EXPECT_EQ(f.installed(), with_support(kVersion1));
}

// Each change makes one check before the switch fail. The task ends not applied with the given
// message, the install folder is untouched apart from an added notes.txt, and the work area is
// empty.
TEST(DirectPatch, TheToolMustBeTheShippedOne) {
  struct Case {
    const char* name;
    std::function<void(PatchFixture&, DirectPatchJob&)> change;
    std::string message;
  };
  // In "60 percent", full = patch × 10 / 6 puts the patch at the limit. A 600-byte patch gives a
  // full size of 1000, and 6000 < 6000 fails.
  const std::vector<Case> cases = {
      {"a byte changed", [](PatchFixture& f, DirectPatchJob&) {
         std::string bytes = test_support::read_file(f.tool);
         // Flipping one bit keeps the size, so it is the SHA-256 check that fails; appending a
         // byte fails the size check instead.
         bytes[bytes.size() / 2] ^= 1;
         test_support::write_file(f.tool, bytes);
       }, "文件 SHA-256 不匹配"},
      {"a byte added", [](PatchFixture& f, DirectPatchJob&) {
         platform::append_to_file(f.tool, "x");
       }, "文件大小不匹配"},
      {"another version", [](PatchFixture& f, DirectPatchJob&) { f.plan("version HDiffPatch::hpatchz v5.0.9\n"); },
       std::string(kPatchToolVersionFailed)},
      {"format", [](PatchFixture&, DirectPatchJob& job) { job.patch_format = "bsdiff"; },
       std::string(kPatchFormatUnsupported)},
      {"base version", [](PatchFixture&, DirectPatchJob& job) { job.base_version = "0.9"; },
       std::string(kPatchBaseMismatch)},
      {"patch digest", [](PatchFixture&, DirectPatchJob& job) { job.patch_sha256 = std::string(64, '0'); },
       "文件 SHA-256 不匹配"},
      {"60 percent", [](PatchFixture&, DirectPatchJob& job) { job.full_size = job.patch_size * 10 / 6; },
       std::string(kPatchTooLargeForTask)},
      {"extra installed file", [](PatchFixture& f, DirectPatchJob&) {
         test_support::write_file(f.install / "notes.txt", "mine");
       }, "安装目录与已验证文件及 Inno 卸载文件数量不一致"},
      {"one byte short of space", [](PatchFixture&, DirectPatchJob& job) {
         // The need is both lists plus the patch, so one byte less than that fails the space
         // check.
         const auto needed = *sum_manifest_sizes(manifest_of("", kVersion1).files) +
                             *sum_manifest_sizes(manifest_of("", kVersion2).files) + job.patch_size;
         job.available_space = [needed](const fs::path&) { return needed - 1; };
       }, std::string(kNotEnoughSpace)},
      {"patch writes the uninstaller's data", [](PatchFixture& f, DirectPatchJob& job) {
         // The target version brings its own unins000.dat, so copying that support file into
         // staging finds it already there.
         Tree target = kVersion2;
         target["unins000.dat"] = {"mine", 0644};
         f.write_download("patch", fake_patch(kVersion1, target));
         f.write_download("target.json", PatchFixture::files_json(manifest_of("2.0", target)));
         job = f.job();
       }, std::string(kSupportFileConflict)},
  };
  for (const auto& c : cases) {
    PatchFixture f;
    auto job = f.job();
    c.change(f, job);
    auto outcome = apply_direct_patch_task(job);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error().text();
    EXPECT_FALSE(outcome->applied) << c.name;
    EXPECT_EQ(outcome->message, c.message) << c.name;
    Tree installed = f.installed();
    installed.erase("notes.txt");
    EXPECT_EQ(installed, with_support(kVersion1)) << c.name;
    EXPECT_EQ(f.area_entries(), std::set<std::string>{}) << c.name;
  }
}

TEST(DirectPatch, TheVersionIsSoughtInTheFirst64KiBOfTheToolsOutput) {
  // The first two paddings differ by one byte, putting the version text just inside and just past
  // the searched limit. A 1 MiB padding, far past it, also fails with kPatchToolVersionFailed.
  for (const auto& [padding, passes] : {std::pair{kPatchToolVersionOutputLimit - 14, true},
                                        std::pair{kPatchToolVersionOutputLimit - 13, false},
                                        std::pair{std::size_t{1} << 20, false}}) {
    PatchFixture f;
    f.plan("padding " + std::to_string(padding) + "\nversion hpatchz v5.1.1\n");
    auto outcome = apply_direct_patch_task(f.job());
    ASSERT_TRUE(outcome) << padding;
    EXPECT_EQ(outcome->applied, passes) << padding << " " << outcome->message.value_or("");
    if (!passes) {
      EXPECT_EQ(outcome->message, std::string(kPatchToolVersionFailed));
    }
  }
}

TEST(DirectPatch, VersionOutputAndSpaceAtTheirEdges) {
  PatchFixture f;
  // "hpatchz v5.1.12" contains "hpatchz v5.1.1", so it passes the substring search. Space exactly
  // equal to the need passes, since only less fails.
  f.plan("version tool hpatchz v5.1.12 build\n");
  auto job = f.job();
  const auto needed = *sum_manifest_sizes(manifest_of("", kVersion1).files) +
                      *sum_manifest_sizes(manifest_of("", kVersion2).files) + job.patch_size;
  job.available_space = [needed](const fs::path&) { return needed; };
  auto outcome = apply_direct_patch_task(job);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->applied) << outcome->message.value_or("");
}

TEST(DirectPatch, ALinkInTheWorkAreaIsUnrecoverableAndLeftAlone) {
  PatchFixture f;
  ASSERT_TRUE(ensure_patch_workspace(f.location, "game-1"));
  // A staging folder that is a directory link makes the task unrecoverable, and the link is left
  // as it was.
  fs::create_directory_symlink(f.dir.path(), f.area() / "staging");
  auto outcome = apply_direct_patch_task(f.job());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, Kind::unrecoverable);
  EXPECT_EQ(outcome.error().text(), "受管目录不允许符号链接或联接点：" + (f.area() / "staging").string());
  EXPECT_TRUE(fs::is_symlink(f.area() / "staging"));

  PatchFixture g;
  ASSERT_TRUE(ensure_patch_workspace(g.location, "game-1"));
  // A work-area marker that names another game is refused with kWorkAreaOwnerMismatch.
  test_support::write_file(g.area() / ".launcher-workspace", work_area_marker_text("game-2"));
  auto foreign = apply_direct_patch_task(g.job());
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().text(), kWorkAreaOwnerMismatch);
}

// patch_within_sixty_percent and patch_qualifies must agree wherever the full size fits the signed
// type.
TEST(SixtyPercentRule, HoldsAtItsEdgesOnBothSizeKinds) {
  struct Case {
    std::uint64_t patch, full;
    bool holds;
  };
  constexpr std::uint64_t kMax = ~0ull, kSignedMax = kMax >> 1;
  // kMax / 10 + 1 makes patch × 10 overflow, so it fails. kSignedMax / 10 against kSignedMax
  // passes, because full × 6 overflows and counts as the largest value.
  for (const auto& c : {Case{599, 1000, true}, Case{600, 1000, false}, Case{0, 0, false}, Case{0, 1, true},
                        Case{kMax / 10 + 1, kMax, false}, Case{kSignedMax / 10, kSignedMax, true}}) {
    EXPECT_EQ(patch_within_sixty_percent(c.patch, c.full), c.holds) << c.patch << " / " << c.full;
    // A full size above kSignedMax would turn negative in the cast, so patch_qualifies is skipped
    // for it.
    if (c.full > kSignedMax) continue;
    EXPECT_EQ(patch_qualifies(static_cast<std::int64_t>(c.patch), static_cast<std::int64_t>(c.full)), c.holds)
        << c.patch << " / " << c.full;
  }
  // The release's sizes are signed: a negative patch never qualifies, a negative full size does not bound one.
  EXPECT_FALSE(patch_qualifies(-1, 1000));
  EXPECT_TRUE(patch_qualifies(1, -1));
  EXPECT_FALSE(patch_qualifies(-1, -1));
}

}  // namespace
}  // namespace launcher::installation
