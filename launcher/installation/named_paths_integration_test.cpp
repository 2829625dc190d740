// The refusals of the installation steps that a person must act on name the path they met, in one order:
// "<error>：<path>", also inside the uninstall's report of a work area it could not remove.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "launcher/installation/install.hpp"
#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/uninstall.hpp"
#include "launcher/installation/update.hpp"
#include "tests/support/bind_mount.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::installation {
namespace {

using namespace testing;

// The text an EIO error gives; every fault injected by failing_at reports std::errc::io_error,
// which is EIO, so an injected failure is expected to read as kIo, the fullwidth colon, then the
// path the step was working on.
const std::string kIo = InstallationError::os_errno(EIO).text();

// The job that would record the fixture's installation as it is, with `ops`.
InstallJob recording_job(const PatchFixture& f, FileOps ops) {
  // Every field of the job is copied from the fixture's own record, so recording it would describe
  // what is already recorded; only `ops` differs, which lets a case inject one fault into an
  // otherwise ordinary recording.
  const auto record = f.record();
  InstallJob job;
  job.game_id = record.game_id;
  job.release_id = record.release_id;
  job.application_version = record.installed_version;
  job.inno_app_id = record.inno_app_id;
  job.entry_executable = record.entry_executable;
  job.install_folder = f.install;
  job.verified_files = record.verified_files;
  job.ops = std::move(ops);
  return job;
}

// A fault of `op` at `path` alone.
FileOps failing_at(FileOp op, fs::path path) {
  // The hook is consulted for each file operation with its kind and path: an error code makes that
  // one call fail, and nullopt lets it go ahead. Paths are compared exactly with ==, so the caller
  // must spell the path as the step does, which is why several cases pass canonical paths.
  return FileOps([op, path](FileOp called, const fs::path& at) -> std::optional<std::error_code> {
    if (called == op && at == path) return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  });
}

// Each case arranges its own fault and returns the step's error text with the text it should be;
// the loop compares them, so a step that succeeds shows up as an empty text against the expected
// one.
TEST(NamedPaths, EachRefusalNamesThePathItMet) {
  // Checked once: without a private mount namespace only the mount-point case is left out, and the
  // skip is reported after every other case has run.
  const bool can_mount = test_support::private_mount_namespace();
  struct Case {
    const char* name;
    // Arranges the fault, runs the step and gives its error's text and the text expected.
    std::function<std::pair<std::string, std::string>(PatchFixture&)> run;
    // Only the mount-point case sets this; without a namespace it is passed over.
    bool needs_mount = false;
  };
  // Runs the uninstall's last step, which must refuse with kind work_area_left; its text carries
  // the cleanup prefix followed by the inner error and the path.
  const auto uninstalled = [](PatchFixture& f) {
    auto done = finish_removed_installation(f.record(), *f.store);
    EXPECT_FALSE(done);
    // On success there is no error to read, so an empty text is returned and the comparison fails
    // visibly.
    if (done) return std::string();
    EXPECT_EQ(done.error().kind, InstallationError::Kind::work_area_left);
    return done.error().text();
  };
  // Declared outside the cases so the bind mount outlives the case's lambda; the loop drops it
  // after each comparison, before that case's fixture is destroyed, so the area is unmounted
  // before its folder goes.
  std::optional<test_support::BindMount> mounted;
  const std::vector<Case> cases = {
      {"the work area a link, at the uninstall",
       [&](PatchFixture& f) {
         // The folder reached through the link holds a valid marker for game-1, so the refusal can
         // only come from the link itself and not from a missing or foreign marker.
         const auto elsewhere = f.dir.path() / "elsewhere";
         test_support::write_file(elsewhere / kWorkAreaMarkerName, work_area_marker_text("game-1"));
         fs::create_directory_symlink(elsewhere, f.area());
         // Expected: the cleanup prefix, the unsafe-type text, the separator and the area's own
         // path, not the path the link leads to.
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + std::string(kWorkAreaTypeUnsafe) +
                                              "：" + f.area().string());
       }},
      {"the work area a mount point, at the uninstall",
       [&](PatchFixture& f) {
         const auto elsewhere = f.dir.path() / "elsewhere";
         test_support::write_file(elsewhere / kWorkAreaMarkerName, work_area_marker_text("game-1"));
         fs::create_directory(f.area());
         // Binds the folder holding a valid marker over the empty area folder, so the area looks
         // proper by its marker but is a mount point.
         mounted.emplace(elsewhere, f.area());
         // Without a working bind the case would test a plain empty folder instead.
         EXPECT_TRUE(mounted->bound());
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + std::string(kWorkAreaTypeUnsafe) +
                                              "：" + f.area().string());
       },
       true},
      {"the work area's marker a FIFO, at the uninstall",
       [&](PatchFixture& f) {
         fs::create_directory(f.area());
         // A FIFO at the marker's name; the expected refusal names the marker's path rather than
         // the area, and says the marker is not a regular file.
         EXPECT_EQ(::mkfifo((f.area() / kWorkAreaMarkerName).c_str(), 0600), 0);
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + "Not a regular file：" +
                                              (f.area() / kWorkAreaMarkerName).string());
       }},
      // A work area that cannot be looked at may hold the kept version: never taken for none.
      {"the work area a link loop, at the uninstall",
       [&](PatchFixture& f) {
         // A relative link named after itself, so any lookup through it fails with ELOOP; this
         // must be reported, not read as no work area.
         fs::create_symlink(f.area().filename(), f.area());
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) +
                                              InstallationError::os_errno(ELOOP).text() + "：" + f.area().string());
       }},
      {"the work area a link loop, at the update",
       [](PatchFixture& f) {
         fs::create_symlink(f.area().filename(), f.area());
         // The update's making of the work area meets the same loop and must name the area, here
         // without the uninstall's cleanup prefix.
         auto made = ensure_patch_workspace(f.install.string(), "game-1");
         return std::pair(made ? std::string() : made.error().text(),
                          InstallationError::os_errno(ELOOP).text() + "：" + f.area().string());
       }},
      {"a file of the install folder that cannot be flushed before the record",
       [](PatchFixture& f) {
         // The recording step is given the resolved folder, so the fault path is built from it; a
         // path through an unresolved folder would never compare equal in failing_at.
         const auto resolved = fs::canonical(f.install);
         const auto file = resolved / "data" / "level.bin";
         const auto job = recording_job(f, failing_at(FileOp::flush, file));
         // The second argument pairs the install location with the resolved folder the step checks
         // and flushes.
         auto done = record_checked_installation(job, {f.location, resolved}, *f.store);
         return std::pair(done ? std::string() : done.error().text(), kIo + "：" + file.string());
       }},
      {"the install folder's parent that cannot be flushed before the record",
       [](PatchFixture& f) {
         const auto resolved = fs::canonical(f.install);
         // The flush of the folder holding the install folder, named by its resolved path.
         const auto job = recording_job(f, failing_at(FileOp::folder_flush, resolved.parent_path()));
         auto done = record_checked_installation(job, {f.location, resolved}, *f.store);
         return std::pair(done ? std::string() : done.error().text(), kIo + "：" + resolved.parent_path().string());
       }},
      {"a listed file that cannot be looked at",
       [](PatchFixture& f) {
         // A link pointing at its own name: looking at "loop/x" gives ELOOP before the file's size
         // or digest can be compared.
         fs::create_symlink("loop", f.install / "loop");
         auto done = verify_listed_files(f.install, {1, "1.0", {{"loop/x", 1, std::string(64, '0')}}});
         return std::pair(done ? std::string() : done.error().text(),
                          InstallationError::os_errno(ELOOP).text() + "：" + (f.install / "loop/x").string());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_mount && !can_mount) continue;
    // A fresh fixture for each case, so no case's links, FIFOs or mounts reach the next.
    PatchFixture f;
    const auto [text, expected] = c.run(f);
    EXPECT_EQ(text, expected);
    mounted.reset();
  }
  // Marked skipped only after all the cases that could run have run and been checked.
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the case of a mount point";
}

