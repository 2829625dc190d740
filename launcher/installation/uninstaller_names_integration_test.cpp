// The uninstaller's names in the install folder (unins000.exe, unins000.dat), with or without the
// application's registration: whatever stands there, the uninstall answers at once and forgets the
// installation without starting an uninstaller that could not run, and an install refuses before its
// installer runs, naming what stands there, until the user has moved it away.
#include <gtest/gtest.h>

#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/install_test_fixture.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::installation {
namespace {

using namespace std::chrono_literals;
using test_support::OddEntry;
using test_support::answered_within;
using testing::InstallFixture;
using testing::kGame;

std::expected<nlohmann::ordered_json, services::CommandError> install_once(InstallFixture& f) {
  const auto task = f.publish_and_download();
  return answered_within(60s, "the install",
                         [&] { return install_downloaded_package(f.context(), f.install_args(task.task_id)); });
}

TEST(UninstallerNames, WhateverStandsThereTheUninstallAnswersAtOnceAndTheInstallNamesIt) {
  for (const bool registered : {false, true}) {
    for (const std::string_view name : kUninstallerNames) {
      for (const OddEntry kind : {OddEntry::fifo, OddEntry::socket, OddEntry::folder, OddEntry::link_to_zero}) {
        SCOPED_TRACE(std::string(test_support::odd_entry_name(kind)) + " at " + std::string(name) +
                     (registered ? ", registered" : ", its registration deleted"));
        InstallFixture f;
        auto installed = install_once(f);
        ASSERT_TRUE(installed) << installed.error().message;
        if (!registered) {
          ASSERT_TRUE(
              f.registry->delete_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                     std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1"));
        }
        const auto odd = f.install_folder() / name;
        test_support::place_odd_entry(odd, kind);

        auto removed =
            answered_within(30s, "the uninstall", [&] { return uninstall_installed_game(f.context(), kGame); });
        ASSERT_TRUE(removed) << removed.error().message;
        EXPECT_TRUE(f.started("uninstaller").empty()) << "no uninstaller that could not run is started";
        EXPECT_FALSE(f.record());
        EXPECT_TRUE(test_support::odd_entry_still_there(odd, kind));

        // The installer would block on it, or fail naming nothing: the install names it before the installer runs.
        auto refused = install_once(f);
        ASSERT_FALSE(refused);
        const std::string_view refusal = kind == OddEntry::link_to_zero ? kManagedReparsePoint : kUninstallerNotAFile;
        EXPECT_EQ(refused.error().message, std::string(refusal) + "：" + odd.string());
        EXPECT_EQ(f.started("installer").size(), 1u) << "only the first install's installer ran";
        EXPECT_TRUE(test_support::odd_entry_still_there(odd, kind));

        // Moved away, it holds nothing up.
        std::filesystem::remove_all(odd);
        auto again = install_once(f);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_TRUE(f.record());
      }
    }
  }
}

}  // namespace
}  // namespace launcher::installation
