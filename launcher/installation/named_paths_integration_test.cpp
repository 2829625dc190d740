// The refusals of the installation steps that a person must act on name the path they met, in one order:
// "<error>：<path>", also inside the uninstall's report of a work area it could not remove.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "launcher/installation/install.hpp"
#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "launcher/installation/uninstall.hpp"
#include "tests/support/bind_mount.hpp"

namespace launcher::installation {
namespace {

using namespace testing;

const std::string kIo = InstallationError::os_errno(EIO).text();

// The job that would record the fixture's installation as it is, with `ops`.
InstallJob recording_job(const PatchFixture& f, FileOps ops) {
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
  return FileOps([op, path](FileOp called, const fs::path& at) -> std::optional<std::error_code> {
    if (called == op && at == path) return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  });
}

TEST(NamedPaths, EachRefusalNamesThePathItMet) {
  const bool can_mount = test_support::private_mount_namespace();
  struct Case {
    const char* name;
    // Arranges the fault, runs the step and gives its error's text and the text expected.
    std::function<std::pair<std::string, std::string>(PatchFixture&)> run;
    bool needs_mount = false;
  };
  const auto uninstalled = [](PatchFixture& f) {
    auto done = finish_removed_installation(f.record(), *f.store);
    EXPECT_FALSE(done);
    if (done) return std::string();
    EXPECT_EQ(done.error().kind, InstallationError::Kind::work_area_left);
    return done.error().text();
  };
  std::optional<test_support::BindMount> mounted;
  const std::vector<Case> cases = {
      {"the work area a link, at the uninstall",
       [&](PatchFixture& f) {
         const auto elsewhere = f.dir.path() / "elsewhere";
         test_support::write_file(elsewhere / kWorkAreaMarkerName, work_area_marker_text("game-1"));
         fs::create_directory_symlink(elsewhere, f.area());
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + std::string(kWorkAreaTypeUnsafe) +
                                              "：" + f.area().string());
       }},
      {"the work area a mount point, at the uninstall",
       [&](PatchFixture& f) {
         const auto elsewhere = f.dir.path() / "elsewhere";
         test_support::write_file(elsewhere / kWorkAreaMarkerName, work_area_marker_text("game-1"));
         fs::create_directory(f.area());
         mounted.emplace(elsewhere, f.area());
         EXPECT_TRUE(mounted->bound());
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + std::string(kWorkAreaTypeUnsafe) +
                                              "：" + f.area().string());
       },
       true},
      {"the work area's marker a FIFO, at the uninstall",
       [&](PatchFixture& f) {
         fs::create_directory(f.area());
         EXPECT_EQ(::mkfifo((f.area() / kWorkAreaMarkerName).c_str(), 0600), 0);
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) + "Not a regular file：" +
                                              (f.area() / kWorkAreaMarkerName).string());
       }},
      // A work area that cannot be looked at may hold the kept version: never taken for none.
      {"the work area a link loop, at the uninstall",
       [&](PatchFixture& f) {
         fs::create_symlink(f.area().filename(), f.area());
         return std::pair(uninstalled(f), std::string(kWorkAreaCleanupFailed) +
                                              InstallationError::os_errno(ELOOP).text() + "：" + f.area().string());
       }},
      {"the work area a link loop, at the update",
       [](PatchFixture& f) {
         fs::create_symlink(f.area().filename(), f.area());
         auto made = ensure_patch_workspace(f.install.string(), "game-1");
         return std::pair(made ? std::string() : made.error().text(),
                          InstallationError::os_errno(ELOOP).text() + "：" + f.area().string());
       }},
      {"a file of the install folder that cannot be flushed before the record",
       [](PatchFixture& f) {
         const auto resolved = fs::canonical(f.install);
         const auto file = resolved / "data" / "level.bin";
         const auto job = recording_job(f, failing_at(FileOp::flush, file));
         auto done = record_checked_installation(job, {f.location, resolved}, *f.store);
         return std::pair(done ? std::string() : done.error().text(), kIo + "：" + file.string());
       }},
      {"the install folder's parent that cannot be flushed before the record",
       [](PatchFixture& f) {
         const auto resolved = fs::canonical(f.install);
         const auto job = recording_job(f, failing_at(FileOp::folder_flush, resolved.parent_path()));
         auto done = record_checked_installation(job, {f.location, resolved}, *f.store);
         return std::pair(done ? std::string() : done.error().text(), kIo + "：" + resolved.parent_path().string());
       }},
      {"a listed file that cannot be looked at",
       [](PatchFixture& f) {
         fs::create_symlink("loop", f.install / "loop");
         auto done = verify_listed_files(f.install, {1, "1.0", {{"loop/x", 1, std::string(64, '0')}}});
         return std::pair(done ? std::string() : done.error().text(),
                          InstallationError::os_errno(ELOOP).text() + "：" + (f.install / "loop/x").string());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_mount && !can_mount) continue;
    PatchFixture f;
    const auto [text, expected] = c.run(f);
    EXPECT_EQ(text, expected);
    mounted.reset();
  }
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the case of a mount point";
}

}  // namespace
}  // namespace launcher::installation