// The text of a step's error, or nothing when it succeeded.
template <typename T>
std::string error_text(const std::expected<T, InstallationError>& result) {
  return result ? std::string() : result.error().text();
}

// What the work area's removal at the uninstall reports: the record goes, the work area's error stays.
std::string uninstalled_with(PatchFixture& f, const FileOps& ops) {
  // Like the lambda in the first test, but with file operations the caller chooses, so a single
  // fault can be placed inside the removal.
  auto done = finish_removed_installation(f.record(), *f.store, ops);
  if (done) return {};
  EXPECT_EQ(done.error().kind, InstallationError::Kind::work_area_left);
  return done.error().text();
}

// The game's work area, made as an update makes it, with `entries` (folders end in "/") inside.
fs::path made_area(const PatchFixture& f, std::initializer_list<const char*> entries = {}) {
  auto area = ensure_patch_workspace(f.location, "game-1");
  // The error text is streamed only when the check fails, so it is read only when making the area
  // failed.
  EXPECT_TRUE(area) << area.error().text();
  // Each literal becomes a std::string so ends_with can tell a folder entry (trailing "/") from a
  // file entry.
  for (const std::string entry : entries) {
    if (entry.ends_with('/')) {
      // create_directories makes any missing parent folders, so nested entries such as "a/b/"
      // work.
      fs::create_directories(f.area() / entry);
    } else {
      test_support::write_file(f.area() / entry, "x");
    }
  }
  return f.area();
}

