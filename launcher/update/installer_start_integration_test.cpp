/*
 * Tests that the installer start runs only an installer file matching the manifest's signed hash,
 * with the expected arguments, in its own session and with no descriptors beyond the first three.
 * Each test builds a StartFixture, which signs a release for the test installer's bytes and parses
 * the resulting manifest. The fixture then places the file under the updates folder, using the
 * name that installer_file_name gives for that manifest. The started program writes a JSON record
 * of its own process to the file named by an environment variable. A test that expects nothing to
 * start checks that this file never appears.
 */
#include "launcher/update/installer_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "launcher/update/installer_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/platform-sim/launcher_releases.hpp"

namespace launcher::update {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The stand-in installer placed in an updates folder as a download would leave it, and its manifest.
struct StartFixture {
  // Every path below lives inside this temporary folder, so each fixture starts from an empty
  // tree.
  test_support::TempDir dir;
  fs::path updates_dir = dir.path() / "updates";
  fs::path record = dir.path() / "record.json";
  // The bytes that are signed into the manifest and later written out as the installer.
  std::string installer = test_support::read_file(LAUNCHER_INSTALLER_STANDIN);
  LauncherManifest manifest;
  // Declared after `record`, so the path it exports is already set; the started program writes its
  // record to that path.
  test_support::ScopedEnv record_env{"LAUNCHER_INSTALLER_STANDIN_RECORD", record.string()};

  // add_launcher_release signs the installer's bytes with the test update key, so the parsed
  // manifest names exactly these bytes.
  StartFixture() {
    platform_sim::PlatformSim sim;
    const auto signed_manifest =
        platform_sim::add_launcher_release(sim, {}, installer, platform_sim::test_update_private_key());
    // EXPECT rather than ASSERT, since a constructor cannot return early; a failure still stops at
    // the dereference below.
    EXPECT_TRUE(signed_manifest);
    // Dumping and reparsing gives the manifest the same JSON number kinds a page argument would
    // have.
    manifest = *parse_launcher_manifest(nlohmann::json::parse(signed_manifest->dump()));
  }
  fs::path installer_path() const { return updates_dir / installer_file_name(manifest.fields); }
  void place_installer() {
    test_support::write_file(installer_path(), installer);
    // Replacing the permissions with owner read, write and execute makes the placed copy runnable.
    fs::permissions(installer_path(), fs::perms::owner_all, fs::perm_options::replace);
  }
  // What the stand-in recorded, once it has.
  nlohmann::json wait_for_record() const {
    // The started program runs on its own, so the record is polled for up to thirty seconds rather
    // than awaited.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (fs::exists(record)) return nlohmann::json::parse(test_support::read_file(record));
      std::this_thread::sleep_for(10ms);
    }
    // A null result makes the callers' is_object or comparison checks fail instead of hanging.
    return nullptr;
  }
};

TEST(InstallerStart, StartsTheCheckedInstallerWithItsArgumentsInASessionOfItsOwnAndNoExtraDescriptors) {
  StartFixture f;
  f.place_installer();
  // A descriptor this process holds without close-on-exec must not reach the installer.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  // Any number from 3 upward sits above standard input, output and error, so it must be missing
  // from the record's descriptor list.
  ASSERT_GE(inheritable, 3);
  // The folder contains a space, which must survive as one /DIR= argument, and 4242 becomes
  // /PID=4242.
  const auto started = start_launcher_installer_task(f.updates_dir, f.manifest, "/opt/Tarnwick Launcher/bin", 4242);
  ::close(inheritable);
  ASSERT_TRUE(started) << started.error();

  const auto record = f.wait_for_record();
  ASSERT_TRUE(record.is_object());
  // The first argument is the installer's full path, followed by the fixed flags, then /DIR and
  // /PID in that order.
  EXPECT_EQ(record["argv"], nlohmann::json::array({f.installer_path().string(), "/UPDATE", "/P", "/R",
                                                   "/DIR=/opt/Tarnwick Launcher/bin", "/PID=4242"}));
  // Started by its path, under its own name (cut to 15 bytes, as the kernel keeps it).
  EXPECT_EQ(record["exe"], fs::canonical(f.installer_path()).string());
  // The kernel's process name holds 15 bytes plus a terminator, so only the first 15 bytes of the
  // file name can match.
  EXPECT_EQ(record["name"], f.installer_path().filename().string().substr(0, 15));
  // The parent is this test process itself, so the installer was not started through an
  // intermediate process.
  EXPECT_EQ(record["ppid"], getpid());
  // A process whose session id equals its own pid leads a session of its own.
  EXPECT_EQ(record["sid"], record["pid"]);
  // Only descriptors 0, 1 and 2 may appear in the record.
  for (const auto& fd : record["descriptors"]) EXPECT_LT(fd.get<int>(), 3) << record.dump();
}

