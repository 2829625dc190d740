/*
 * Integration tests build an installer from an InstallerPayload, run the installer and its
 * uninstaller as child programs with LAUNCHER_REGISTRY_ROOT pointing at a registry kept under the
 * temporary folder, and check the installed files, the registry values and the transcript. The
 * fixture's constructor fills in a default payload; tests change payload fields before calling
 * build(). Each program run appends one JSON line with its role and argv to the transcript, which
 * tests read back to count and compare runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tests/support/bind_mount.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/odd_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tools/inno-standin/installer_payload.hpp"

namespace inno_standin {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test_support::read_file;

constexpr auto kCu = platform::RegistryHive::current_user;
constexpr auto k64 = platform::RegistryView::bits64;
// The uninstall key for app id {Demo-1} with the _is1 suffix; it must match payload.app_id.
const std::string kKey = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\{Demo-1}_is1)";

class InnoStandinTest : public ::testing::Test {
 protected:
  InnoStandinTest() {
    payload.app_id = "{Demo-1}";
    payload.version = "1.4.0";
    // An executable script and a binary file in a subfolder, with their modes, so both content and
    // permission bits can be checked.
    payload.files = {{"Demo.exe", "#!/bin/sh\nexit 0\n", 0755}, {"data/level1.bin", std::string("\0\1\2", 3), 0644}};
    payload.transcript = dir.path() / "transcript.jsonl";
  }

  fs::path build(const std::string& name = "demo-setup.exe") {
    const fs::path file = dir.path() / name;
    auto built = build_installer(payload, file);
    // EXPECT rather than ASSERT, so the caller still gets the path and the failure is logged.
    EXPECT_TRUE(built) << built.error().message;
    return file;
  }
  // The exit code, or -1 when the program has not ended within `limit`.
  int run(const std::vector<std::string>& argv, std::chrono::seconds limit = 60s) {
    // The registry root is the only extra environment; a non-zero code prints the child's stderr
    // for diagnosis.
    test_support::ChildProcess child(argv, {"LAUNCHER_REGISTRY_ROOT=" + registry_root.string()});
    const int code = child.wait(limit).value_or(-1);
    if (code != 0) std::cerr << argv[0] << " exited with " << code << ": " << child.stderr_text() << "\n";
    return code;
  }
  std::vector<std::string> install_args(const fs::path& installer) {
    // Silent-install switches plus /DIR for the target folder.
    return {installer.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR=" + app.string()};
  }
  // Absence shows up as "<no key>" or "<no value>" so it compares as text; values are decoded from
  // UTF-16LE with their terminating NUL, which is why expected strings end in '\0'.
  std::string value_text(std::string_view name) {
    auto key = registry.open_key(kCu, k64, kKey);
    if (!key) return "<no key>";
    auto value = key->value(name);
    if (!value) return "<no value>";
    return platform::utf16le_to_utf8(value->data);
  }
  std::vector<nlohmann::json> transcript() {
    std::vector<nlohmann::json> lines;
    std::istringstream in(read_file(payload.transcript));
    // Each line is parsed on its own; a malformed line throws and fails the test.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  test_support::TempDir dir;
  fs::path registry_root = dir.path() / "registry";
  // Same root as given to the children, so the test reads what they wrote.
  platform::Registry registry{{registry_root / "user", registry_root / "machine"}};
  fs::path app = dir.path() / "Apps/demo";
  InstallerPayload payload;
};

TEST_F(InnoStandinTest, InstallsRegistersAndUninstallsExactlyItsFiles) {
  const auto installer = build();
  fs::create_directories(app);
  // A file the installer did not put there, which must survive the uninstall.
  test_support::write_file(app / "user-notes.txt", "mine");
  ASSERT_EQ(run(install_args(installer)), 0);

  EXPECT_EQ(read_file(app / "data/level1.bin"), std::string("\0\1\2", 3));
  struct stat info;
  ASSERT_EQ(::stat((app / "Demo.exe").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(app / "unins000.exe"));
  EXPECT_TRUE(fs::exists(app / "unins000.dat"));
  // By default InstallLocation ends with a slash; location_trailing_slash = false drops it.
  EXPECT_EQ(value_text("InstallLocation"), app.string() + "/" + std::string(1, '\0'));
  EXPECT_EQ(value_text("DisplayVersion"), std::string("1.4.0\0", 6));
  EXPECT_EQ(value_text("QuietUninstallString"), "\"" + (app / "unins000.exe").string() + "\" /SILENT" + std::string(1, '\0'));
  EXPECT_EQ(value_text("UninstallString"), "\"" + (app / "unins000.exe").string() + "\"" + std::string(1, '\0'));

  ASSERT_EQ(run({(app / "unins000.exe").string(), "/VERYSILENT", "/NORESTART"}), 0);
  EXPECT_EQ(value_text("DisplayVersion"), "<no key>");
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(app)) left.push_back(fs::relative(entry.path(), app).string());
  // Only the user's file remains: the installed files and the data folder are gone.
  EXPECT_EQ(left, std::vector<std::string>{"user-notes.txt"});  // what it did not install stays

  const auto lines = transcript();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["role"], "installer");
  EXPECT_EQ(lines[0]["argv"], nlohmann::json(install_args(installer)));
  EXPECT_EQ(lines[1]["role"], "uninstaller");
  EXPECT_EQ(lines[1]["argv"], nlohmann::json({(app / "unins000.exe").string(), "/VERYSILENT", "/NORESTART"}));
}

// A user moved data/ elsewhere and linked it back, or shares it between installations by a bind mount: the
// uninstall removes what it installed on this side and nothing behind either.
TEST_F(InnoStandinTest, UninstallRemovesNothingBehindALinkOrAMount) {
  // The link case always runs; without a private mount namespace the mount case is skipped and the
  // skip reported at the end.
  const bool can_mount = test_support::private_mount_namespace();
  const auto installer = build();
  for (const bool mount : {false, true}) {
    SCOPED_TRACE(mount ? "a bind mount" : "a link");
    if (mount && !can_mount) continue;
    ASSERT_EQ(run(install_args(installer)), 0);
    const fs::path shared = dir.path() / (mount ? "shared" : "moved");
    // data/ is moved out and a user file is added on the far side.
    fs::rename(app / "data", shared);
    test_support::write_file(shared / "notes.txt", "the user's");
    std::optional<test_support::BindMount> bound;
    if (mount) {
      fs::create_directory(app / "data");
      bound.emplace(shared, app / "data");
      ASSERT_TRUE(bound->bound());
    } else {
      fs::create_directory_symlink(shared, app / "data");
    }
    ASSERT_EQ(run({(app / "unins000.exe").string(), "/VERYSILENT", "/NORESTART"}), 0);
    // level1.bin, installed into data/, survives because it now lies behind the link or mount.
    EXPECT_EQ(read_file(shared / "level1.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(read_file(shared / "notes.txt"), "the user's");
    EXPECT_FALSE(fs::exists(app / "Demo.exe"));
    EXPECT_FALSE(fs::exists(app / "unins000.exe"));
    // The mount object is released before app is removed.
    bound.reset();
    fs::remove_all(app);
  }
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the case of a bind mount";
}

// Whatever stands at its files' names, neither program blocks: the installer replaces them by rename, never
// opening what is there (a folder fails the rename), and the uninstaller refuses a log that is no regular
// file at once, removing nothing.
TEST_F(InnoStandinTest, OddEntriesAtItsFilesNeverHoldEitherProgram) {
  using test_support::OddEntry;
  const auto installer = build();
  // For a folder the install fails with 6; the entries are removed and the install repeated, so
  // each kind reaches the uninstall step.
  for (const OddEntry kind : {OddEntry::fifo, OddEntry::socket, OddEntry::folder, OddEntry::link_to_zero}) {
    SCOPED_TRACE(test_support::odd_entry_name(kind));
    fs::remove_all(app);
    fs::create_directories(app);
    const std::vector<fs::path> names = {app / "unins000.exe", app / "unins000.dat"};
    for (const auto& name : names) test_support::place_odd_entry(name, kind);
    const bool folder = kind == OddEntry::folder;
    // The 20 s limit turns a blocked installer into -1.
    EXPECT_EQ(run(install_args(installer), 20s), folder ? 6 : 0);
    if (folder) {
      for (const auto& name : names) fs::remove_all(name);
      ASSERT_EQ(run(install_args(installer)), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(app / "unins000.exe")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(app / "unins000.dat")));

    // After a good install the log is replaced by the odd entry; the uninstaller must exit 7 and
    // leave the files and the registry key.
    test_support::place_odd_entry(app / "unins000.dat", kind);
    EXPECT_EQ(run({(app / "unins000.exe").string(), "/VERYSILENT", "/NORESTART"}, 20s), 7);
    EXPECT_TRUE(test_support::odd_entry_still_there(app / "unins000.dat", kind));
    EXPECT_TRUE(fs::exists(app / "Demo.exe"));
    EXPECT_NE(value_text("DisplayVersion"), "<no key>");
  }
}

TEST_F(InnoStandinTest, SwitchesAreCaseInsensitiveAndSilenceIsRequired) {
  const auto installer = build();
  // Without a silent switch the code is 3, without a folder 4; lower-case and mixed-case switches
  // are accepted.
  EXPECT_EQ(run({installer.string(), "/dir=" + app.string()}), 3);  // not silent
  EXPECT_FALSE(fs::exists(app));
  EXPECT_EQ(run({installer.string(), "/silent"}), 4);  // no folder
  ASSERT_EQ(run({installer.string(), "/verysilent", "/Dir=" + app.string()}), 0);
  EXPECT_TRUE(fs::exists(app / "Demo.exe"));
  // Three runs, the two refused ones included, leave three transcript lines.
  EXPECT_EQ(transcript().size(), 3u);
}

TEST_F(InnoStandinTest, BehaviourSwitchesMisbehaveOnRequest) {
  const fs::path elsewhere = dir.path() / "Elsewhere";
  // Each field asks for a misbehaviour: files go elsewhere, no trailing slash, an empty
  // QuietUninstallString, a DWORD version, no UninstallString, and an uninstall that keeps the key
  // and Demo.exe.
  payload.install_elsewhere = elsewhere;
  payload.location_trailing_slash = false;
  payload.value_overrides = {ValueOverride::text("QuietUninstallString", ""),
                             ValueOverride::raw("DisplayVersion", platform::kRegDword, platform::registry_dword_bytes(1)),
                             ValueOverride::absent("UninstallString")};
  payload.uninstall_leaves_key = true;
  payload.uninstall_leaves = {"Demo.exe"};
  ASSERT_EQ(run(install_args(build())), 0);
  EXPECT_FALSE(fs::exists(app / "Demo.exe"));
  EXPECT_TRUE(fs::exists(elsewhere / "Demo.exe"));
  EXPECT_EQ(value_text("InstallLocation"), elsewhere.string() + std::string(1, '\0'));
  // An empty text override is stored as the terminator alone.
  EXPECT_EQ(value_text("QuietUninstallString"), std::string(1, '\0'));
  EXPECT_EQ(value_text("UninstallString"), "<no value>");
  EXPECT_EQ(registry.open_key(kCu, k64, kKey)->value("DisplayVersion")->type, platform::kRegDword);

  ASSERT_EQ(run({(elsewhere / "unins000.exe").string(), "/VERYSILENT"}), 0);
  EXPECT_TRUE(fs::exists(elsewhere / "Demo.exe"));
  // The uninstall removes data/ but leaves Demo.exe and the key, as requested.
  EXPECT_FALSE(fs::exists(elsewhere / "data"));
  EXPECT_NE(value_text("InstallLocation"), "<no key>");
}

TEST_F(InnoStandinTest, ExitCodesStopBeforeAnyChange) {
  // A failing installer exits with its code before writing files or the key.
  payload.exit_code = 2;
  EXPECT_EQ(run(install_args(build("failing.exe"))), 2);
  EXPECT_FALSE(fs::exists(app / "Demo.exe"));
  EXPECT_EQ(value_text("DisplayVersion"), "<no key>");

  payload.exit_code = 0;
  payload.uninstall_exit_code = 5;
  payload.uninstaller_name = "unins001.exe";
  // The hive, view and uninstaller name are changed, so the key must appear in the local-machine
  // 32-bit view and the files be named unins001.
  payload.hive = platform::RegistryHive::local_machine;
  payload.view = platform::RegistryView::bits32;
  ASSERT_EQ(run(install_args(build())), 0);
  EXPECT_TRUE(registry.open_key(platform::RegistryHive::local_machine, platform::RegistryView::bits32, kKey));
  // The uninstaller's failure code leaves the files and its log in place.
  EXPECT_EQ(run({(app / "unins001.exe").string(), "/VERYSILENT", "/NORESTART"}), 5);
  EXPECT_TRUE(fs::exists(app / "Demo.exe"));
  EXPECT_TRUE(fs::exists(app / "unins001.dat"));
}

TEST_F(InnoStandinTest, GateHoldsTheInstallerWhileATestActs) {
  // The installer writes its transcript line, then waits until this file exists before changing
  // anything.
  payload.gate = dir.path() / "open-gate";
  const auto installer = build();
  test_support::ChildProcess child(install_args(installer), {"LAUNCHER_REGISTRY_ROOT=" + registry_root.string()});
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (transcript().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(transcript().size(), 1u);
  EXPECT_TRUE(child.running());
  EXPECT_FALSE(fs::exists(app / "Demo.exe"));
  // Creating the gate file lets the installer go on and finish.
  test_support::write_file(payload.gate, "");
  EXPECT_EQ(child.wait(60s), 0);
  EXPECT_TRUE(fs::exists(app / "Demo.exe"));
}

TEST(InstallerPayload, RoundTripsThroughAnInstallerFile) {
  test_support::TempDir dir;
  InstallerPayload payload;
  payload.app_id = "x";
  payload.files = {{"a/b", std::string("\xff\0", 2), 0600}};
  payload.value_overrides = {ValueOverride::raw("v", 0x42, {std::byte{0xd8}})};
  payload.uninstall_leaves = {"a/b"};
  ASSERT_TRUE(build_installer(payload, dir.path() / "setup.exe"));
  auto attached = read_attached_payload(dir.path() / "setup.exe");
  ASSERT_TRUE(attached) << attached.error().message;
  // program_size equal to the bare program's size shows the payload is attached after the program;
  // the bare program itself yields no payload.
  EXPECT_EQ(attached->program_size, fs::file_size(standin_program()));
  EXPECT_EQ(payload_to_json(attached->payload), payload_to_json(payload));
  EXPECT_FALSE(read_attached_payload(standin_program()));

  payload.version = "2.0";
  // files_json lists each file's path, size and SHA-256 of its content under schema version 1.
  EXPECT_EQ(nlohmann::json::parse(files_json(payload)),
            nlohmann::json::parse(R"({"schemaVersion":1,"applicationVersion":"2.0","files":[{"relativePath":"a/b","size":2,)"
                                  R"("sha256":"ea5dbf9596d187e9500f23e9a680109475341cf4e81f7e043f7d97152c10772f"}]})"));
}

}  // namespace
}  // namespace inno_standin