// A file of `size` bytes that takes no room: far past the bound of any file the steps read.
void sparse_file(const fs::path& path, std::uintmax_t size) {
  // resize_file extends the empty file without writing data, so its reported size is kHuge while
  // it takes almost no room on disk.
  test_support::write_file(path, "");
  fs::resize_file(path, size);
}

// 2^30 = 1,073,741,824 bytes.
constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 30;

TEST(NamedPaths, EachFailedChangeOfTheWorkAreaNamesItsPath) {
  const auto at = [](const fs::path& path) { return kIo + "：" + path.string(); };
  // Every uninstall error here begins with the cleanup-failed text, followed by the inner error
  // and its path.
  const std::string left(kWorkAreaCleanupFailed);
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>(PatchFixture&)> run;
  };
  const std::vector<Case> cases = {
      // As a user without the right to change the work area meets it (root passes over file permissions).
      {"a folder of the work area that may not be changed, at the uninstall",
       [&](PatchFixture& f) {
         // staging is made read-only (0555) so its entry cannot be removed; write access is
         // restored (0755) after the uninstall, with the override dropped only inside the inner
         // scope, so the fixture can delete the tree afterwards.
         const auto area = made_area(f, {"staging/data.bin"});
         ::chmod((area / "staging").c_str(), 0555);
         std::string text;
         {
           test_support::WithoutDacOverride restricted;
           text = uninstalled_with(f, {});
         }
         ::chmod((area / "staging").c_str(), 0755);
         // The failure is named by the folder that refused the change, not by the file inside it.
         return std::pair(text, left + InstallationError::os_errno(EACCES).text() + "：" + (area / "staging").string());
       }},
      {"the work area renamed to its pending name, at the uninstall",
       [&](PatchFixture& f) {
         const auto area = made_area(f);
         // The uninstall's first move renames the area to its pending name; the failure names the
         // area, the source of the rename.
         return std::pair(uninstalled_with(f, failing_at(FileOp::rename, area)), left + at(area));
       }},
      {"the pending work area's marker, at the uninstall",
       [&](PatchFixture& f) {
         // The pending name is the area's name plus ".tmp"; the marker is removed from there, so
         // this fault is reached only after that rename succeeded.
         const auto marker = fs::path(made_area(f).string() + ".tmp") / kWorkAreaMarkerName;
         return std::pair(uninstalled_with(f, failing_at(FileOp::remove_file, marker)), left + at(marker));
       }},
      {"a file of the version kept, at the uninstall",
       [&](PatchFixture& f) {
         const auto area = made_area(f, {"rollback/"});
         // Fills the rollback folder with a whole version, so a file of the kept version is there
         // for the removal to fail on.
         write_tree(area / "rollback", kVersion1);
         const auto file = area / "rollback/data/level.bin";
         return std::pair(uninstalled_with(f, failing_at(FileOp::remove_file, file)), left + at(file));
       }},
      {"the emptied rollback folder, at the uninstall",
       [&](PatchFixture& f) {
         const auto area = made_area(f, {"rollback/"});
         // The rollback folder holds no files, so its removal as a folder is the step that fails.
         return std::pair(uninstalled_with(f, failing_at(FileOp::remove_folder, area / "rollback")),
                          left + at(area / "rollback"));
       }},
      {"an entry given back to an install folder that cannot be made again, at the uninstall",
       [&](PatchFixture& f) {
         // With the install folder removed, the stray entry has nowhere to go until the folder is
         // made again, and that making is what fails.
         const auto area = made_area(f, {"stray.txt"});
         fs::remove_all(f.install);
         return std::pair(uninstalled_with(f, failing_at(FileOp::create_folder, f.install)), left + at(f.install));
       }},
      {"an empty work area left by a removal cut short",
       [&](PatchFixture& f) {
         // An empty area folder left behind is removed before a new area is made; the failure
         // names that folder.
         fs::create_directory(f.area());
         auto made = ensure_patch_workspace(f.location, "game-1", failing_at(FileOp::remove_folder, f.area()));
         return std::pair(error_text(made), at(f.area()));
       }},
      {"the marker of a new work area",
       [&](PatchFixture& f) {
         // A new area is built at the pending ".tmp" name, marker included, then renamed into
         // place; each of the two cases below fails one of those steps.
         const auto marker = fs::path(f.area().string() + ".tmp") / kWorkAreaMarkerName;
         auto made = ensure_patch_workspace(f.location, "game-1", failing_at(FileOp::write, marker));
         return std::pair(error_text(made), at(marker));
       }},
      {"a new work area renamed into place",
       [&](PatchFixture& f) {
         const fs::path pending = f.area().string() + ".tmp";
         auto made = ensure_patch_workspace(f.location, "game-1", failing_at(FileOp::rename, pending));
         return std::pair(error_text(made), at(pending));
       }},
      {"a staging folder left behind",
       [&](PatchFixture& f) {
         // reset_managed_path removes the whole staging tree; its failure names staging itself,
         // not the file inside it.
         const auto staging = made_area(f, {"staging/data.bin"}) / "staging";
         return std::pair(error_text(reset_managed_path(staging, failing_at(FileOp::remove_tree, staging))),
                          at(staging));
       }},
      {"the kept version's rollback data set aside before its discard",
       [&](PatchFixture& f) {
         const auto rollback = made_area(f, {"rollback/"}) / "rollback";
         // Metadata must exist first, so the discard has something to rename aside.
         EXPECT_TRUE(write_rollback_metadata(rollback, f.record(), manifest_of("1.0", {})));
         const auto data = rollback / kRollbackMetadataName;
         // The discard renames the metadata aside before removing anything; failing that rename
         // must name the metadata file.
         return std::pair(error_text(discard_rollback_folder(rollback, {}, failing_at(FileOp::rename, data))),
                          at(data));
       }},
      {"rollback data written",
       [&](PatchFixture& f) {
         const auto rollback = made_area(f, {"rollback/"}) / "rollback";
         // Metadata is written to its temporary name first, so the write fault is placed there.
         const auto temporary = rollback / kRollbackMetadataTemporaryName;
         auto written = write_rollback_metadata(rollback, f.record(), manifest_of("1.0", {}),
                                                failing_at(FileOp::write, temporary));
         return std::pair(error_text(written), at(temporary));
       }},
      {"a switch's note written",
       [&](PatchFixture& f) {
         const auto note = made_area(f) / kSwitchIntentName;
         // The same kept metadata stands for both sides of the switch; only the failing write of
         // the note matters here.
         const auto kept = rollback_metadata_of(f.record(), manifest_of("1.0", kVersion1));
         auto written =
             write_switch_intent(f.area(), {SwitchKind::update, kept, kept, 1}, failing_at(FileOp::note, note));
         return std::pair(error_text(written), at(note));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchFixture f;
    const auto [text, expected] = c.run(f);
    EXPECT_EQ(text, expected);
  }
}

TEST(NamedPaths, TheSwitchesNameTheFolderTheyCouldNotMove) {
  const auto at = [](const fs::path& path) { return kIo + "：" + path.string(); };
  PatchFixture f;
  auto job = f.job();
  job.ops = failing_at(FileOp::rename, f.install);
  // A refused update is a success carrying applied=false and a message, not an error, which is why
  // the message is compared.
  auto refused = apply_direct_patch_task(job);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->applied);
  EXPECT_EQ(refused->message, at(f.install)) << "the update's first move";

  // A fault-free update leaves a rollback folder, so the rollback has a second move to fail.
  ASSERT_TRUE(apply_direct_patch_task(f.job()));
  const auto rollback = f.area() / kRollbackFolderName;
  // Only the rename of the rollback folder fails; the earlier moves of the rollback go through.
  auto back = rollback_application_task({"game-1", f.store.get(), failing_at(FileOp::rename, rollback), nullptr,
                                         [] { return std::chrono::system_clock::now(); }, f.registry.get()});
  EXPECT_EQ(error_text(back), std::string(kRollbackSwitchFailed) + at(rollback)) << "the rollback's second move";
}