TEST(InstallerStart, WithoutTheLaunchersFolderTheDirArgumentIsLeftOut) {
  StartFixture f;
  f.place_installer();
  // An empty launcher folder drops the /DIR= argument entirely, and the other arguments keep their
  // order.
  ASSERT_TRUE(start_launcher_installer_task(f.updates_dir, f.manifest, "", 7));
  EXPECT_EQ(f.wait_for_record()["argv"],
            nlohmann::json::array({f.installer_path().string(), "/UPDATE", "/P", "/R", "/PID=7"}));
}

TEST(InstallerStart, NothingStartsWithoutAProvenInstaller) {
  struct Case {
    const char* name;
    std::function<void(StartFixture&)> plant;
    std::string_view message;
  };
  // Each case plants one wrong state in the updates folder and names the message the start must
  // return.
  const Case cases[] = {
      {"never downloaded", [](StartFixture&) {}, kInstallerMissing},
      {"a link to a good copy",
       [](StartFixture& f) {
         test_support::write_file(f.dir.path() / "copy.exe", f.installer);
         fs::create_directories(f.updates_dir);
         // A symbolic link under the installer's name that points at identical bytes is still
         // refused as missing.
         fs::create_symlink(f.dir.path() / "copy.exe", f.installer_path());
       },
       kInstallerMissing},
      {"changed bytes",
       [](StartFixture& f) {
         f.place_installer();
         std::string bytes = f.installer;
         // Flipping one bit in the middle keeps the size but changes the SHA-256, so only the hash
         // check can catch it.
         bytes[bytes.size() / 2] ^= 1;
         test_support::write_file(f.installer_path(), bytes);
       },
       kInstallerHashMismatch},
      {"a folder", [](StartFixture& f) { fs::create_directories(f.installer_path()); }, kInstallerUnreadable},
  };
  for (const auto& c : cases) {
    StartFixture f;
    c.plant(f);
    // Each refusal must carry exactly the expected message.
    EXPECT_EQ(start_launcher_installer_task(f.updates_dir, f.manifest, "/opt/x", 1),
              std::unexpected(std::string(c.message)))
        << c.name;
    // No record file means the installer never ran.
    EXPECT_FALSE(fs::exists(f.record)) << c.name;
  }
  StartFixture f;
  f.place_installer();
  // Editing the outer notes only makes the manifest disagree with its signed copy, so the start
  // returns the manifest check's mismatch message.
  f.manifest.fields.notes += " ";
  EXPECT_EQ(start_launcher_installer_task(f.updates_dir, f.manifest, "/opt/x", 1),
            std::unexpected(std::string(kPayloadMismatch)));
}

TEST(InstallerStart, AnotherFileThatTakesTheInstallersNameAfterItsCheckNeverStarts) {
  StartFixture f;
  f.place_installer();
  const auto gate = f.dir.path() / "gate";
  // The test relies on the start pausing after its check until the gate file exists, and on it
  // creating gate.reached when it gets there.
  const test_support::ScopedEnv hold("LAUNCHER_TEST_HOLD_AT", "installer-start-checked=" + gate.string());
  // Run on another thread, because it blocks at the gate while the test swaps the file.
  auto started = std::async(std::launch::async,
                            [&] { return start_launcher_installer_task(f.updates_dir, f.manifest, "/opt/x", 1); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(gate.string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(fs::exists(gate.string() + ".reached"));
  // A copy of the very installer, executable: only a different file, not different bytes.
  const auto copy = f.dir.path() / "copy.exe";
  test_support::write_file(copy, f.installer);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::replace);
  // The rename puts a different file with the same bytes and mode in place between the check and
  // the start.
  fs::rename(copy, f.installer_path());
  // Creating the gate file lets the held start go on.
  test_support::write_file(gate, "");
  // The swapped file must be refused even though its contents would pass the hash check.
  EXPECT_EQ(started.get(), std::unexpected(std::string(kInstallerNotStarted)));
  EXPECT_FALSE(fs::exists(f.record));
}

TEST(InstallerStart, TheExitFollowsAfterTheDelay) {
  // Atomics, because the callback runs on a thread other than the one that reads these values.
  std::atomic<bool> exited = false;
  const auto started = std::chrono::steady_clock::now();
  std::atomic<std::int64_t> elapsed_ms = 0;
  exit_after_installer_start(kExitAfterInstallerStart, [&] {
    elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    exited = true;
    exited.notify_all();
  });
  // The caller goes on at once.
  EXPECT_FALSE(exited);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!exited && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(exited);
  // At least 600 milliseconds must pass between the call and the callback.
  EXPECT_GE(elapsed_ms, 600);
}

}  // namespace
}  // namespace launcher::update
