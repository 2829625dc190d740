// Odd entries (a FIFO, a socket, a folder, a link to /dev/zero, a file nobody may read) at the names the
// installation operations read in a work area or a download: the rollback data, the work area's marker, a
// switch's note and a files list. Each operation answers at once with an error that names the path, and
// deletes nothing.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "launcher/installation/patch_test_fixture.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/switch_recovery.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::installation {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using test_support::OddEntry;

using Operation = std::function<std::expected<void, InstallationError>(const PatchFixture&, const DirectPatchJob&)>;

RollbackJob rollback_job(const PatchFixture& f) {
  return {"game-1",
          f.store.get(),
          {},
          nullptr,
          [] { return std::chrono::system_clock::time_point(std::chrono::seconds(7000)); },
          f.registry.get()};
}

std::expected<void, InstallationError> roll_back(const PatchFixture& f, const DirectPatchJob&) {
  return rollback_application_task(rollback_job(f));
}

std::expected<void, InstallationError> recover(const PatchFixture& f, const DirectPatchJob&) {
  return recover_interrupted_switch(*f.store, "game-1");
}

// A patch that is not applied answers with the message the pages show before they offer the full package.
std::expected<void, InstallationError> patch(const PatchFixture&, const DirectPatchJob& job) {
  auto outcome = apply_direct_patch_task(job);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->applied) return fail_message(outcome->message.value_or(""));
  return {};
}

TEST(OddEntries, EachOperationAnswersAtOnceNamingThePathAndDeletesNothing) {
  struct Name {
    const char* name;
    bool patched;  // read in the state a patch leaves (the version it replaced kept for a rollback)
    std::function<fs::path(const PatchFixture&, const DirectPatchJob&)> path;
    Operation operation;
  };
  const std::vector<Name> names = {
      {"the rollback data", true,
       [](const PatchFixture& f, const DirectPatchJob&) {
         return f.area() / kRollbackFolderName / kRollbackMetadataName;
       },
       roll_back},
      {"the work area's marker", true,
       [](const PatchFixture& f, const DirectPatchJob&) { return f.area() / kWorkAreaMarkerName; }, roll_back},
      {"a switch's note", true,
       [](const PatchFixture& f, const DirectPatchJob&) { return f.area() / kSwitchIntentName; }, recover},
      {"a files list", false, [](const PatchFixture&, const DirectPatchJob& job) { return job.base_files_file; },
       patch},
  };
  for (const auto& name : names) {
    for (const OddEntry kind : test_support::kOddEntries) {
      SCOPED_TRACE(std::string(test_support::odd_entry_name(kind)) + " at " + name.name);
      PatchFixture f;
      if (name.patched) {
        auto outcome = apply_direct_patch_task(f.job());
        ASSERT_TRUE(outcome && outcome->applied);
      }
      // The job's digests are taken before anything odd stands where it reads.
      const DirectPatchJob job = f.job();
      const fs::path path = name.path(f, job);
      test_support::place_odd_entry(path, kind);
      const Tree installed = read_tree(f.install);
      const Tree area = read_tree(f.area());
      const auto record = f.record();

      std::optional<std::expected<void, InstallationError>> done;
      {
        test_support::WithoutDacOverride held_to_permissions;
        done = test_support::answered_within(20s, name.name, [&] { return name.operation(f, job); });
      }
      ASSERT_FALSE(*done);
      const std::string text = done->error().text();
      EXPECT_TRUE(text.ends_with("：" + path.string())) << text;
      EXPECT_FALSE(text.starts_with(path.string())) << "the error comes first";
      EXPECT_TRUE(test_support::odd_entry_still_there(path, kind));
      EXPECT_EQ(read_tree(f.install), installed);
      EXPECT_EQ(read_tree(f.area()), area);
      EXPECT_EQ(f.record(), record);
    }
  }
}

}  // namespace
}  // namespace launcher::installation