TEST(NamedPaths, AFilePastItsBoundIsNamed) {
  PatchFixture f;
  const auto area = made_area(f, {"rollback/"});
  const auto data = area / kRollbackFolderName / kRollbackMetadataName;
  // Both reads below stop at their size bound instead of reading a gigabyte, and report the data
  // as invalid at its path.
  sparse_file(data, kHuge);
  EXPECT_EQ(error_text(read_rollback_metadata(data)), std::string(kRollbackMetadataInvalid) + "：" + data.string());

  const auto note = area / kSwitchIntentName;
  sparse_file(note, kHuge);
  EXPECT_EQ(error_text(read_switch_intent(area)), std::string(kRollbackMetadataInvalid) + "：" + note.string());
  // Removed so the marker checks below meet no switch note.
  fs::remove(note);

  // One byte past the marker's text is past its bound: it is not read further.
  const auto marker = area / kWorkAreaMarkerName;
  // A correct marker with one extra byte is already refused as a foreign owner.
  test_support::write_file(marker, work_area_marker_text("game-1") + "x");
  const std::string foreign = std::string(kWorkAreaOwnerMismatch) + "：" + marker.string();
  EXPECT_EQ(error_text(ensure_patch_workspace(f.location, "game-1")), foreign);
  // A huge marker gives the same refusal, so the size bound, not the content, decides.
  sparse_file(marker, kHuge);
  EXPECT_EQ(error_text(ensure_patch_workspace(f.location, "game-1")), foreign);
  // The uninstall reports the same refusal under its cleanup prefix and leaves the rollback data
  // in place.
  EXPECT_EQ(uninstalled_with(f, {}), std::string(kWorkAreaCleanupFailed) + foreign);
  EXPECT_TRUE(fs::exists(data)) << "a work area not proven the game's is left alone";
}

