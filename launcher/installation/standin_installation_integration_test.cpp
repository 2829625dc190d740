// The registration reader and the folder checks against a real installer run: the stand-in setup program
// installs a release the way the install command will start it, and everything it leaves must pass.
#include <gtest/gtest.h>

#include <chrono>

#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/inno-standin/installer_payload.hpp"

namespace launcher::installation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(StandinInstallation, RegistrationAndFolderPassTheChecks) {
  test_support::TempDir dir;
  // Points the registry root at a folder inside the temporary directory, so the installer's writes
  // and the reader below meet there.
  test_support::ScopedEnv registry_root(std::string(platform::kRegistryRootVariable), (dir.path() / "registry").string());
  const fs::path folder = dir.path() / "Apps/demo";
  fs::create_directories(folder);

  inno_standin::InstallerPayload payload;
  payload.app_id = "{Demo App}";
  // The capital V and trailing space must come back unchanged from the registration, so the reader
  // keeps the version text as written.
  payload.version = "V1.4.0 ";
  payload.hive = platform::RegistryHive::local_machine;
  // The uninstall entry goes to the local-machine hive in the 32-bit view, where
  // read_inno_uninstall_entry has to find it.
  payload.view = platform::RegistryView::bits32;
  payload.files = {{"Demo.exe", "program", 0755}, {"data/level.bin", "level", 0644}};
  ASSERT_TRUE(inno_standin::build_installer(payload, dir.path() / "setup.exe"));
  // The silent switches let the setup run without any prompt, and /DIR= installs into the prepared
  // folder.
  test_support::ChildProcess installer({(dir.path() / "setup.exe").string(), "/SILENT", "/SUPPRESSMSGBOXES",
                                        "/NORESTART", "/SP-", "/DIR=" + folder.string()});
  ASSERT_EQ(installer.wait(60s), 0) << installer.stderr_text();

  const platform::Registry registry(*platform::default_registry_roots());
  auto registration = read_inno_uninstall_entry(registry, "{Demo App}");
  // Both levels must hold: the read succeeded, and an entry exists for this app id.
  ASSERT_TRUE(registration && *registration);
  // The recorded location carries a trailing slash after the folder.
  EXPECT_EQ((*registration)->install_location, folder.string() + "/");
  EXPECT_EQ((*registration)->display_version, "V1.4.0 ");
  auto uninstaller = parse_uninstall_command((*registration)->install_location, (*registration)->uninstall_command);
  ASSERT_TRUE(uninstaller) << uninstaller.error().text();
  // Compared after canonicalising, so the uninstaller path must resolve to the very file the setup
  // left in the folder.
  EXPECT_EQ(*uninstaller, fs::canonical(folder / "unins000.exe"));

  // The expected files come from the same payload the installer was built from.
  auto manifest = parse_files_manifest(inno_standin::files_json(payload));
  ASSERT_TRUE(manifest);
  const auto files = files_manifest_entry_to_verified_file(manifest->files);
  // The uninstaller and its data file are the only entries allowed beside the listed files.
  const std::vector<fs::path> support{folder / "unins000.exe", folder / "unins000.dat"};
  auto verified = verify_install_folder(folder, files, support);
  EXPECT_TRUE(verified) << verified.error().text();
}

}  // namespace
}  // namespace launcher::installation