TEST(NamedPaths, AFlushOfAFolderNamesWhereItStopped) {
  struct Case {
    const char* name;
    // Given the folder and the path the flush is about to reach; may change the disk. Gives the path named.
    std::function<std::optional<fs::path>(const fs::path& root, const fs::path& reached)> act;
  };
  const std::vector<Case> cases = {
      // The entries are flushed through their open folders; only the folder's own flush comes by its name.
      {"the folder's own flush",
       [](const fs::path& root, const fs::path& reached) -> std::optional<fs::path> {
         // Waits until the flush reaches the root itself, then moves the root away so that flush
         // finds nothing and fails with ENOENT named at the root.
         if (reached == root) return std::nullopt;
         fs::rename(root, root.string() + ".moved");
         return root;
       }},
      // The listing was read before the entry went: the walk cannot look at what it lists.
      {"an entry that cannot be looked at",
       [](const fs::path& root, const fs::path& reached) -> std::optional<fs::path> {
         // Acts only on entries of data: it deletes the sibling of the entry being flushed, e.g.
         // old.txt when level.bin is reached, so a listed entry is gone by the time the walk
         // reaches it.
         if (reached.parent_path() != root / "data") return std::nullopt;
         const auto other = root / "data" / (reached.filename() == "level.bin" ? "old.txt" : "level.bin");
         // If the sibling is already gone, waits for a later flush instead.
         if (!fs::exists(other)) return std::nullopt;
         fs::remove(other);
         return other;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatchFixture f;
    const auto root = fs::canonical(f.install);
    std::optional<fs::path> named;
    const FileOps ops([&](FileOp op, const fs::path& path) -> std::optional<std::error_code> {
      // The act runs only until it has named a path; later flushes pass unchanged.
      if (op == FileOp::flush && !named) named = c.act(root, path);
      // No operation is failed by the hook; only the disk change made by the act causes the error.
      return std::nullopt;
    });
    auto done = record_checked_installation(recording_job(f, ops), {f.location, root}, *f.store);
    // Without a named path the case never set up its fault and the comparison would mean nothing.
    ASSERT_TRUE(named);
    EXPECT_EQ(error_text(done), InstallationError::os_errno(ENOENT).text() + "：" + named->string());
  }
}

TEST(NamedPaths, AnUpdatesFolderThatCannotBeAFolderIsNamed) {
  PatchFixture f;
  auto record = f.record();
  auto registration = read_inno_uninstall_entry(*f.registry, record.inno_app_id);
  // Both the lookup and the registration it finds must be present.
  ASSERT_TRUE(registration && *registration);
  const std::string unusable = "Unusable file name：" + f.location;
  // A NUL inside the location makes it unusable as a file name; the expected text names the
  // location without the appended part.
  record.install_location = f.location + std::string(1, '\0') + "x";
  EXPECT_EQ(error_text(collect_inno_support_files(**registration, record)), unusable) << "the record's";
  // The record is restored and the same fault is put in the registration's location instead; the
  // text expected is the same.
  record = f.record();
  (*registration)->install_location = record.install_location + std::string(1, '\0') + "x";
  EXPECT_EQ(error_text(collect_inno_support_files(**registration, record)), unusable) << "the registration's";
}

}  // namespace
}  // namespace launcher::installation
