// uninstall_installed_game against real stand-in uninstallers: the exact uninstaller run, the record
// deleted only once the application is proven gone or, where no uninstaller can run, once the launcher has
// removed what the record names; nothing deleted through a link; the work area removed only when its
// marker names the game.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/sha256.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/work_area.hpp"
#include "tests/support/bind_mount.hpp"
#include "tests/support/reaped_children.hpp"

namespace launcher::installation {
namespace {

using testing::InstallFixture;
using testing::job_of;
using testing::kGame;
using Json = nlohmann::json;

// Dumps the command error's JSON and parses it back as a plain Json, so it compares equal with the
// Json objects these tests build, whatever JSON type to_json returns.
Json error_json(const services::CommandError& error) { return Json::parse(error.to_json().dump()); }
// The error a local failure is expected to give: code LOCAL_OPERATION_FAILED with `message` as its
// exact text.
Json failed(std::string message) { return {{"code", "LOCAL_OPERATION_FAILED"}, {"message", std::move(message)}}; }

// Installs the fixture's payload (after `arrange` changed it) and clears the events of the install.
void install(InstallFixture& f) {
  // The returned task's id is what install_args needs to find the downloaded installer.
  const auto task = f.publish_and_download();
  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_TRUE(installed) << installed.error().message;
  // The install's own events are dropped, so each test counts only the installation-state events
  // of what it does next.
  f.events.clear();
}

std::filesystem::path work_area(InstallFixture& f) {
  // The work area is derived from the recorded install_location; the dereference relies on the
  // game being recorded, which holds right after install.
  return *patch_workspace_path(f.record().value().install_location, kGame);
}

// A registered QuietUninstallString with its own switches, a work area owned by the game and a
// rollback copy: one call must run the uninstaller with the launcher's two switches alone and
// leave nothing behind.
TEST(UninstallInstalledGame, RunsTheUninstallerSilentlyThenForgetsTheInstallationAndItsWorkArea) {
  InstallFixture f;
  // A registered command line with its own switches: they are not passed on.
  f.payload.value_overrides = {inno_standin::ValueOverride::text(
      "QuietUninstallString", "\"" + (f.install_folder() / "unins000.exe").string() + "\" /SILENT /LOG")};
  install(f);
  const auto area = work_area(f);
  // The marker names this game, which is what lets the uninstall remove the work area; a marker of
  // another game is refused in a later test.
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  // A rollback marker makes the view report rollback as available, proving the work area holds
  // something before the uninstall removes it.
  EXPECT_TRUE(build_installation_view(*f.record()).rollback_available);
  // Resolved through links because the run is recorded with the canonical path, and that is what
  // the argv comparison below checks.
  const auto uninstaller = std::filesystem::canonical(f.install_folder() / "unins000.exe");

  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_TRUE(removed) << removed.error().message;
  // On success the command answers JSON null, not an object.
  EXPECT_EQ(*removed, nullptr);
  const auto runs = f.started("uninstaller");
  ASSERT_EQ(runs.size(), 1u);
  // Exactly three arguments: the registered /SILENT and /LOG are dropped and only /VERYSILENT and
  // /NORESTART follow the program.
  EXPECT_EQ(runs[0], (std::vector<std::string>{uninstaller.string(), "/VERYSILENT", "/NORESTART"}));
  EXPECT_FALSE(f.record());
  EXPECT_FALSE(std::filesystem::exists(f.install_folder()));
  EXPECT_FALSE(std::filesystem::exists(area));
  // The read succeeds but finds nothing: the outer expected holds an empty result, which differs
  // from a read error.
  auto registration = read_inno_uninstall_entry(*f.registry, testing::kAppId);
  ASSERT_TRUE(registration);
  EXPECT_FALSE(*registration);
  const auto events = f.installation_events();
  // A single event, with installation null, sent once the record is gone.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"gameId":"game-1","installation":null})");
  // The busy mark held for the uninstall is released when it ends.
  EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
}

// Each case stops the uninstall at a different check; in every case the record, and with it a
// retry, must survive, and no event may be sent.
TEST(UninstallInstalledGame, KeepsTheRecordUntilTheApplicationIsProvenGone) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> arrange;  // before the install
    std::function<void(InstallFixture&)> after_install;
    std::string message;
    bool uninstaller_runs;
    bool permission_bits_apply = false;  // during the uninstall, as for a launcher that is not root
    std::string at = {};                 // the path in the install folder the message names after "："
  };
  // An arrange step that changes nothing, for cases that need only one of the two hooks.
  const auto nothing = [](InstallFixture&) {};
  const std::vector<Case> cases = {
      {"exit code 5", [](InstallFixture& f) { f.payload.uninstall_exit_code = 5; }, nothing, "Inno 卸载器退出码：5",
       true},
      {"the registration stays", [](InstallFixture& f) { f.payload.uninstall_leaves_key = true; }, nothing,
       "卸载结束后仍检测到应用", true},
      {"the entry program stays",
       [](InstallFixture& f) { f.payload.uninstall_leaves = {std::string(testing::kEntry)}; }, nothing,
       "卸载结束后仍检测到应用", true},
      {"the registration names another folder", nothing,
       [](InstallFixture& f) {
         // Rewrites InstallLocation in the registration's key after the install, so the registered
         // folder no longer matches the recorded one and the call is refused before the
         // uninstaller runs.
         auto key = f.registry->open_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                         std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1",
                                         true);
         ASSERT_TRUE(key);
         ASSERT_TRUE(key->set_value("InstallLocation", platform::kRegSz,
                                    platform::registry_string_bytes((f.target() / "GAME-1").string())));
       },
       "安装目录与 Inno 登记不一致", false},
      // Neither its uninstaller nor its files can be reached: nothing says the application is gone.
      {"its folder cannot be read", nothing,
       [](InstallFixture& f) { std::filesystem::permissions(f.install_folder(), std::filesystem::perms::none); },
       InstallationError::os(std::make_error_code(std::errc::permission_denied)).text(), false, true, "unins000.exe"},
      // With no uninstaller to run, the launcher's own removal fails on a file it may not delete.
      {"its uninstaller removed, a folder of its files read-only", nothing,
       [](InstallFixture& f) {
         // With the uninstaller gone the launcher's own removal runs, and it fails on bin/game
         // because that folder lacks the write bit an unlink needs.
         std::filesystem::remove(f.install_folder() / "unins000.exe");
         std::filesystem::permissions(f.install_folder() / "bin",
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       InstallationError::os(std::make_error_code(std::errc::permission_denied)).text(), false, true, "bin/game"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, so no case leaks files, records or registry keys into the
    // next.
    InstallFixture f;
    c.arrange(f);
    install(f);
    c.after_install(f);
    // The lambda scopes the PermissionBitsApply object to the call alone, so it is gone before the
    // folder's mode is restored below.
    auto removed = [&] {
      std::optional<testing::PermissionBitsApply> bits;
      // Only the two permission cases enable it; the others run as the fixture normally does.
      if (c.permission_bits_apply) bits.emplace();
      return uninstall_installed_game(f.context(), kGame);
    }();
    std::error_code ignored;
    // Gives the folder its owner permissions back whatever the case did, ignoring the error where
    // that fails, so the checks below and the fixture's cleanup can read and remove it.
    std::filesystem::permissions(f.install_folder(), std::filesystem::perms::owner_all, ignored);
    ASSERT_FALSE(removed);
    EXPECT_EQ(error_json(removed.error()),
              failed(c.at.empty() ? c.message : c.message + "：" + (f.install_folder() / c.at).string()));
    EXPECT_TRUE(f.record());
    // Only the exit-code and still-installed cases get as far as starting the uninstaller; the
    // others are refused before it.
    EXPECT_EQ(f.started("uninstaller").size(), c.uninstaller_runs ? 1u : 0u);
    EXPECT_TRUE(f.installation_events().empty());
  }
}

// The files below `folder` with their contents, links as their targets.
std::map<std::string, std::string> tree_of(const std::filesystem::path& folder) {
  // Keyed by the path relative to `folder`, so trees taken before and after an operation compare
  // directly.
  std::map<std::string, std::string> tree;
  // The iterator does not follow directory links by default, so a linked folder shows up as one
  // link entry and its contents are never read.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const auto name = entry.path().lexically_relative(folder).string();
    // A link is recorded by its target text, tested before is_regular_file because that test
    // follows the link.
    if (entry.is_symlink()) tree[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) tree[name] = test_support::read_file(entry.path());
    else tree[name] = "/";
  }
  return tree;
}

// The registration's key, where the stand-in writes it.
const std::string kRegistrationKey = std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1";

// A registration that cannot be read may name the uninstaller that must run: nothing is removed, run or
// forgotten until it can be read, and then the uninstaller runs.
TEST(UninstallInstalledGame, ARegistrationThatCannotBeReadKeepsEverythingUntilItCanBe) {
  using platform::RegistryHive, platform::RegistryView;
  // An installed game whose registration becomes unreadable after the install.
  InstallFixture f;
  install(f);
  // Every file and its content before the refused call, to prove afterwards that nothing was
  // removed.
  const auto before = tree_of(f.install_folder());
  // Denies reads of the registration's key in the 64-bit current-user view, so reading it fails
  // with EACCES instead of reporting it absent.
  ASSERT_TRUE(f.registry->set_key_denied(RegistryHive::current_user, RegistryView::bits64, kRegistrationKey, true));

  auto refused = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(refused);
  // The error is EACCES's text, a full-width colon and the key's full name with its hive.
  EXPECT_EQ(error_json(refused.error()),
            failed(InstallationError::os_errno(EACCES).text() + "：HKEY_CURRENT_USER\\" + kRegistrationKey));
  EXPECT_TRUE(f.record());
  // Same tree: an unreadable registration is not taken for an application gone, so the launcher's
  // own removal does not run either.
  EXPECT_EQ(tree_of(f.install_folder()), before);
  EXPECT_TRUE(f.started("uninstaller").empty());
  EXPECT_TRUE(f.installation_events().empty());
  // The refusal releases the busy mark; the retry below depends on that.
  EXPECT_FALSE(f.running_games->busy(std::string(kGame)));

  // Once reads are allowed again, the same call runs the uninstaller and forgets the installation.
  ASSERT_TRUE(f.registry->set_key_denied(RegistryHive::current_user, RegistryView::bits64, kRegistrationKey, false));
  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(f.started("uninstaller").size(), 1u);
  EXPECT_FALSE(f.record());
  EXPECT_FALSE(std::filesystem::exists(f.install_folder()));
}

TEST(UninstallInstalledGame, AnUninstallerThatCannotBeWaitedForIsAnOsErrorAndTheRecordStays) {
  InstallFixture f;
  install(f);
  auto removed = [&] {
    // While `reaped` lives, the uninstaller's exit cannot be collected: waiting fails with
    // no_child_process, reported with the uninstaller's path.
    const test_support::ChildrenReapedBySystem reaped;
    return uninstall_installed_game(f.context(), kGame);
  }();
  ASSERT_FALSE(removed);
  EXPECT_EQ(error_json(removed.error()),
            failed(InstallationError::os(std::make_error_code(std::errc::no_child_process)).text() + "：" +
                   (f.install_folder() / "unins000.exe").string()));
  // Without the uninstaller's exit code nothing shows the application gone, so the record stays
  // and no event is sent.
  EXPECT_TRUE(f.record());
  EXPECT_TRUE(f.installation_events().empty());
}

TEST(UninstallInstalledGame, RefusesWithoutARecordARunningGameAndABadId) {
  InstallFixture f;
  // With no record the call fails with the text for no valid installation.
  auto none = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(none);
  EXPECT_EQ(error_json(none.error()), failed("未找到对应 Inno AppId 的有效安装"));

  // Marking the game as running is enough for a refusal with kRunningCannotUninstall's text,
  // checked before the game's missing record.
  f.running_games->insert(std::string(kGame));
  auto running = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(running);
  EXPECT_EQ(error_json(running.error()), failed("应用运行中，不能卸载。"));

  // A 129-character id is refused with the INVALID_ID code, not LOCAL_OPERATION_FAILED.
  auto invalid = uninstall_installed_game(f.context(), std::string(129, 'a'));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(error_json(invalid.error()), Json({{"code", "INVALID_ID"}, {"message", "资源标识 无效。"}}));
}

// A work area the uninstall cannot remove: the application is gone and forgotten all the same, the answer
// says what holds the work area, and a reinstall goes on once the user has removed it.
TEST(UninstallInstalledGame, AWorkAreaItCannotRemoveFailsTheCallAfterTheRecordIsGone) {
  struct Case {
    const char* name;
    std::function<std::string(InstallFixture&, const std::filesystem::path& area)> arrange;  // what is refused
    // Whether a reinstall is also refused until the user removes what blocks the work area.
    bool reinstall_refused;
  };
  const std::vector<Case> cases = {
      {"the work area of another game",
       [](InstallFixture&, const std::filesystem::path& area) {
         // A marker naming another game: the work area is left and reported with
         // kWorkAreaOwnerMismatch, yet it does not block a reinstall.
         test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-2"));
         return std::string(kWorkAreaOwnerMismatch);
       },
       false},
      {"the kept version's data/ moved elsewhere and linked back",
       [](InstallFixture& f, const std::filesystem::path& area) {
         test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
         test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
         test_support::write_file(f.home.home() / "elsewhere/level.bin", "kept");
         // A directory link inside the rollback copy: nothing is removed through it, and its path
         // is named after kManagedReparsePoint and a full-width colon.
         std::filesystem::create_directory_symlink(f.home.home() / "elsewhere", area / "rollback/data");
         return std::string(kManagedReparsePoint) + "：" + (area / "rollback/data").string();
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    install(f);
    const auto area = work_area(f);
    const std::string refusal = c.arrange(f, area);

    auto removed = uninstall_installed_game(f.context(), kGame);
    ASSERT_FALSE(removed);
    // kWorkAreaCleanupFailed already ends with a full-width colon, so the refusal text follows it
    // directly.
    EXPECT_EQ(error_json(removed.error()), failed(std::string(kWorkAreaCleanupFailed) + refusal));
    // The record is gone although the call failed, since the application itself was removed.
    EXPECT_FALSE(f.record());
    // The marker remains, so the work area was not removed at all.
    EXPECT_TRUE(std::filesystem::exists(area / ".launcher-workspace"));
    const auto events = f.installation_events();
    ASSERT_EQ(events.size(), 1u) << "the pages learn that the installation is gone";
    EXPECT_EQ(events[0]["installation"], nullptr);

    // A reinstall of the same release shows whether what blocks the work area also blocks an
    // install.
    const auto task = f.publish_and_download();
    auto reinstalled = install_downloaded_package(f.context(), f.install_args(task.task_id));
    if (c.reinstall_refused) {
      ASSERT_FALSE(reinstalled);
      EXPECT_EQ(error_json(reinstalled.error()), failed(refusal));
      // Removing the link itself, not its target, is what lets the reinstall go on.
      std::filesystem::remove(area / "rollback/data");
      reinstalled = install_downloaded_package(f.context(), f.install_args(task.task_id));
      // The file behind the link survives both the uninstall and the reinstall.
      EXPECT_EQ(test_support::read_file(f.home.home() / "elsewhere/level.bin"), "kept");
    }
    ASSERT_TRUE(reinstalled) << reinstalled.error().message;
    EXPECT_TRUE(f.record());
  }
}

// What the uninstaller does: the registration and the files go.
void remove_application(InstallFixture& f) {
  // Deletes the registration's key and the whole install folder, the two things installation_gone
  // looks for.
  ASSERT_TRUE(f.registry->delete_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                     std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1"));
  std::filesystem::remove_all(f.install_folder());
}

TEST(UninstallInstalledGame, FinishesWhenTheApplicationIsGoneAlready) {
  InstallFixture f;
  install(f);
  const auto area = work_area(f);
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  remove_application(f);  // an uninstall that ended before it forgot the installation, or a removal by hand

  // With the application gone no uninstaller starts, yet the work area and the record still go and
  // one event is sent.
  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, nullptr);
  EXPECT_TRUE(f.started("uninstaller").empty());
  EXPECT_FALSE(f.record());
  EXPECT_FALSE(std::filesystem::exists(area));
  const auto events = f.installation_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["installation"], nullptr);
}

// A Unix socket bound at `path`, left there once its descriptor is closed.
void bind_socket(const std::filesystem::path& path) {
  // Zero-initialised, so the path copied below stays NUL-terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less than sun_path's size leaves room for that terminator; a longer path fails the
  // test here instead of binding a cut name.
  ASSERT_LT(path.native().size(), sizeof(address.sun_path));
  std::copy(path.native().begin(), path.native().end(), address.sun_path);
  // On failure ASSERT_GE returns from this helper, so no invalid descriptor reaches bind.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Binding creates the socket file at `path`; closing the descriptor does not remove it.
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
}

// Each case leaves no runnable uninstaller or the application partly gone; the launcher then
// removes the recorded files itself and forgets the installation.
TEST(UninstallInstalledGame, RemovesWhatTheRecordNamesItselfWhenNoUninstallerCanRun) {
  using Change = std::function<void(InstallFixture&)>;
  struct Case {
    const char* name;
    Change change;
    std::set<std::string> left;  // in the install folder afterwards: what the record does not name
    std::string_view refusal = {};  // of a reinstall, naming what is left at the uninstaller's name
  };
  // The uninstaller's path, where most cases put something other than a runnable program.
  const auto uninstaller = [](InstallFixture& f) { return f.install_folder() / "unins000.exe"; };
  // The uninstaller and its data file, which the record does not name, so the launcher's own
  // removal leaves them.
  const std::set<std::string> support = {"unins000.dat", "unins000.exe"};
  const std::vector<Case> cases = {
      {"its folder removed", [](InstallFixture& f) { std::filesystem::remove_all(f.install_folder()); }, {}},
      {"its entry program removed",
       [](InstallFixture& f) { std::filesystem::remove(f.install_folder() / testing::kEntry); }, support},
      {"its uninstaller removed",
       [&](InstallFixture& f) { std::filesystem::remove(uninstaller(f)); },
       {"unins000.dat"}},
      {"its uninstaller emptied", [&](InstallFixture& f) { test_support::write_file(uninstaller(f), ""); }, support},
      {"its uninstaller not executable",
       [&](InstallFixture& f) {
         // Read and write for the owner but no execute bit, so the program cannot be started.
         std::filesystem::permissions(uninstaller(f), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
       },
       support},
      {"a folder at its uninstaller's name",
       [&](InstallFixture& f) {
         std::filesystem::remove(uninstaller(f));
         // An empty folder at the uninstaller's name; a reinstall is refused with
         // kUninstallerNotAFile until it is moved.
         std::filesystem::create_directory(uninstaller(f));
       },
       support, kUninstallerNotAFile},
      // Neither can start; a reinstall would block on the FIFO for good, or fail on the socket, naming nothing.
      {"a FIFO at its uninstaller's name",
       [&](InstallFixture& f) {
         std::filesystem::remove(uninstaller(f));
         // A named pipe of mode 0700; the case stops if mkfifo fails.
         ASSERT_EQ(::mkfifo(uninstaller(f).c_str(), 0700), 0);
       },
       support, kUninstallerNotAFile},
      {"a socket at its uninstaller's name",
       [&](InstallFixture& f) {
         std::filesystem::remove(uninstaller(f));
         // A socket file, left at the name by bind_socket after its descriptor closed.
         bind_socket(uninstaller(f));
       },
       support, kUninstallerNotAFile},
      {"a dangling link at its uninstaller's name",
       [&](InstallFixture& f) {
         std::filesystem::remove(uninstaller(f));
         // A link whose target does not exist; a reinstall reports it as kManagedReparsePoint
         // rather than as not a file.
         std::filesystem::create_symlink(f.home.home() / "gone.exe", uninstaller(f));
       },
       support, kManagedReparsePoint},
      {"its registration gone, its entry program still there",
       [](InstallFixture& f) {
         // Only the registration goes: that alone makes the uninstall finish without an
         // uninstaller, and the launcher removes the recorded entry program itself.
         ASSERT_TRUE(f.registry->delete_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                            std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1"));
       },
       support},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    install(f);
    const auto area = work_area(f);
    // Each case starts with a work area owned by this game and holding a rollback copy, which must
    // be gone afterwards.
    test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
    test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
    c.change(f);

    auto removed = uninstall_installed_game(f.context(), kGame);
    ASSERT_TRUE(removed) << removed.error().message;
    // No case may start an uninstaller, not even a file that merely sits at its name.
    EXPECT_TRUE(f.started("uninstaller").empty());
    EXPECT_FALSE(f.record());
    EXPECT_FALSE(std::filesystem::exists(area));
    std::set<std::string> left;
    std::error_code error;
    // With an error code the iteration yields nothing when the install folder itself is gone,
    // which the first case expects as an empty set.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.install_folder(), error)) {
      left.insert(entry.path().lexically_relative(f.install_folder()).string());
    }
    // Only what the record does not name may remain, e.g. unins000.dat alone where the uninstaller
    // had already been removed.
    EXPECT_EQ(left, c.left);
    const auto notes = operation_notes_folder(f.native.data_dir);
    // No operation note is left, since no uninstaller ran under one.
    EXPECT_TRUE(!std::filesystem::exists(notes) || std::filesystem::is_empty(notes));
    const auto events = f.installation_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["installation"], nullptr);
    if (c.refusal.empty()) continue;
    // Left where the installer writes its uninstaller, it would fail it with an exit code alone: the reinstall
    // names it, and goes on once the user has moved it away.
    const auto task = f.publish_and_download();
    auto refused = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_FALSE(refused);
    // The refusal names the leftover by kind and full path: e.g. kUninstallerNotAFile, a
    // full-width colon, then the uninstaller's path.
    EXPECT_EQ(error_json(refused.error()), failed(std::string(c.refusal) + "：" + uninstaller(f).string()));
    // std::filesystem::remove deletes a file, an empty folder, a FIFO, a socket or a link itself,
    // which covers each case with a refusal.
    std::filesystem::remove(uninstaller(f));
    // install asserts success and clears the events, so the reinstall going on is checked there.
    install(f);
    EXPECT_TRUE(f.record());
  }
}


// The user moved data/ to another disk and linked it back, or shares it between installations by a bind
// mount: neither the uninstaller nor the launcher's own removal (its uninstaller deleted) goes through it.
TEST(UninstallInstalledGame, DeletesNothingThroughALinkOrAMountInTheInstallFolderAndAReinstallNamesIt) {
  struct Case {
    const char* name;
    bool mount;             // else a link
    bool uninstaller_runs;  // else it is deleted first
  };
  // Checked once; the bind-mount cases are skipped in the loop where no private mount namespace
  // can be had, and the skip is reported after the link cases ran.
  const bool can_mount = test_support::private_mount_namespace();
  for (const auto& c : {Case{"a link", false, true}, Case{"a link, no uninstaller", false, false},
                        Case{"a bind mount", true, true}, Case{"a bind mount, no uninstaller", true, false}}) {
    SCOPED_TRACE(c.name);
    if (c.mount && !can_mount) continue;
    InstallFixture f;
    install(f);
    const auto elsewhere = f.home.home() / "other-disk";
    const auto data = f.install_folder() / "data";
    std::filesystem::create_directories(elsewhere);
    // Moves data/ out of the install folder, so the link or mount put back at its name is the only
    // way into it.
    std::filesystem::rename(data, elsewhere / "data");
    // A file of the user's that no record names, to show that nothing behind the link or mount is
    // touched.
    test_support::write_file(elsewhere / "data/notes.txt", "the user's");
    std::optional<test_support::BindMount> mount;
    if (c.mount) {
      std::filesystem::create_directory(data);
      // Binds the moved folder onto an empty data/ folder; the optional keeps the mount alive to
      // the end of the case.
      mount.emplace(elsewhere / "data", data);
      ASSERT_TRUE(mount->bound());
    } else {
      std::filesystem::create_directory_symlink(elsewhere / "data", data);
    }
    // Without the uninstaller the launcher's own removal runs instead, and must stop at the same
    // link or mount.
    if (!c.uninstaller_runs) std::filesystem::remove(f.install_folder() / "unins000.exe");
    // The outside tree, compared after the uninstall and again after the refused reinstall.
    const auto outside = tree_of(elsewhere);

    auto removed = uninstall_installed_game(f.context(), kGame);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(f.started("uninstaller").size(), c.uninstaller_runs ? 1u : 0u);
    EXPECT_FALSE(f.record());
    EXPECT_EQ(tree_of(elsewhere), outside);
    std::set<std::string> left;
    // A listing that does not recurse, so data/ counts as one entry and nothing behind it is read.
    for (const auto& entry : std::filesystem::directory_iterator(f.install_folder()))
      left.insert(entry.path().filename());
    const std::set<std::string> expected_left =
        c.uninstaller_runs ? std::set<std::string>{"data"} : std::set<std::string>{"data", "unins000.dat"};
    EXPECT_EQ(left, expected_left);
    ASSERT_EQ(f.installation_events().size(), 1u);

    const auto task = f.publish_and_download();
    auto reinstalled = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_FALSE(reinstalled);
    // The reinstall is refused naming data/ after kManagedReparsePoint and a full-width colon.
    EXPECT_EQ(error_json(reinstalled.error()), failed(std::string(kManagedReparsePoint) + "：" + data.string()));
    // The count holds the first install alone, so the refusal came before the installer ran again.
    EXPECT_EQ(f.started("installer").size(), 1u) << "the installer did not run again";
    EXPECT_EQ(tree_of(elsewhere), outside);
  }
  // Reports the skipped bind-mount cases once every case that could run has run.
  if (!can_mount) GTEST_SKIP() << "no private mount namespace here for the cases of a bind mount";
}

// A note of a program that is not running: what a launcher ended after its program ended leaves.
NotedProgram ended_program() { return program_to_start({"/nonexistent/program", "/VERYSILENT"}); }

TEST(OperationNotes, TheNextStartRecordsWhatAnInstallerOrUninstallerDidAfterTheLauncherEnded) {
  // A fixed clock of 1'800'000'000 seconds since the epoch; a record restored from a note takes it
  // as verified_at.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // True when no note failed and no noted program still runs.
  const auto nothing_left = [](const InterruptedOperations& found) { return found.failures.empty() && found.running.empty(); };
  {
    SCOPED_TRACE("uninstall");
    InstallFixture f;
    install(f);
    const auto notes = operation_notes_folder(f.native.data_dir);
    // An uninstall note of the game while its application is still installed.
    ASSERT_TRUE(note_uninstall(notes, kGame, ended_program()));
    // Whether the uninstaller removed the application, a registration that cannot be read does not tell.
    const auto deny = [&](bool denied) {
      ASSERT_TRUE(f.registry->set_key_denied(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                             kRegistrationKey, denied));
    };
    // With the registration unreadable the note cannot be settled: it is reported as one failure
    // for the game and kept.
    deny(true);
    auto kept = finish_interrupted_operations(notes, *f.store, *f.registry, now);
    ASSERT_EQ(kept.failures.size(), 1u);
    EXPECT_EQ(kept.failures[0].first, kGame);
    EXPECT_EQ(kept.failures[0].second.text(),
              InstallationError::os_errno(EACCES).text() + "：HKEY_CURRENT_USER\\" + kRegistrationKey);
    // The note stays for a later pass.
    EXPECT_FALSE(std::filesystem::is_empty(notes));
    deny(false);
    // With reads allowed the application is found still installed, so the note goes and the record
    // stays.
    EXPECT_TRUE(nothing_left(finish_interrupted_operations(notes, *f.store, *f.registry, now)));
    EXPECT_TRUE(f.record()) << "an application still there stays recorded";
    ASSERT_TRUE(note_uninstall(notes, kGame, ended_program()));
    // Now the application is removed, so a new note settles as a finished uninstall and the record
    // is deleted.
    remove_application(f);
    EXPECT_TRUE(nothing_left(finish_interrupted_operations(notes, *f.store, *f.registry, now)));
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(notes));
  }
  {
    SCOPED_TRACE("install");
    InstallFixture f;
    install(f);
    // A copy of the record before it is deleted, compared with what the note brings back.
    const auto record = *f.record();
    InstallJob job = job_of(f, record);
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));  // the installer ran, the record was never saved
    ASSERT_TRUE(note_install(job, ended_program()));
    // The note alone restores the record: same files and folder, verified at the fixed clock.
    EXPECT_TRUE(nothing_left(finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now)));
    auto recorded = f.record();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->verified_at, 1'800'000'000);
    EXPECT_EQ(recorded->verified_files, record.verified_files);
    EXPECT_EQ(recorded->install_location, record.install_location);
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));

    job.application_version = "9.9";  // an installer that did not install the noted release: nothing recorded
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, ended_program()));
    // The mismatched note is settled too: removed, with no failure and no record.
    EXPECT_TRUE(nothing_left(finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now)));
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));
  }
}

TEST(OperationNotes, ANoteIsActedOnAtOnceUnlessTheVeryProcessItNamesStillRuns) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // A process that has ended before any note is written, giving a real identity with no live
  // process behind it.
  auto ended = platform::Process::start({.argv = {"true"}});
  ASSERT_TRUE(ended);
  // Its identity is taken before the wait, while the process can still be looked up.
  const auto ended_identity = platform::process_identity(ended->pid());
  ASSERT_TRUE(ended_identity);
  ASSERT_TRUE(ended->wait());
  // This process's own identity with its start time moved by one tick: the pid is alive but
  // belongs to a different start, so it does not match.
  auto reused = *platform::process_identity(::getpid());
  ++reused.start_ticks;
  struct Case {
    const char* name;
    std::function<NotedProgram()> program;
  };
  // In each case the noted program is not running, so the note is settled at once and the record
  // comes back; the last case notes a default program with neither command line nor identity.
  const std::vector<Case> cases = {
      {"noted before a start that never came", ended_program},
      {"its process has ended", [&] { return NotedProgram{{"true"}, {}, ended_identity}; }},
      {"its process id now names another process", [&] { return NotedProgram{{"true"}, {}, reused}; }},
      {"written where the system tells no time", [] { return NotedProgram{}; }},
  };
  InstallFixture f;
  install(f);
  const auto record = *f.record();
  const InstallJob job = job_of(f, record);
  // One fixture for all cases: each deletes the record, writes a note and expects the folder empty
  // afterwards.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, c.program()));
    auto found = finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now);
    EXPECT_TRUE(found.running.empty());
    EXPECT_TRUE(found.failures.empty());
    EXPECT_TRUE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));
  }
  {
    SCOPED_TRACE("a note of a launcher that noted no program");
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, ended_program()));
    // The only entry in the notes folder is the note just written.
    const auto note = std::filesystem::directory_iterator(job.notes_folder)->path();
    auto json = nlohmann::json::parse(test_support::read_file(note));
    // Drops the program field entirely; such a note is still settled at once.
    json.erase("program");
    test_support::write_file(note, json.dump());
    EXPECT_TRUE(finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now).running.empty());
    EXPECT_TRUE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));
  }
}

// A trigger that makes the database refuse a change of the installations.
void exec(InstallFixture& f, const std::string& sql) {
  // Runs `sql` on a connection of the store; a TEMP trigger belongs to the connection it was made
  // on, so the refusals rely on the store's later writes using it.
  auto done = f.store->with_connection([&](base::sqlite::Connection& db) { return db.exec(sql); });
  ASSERT_TRUE(done) << done.error().message;
}
void refuse(InstallFixture& f, const char* change) {
  // `change` is INSERT or DELETE; RAISE(ABORT) makes that statement on installations fail with the
  // message 'refused'.
  exec(f, std::string("CREATE TEMP TRIGGER refuse BEFORE ") + change +
              " ON installations BEGIN SELECT RAISE(ABORT, 'refused'); END");
}
// Drops the trigger, so the next pass can record.
void allow(InstallFixture& f) { exec(f, "DROP TRIGGER refuse"); }

TEST(OperationNotes, AFailureToRecordKeepsTheNoteForTheNextStart) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    const char* change;
    std::function<std::expected<void, std::string>(InstallFixture&)> operation;
    bool recorded_after;
  };
  // Reduces either operation's result to its message text, so both cases share one function type.
  const auto message = [](auto result) -> std::expected<void, std::string> {
    if (result) return {};
    return std::unexpected(result.error().message);
  };
  const std::vector<Case> cases = {
      {"the install's record", "INSERT",
       [&](InstallFixture& f) {
         const auto task = f.publish_and_download();
         return message(install_downloaded_package(f.context(), f.install_args(task.task_id)));
       },
       true},
      {"the uninstall's deletion", "DELETE",
       [&](InstallFixture& f) {
         install(f);
         return message(uninstall_installed_game(f.context(), kGame));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto notes = operation_notes_folder(f.native.data_dir);
    // The trigger exists before the operation, so the database refuses the write the operation
    // ends with.
    refuse(f, c.change);
    auto done = c.operation(f);
    ASSERT_FALSE(done);
    // The database's message reaches the caller's error text.
    EXPECT_NE(done.error().find("refused"), std::string::npos) << done.error();
    ASSERT_FALSE(std::filesystem::is_empty(notes)) << "the note stays";

    auto again = finish_interrupted_operations(notes, *f.store, *f.registry, now);
    // The next pass meets the same trigger and reports one database failure for the game.
    ASSERT_EQ(again.failures.size(), 1u) << "a start that still cannot record says so";
    EXPECT_EQ(again.failures[0].first, kGame);
    EXPECT_EQ(again.failures[0].second.kind, InstallationError::Kind::database);
    EXPECT_FALSE(std::filesystem::is_empty(notes));

    allow(f);
    auto next = finish_interrupted_operations(notes, *f.store, *f.registry, now);
    EXPECT_TRUE(next.failures.empty());
    // With the trigger gone the note is settled: the install's record appears, the uninstall's
    // record is deleted.
    EXPECT_EQ(f.record().has_value(), c.recorded_after);
    EXPECT_TRUE(std::filesystem::is_empty(notes));
  }
}

TEST(OperationNotes, AProgramThatOutlivedTheLauncherKeepsItsGameBusyAndIsRecordedWhenItEnds) {
  struct Case {
    const char* name;
    bool uninstall;
    bool named;  // the note names the process; else it was noted only before the start
    bool script = false;  // the installer is a "#!" script that runs the stand-in
  };
  const std::vector<Case> cases = {
      {"an installer", false, true},
      {"an installer noted before its start", false, false},
      {"a #! script installer noted before its start", false, false, true},
      {"an uninstaller", true, true},
      {"an uninstaller noted before its start", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    // A file whose creation lets the gated program end.
    const auto gate = f.home.home() / "gate";
    const auto notes = operation_notes_folder(f.native.data_dir);
    std::vector<std::string> argv;
    std::optional<InstallJob> job;
    if (c.uninstall) {
      // The uninstaller waits for the gate file, so it outlives the recovery call below.
      f.payload.uninstall_gate = gate;
      install(f);
      // The same argv the launcher gives the uninstaller, so the noted program matches this
      // process.
      argv = {std::filesystem::canonical(f.install_folder() / "unins000.exe").string(), "/VERYSILENT", "/NORESTART"};
    } else {
      f.payload.gate = gate;
      const auto task = f.publish_and_download();
      // The record the install would write, built from the package's file list, for the job the
      // note is taken from.
      auto files = files_manifest_from_json(nlohmann::ordered_json::parse(inno_standin::files_json(f.payload)));
      ASSERT_TRUE(files);
      services::InstallationRecord record;
      record.release_id = std::string(download_engine::testing::kRelease);
      record.installed_version = f.payload.version;
      record.inno_app_id = std::string(testing::kAppId);
      record.entry_executable = std::string(testing::kEntry);
      record.verified_files = files_manifest_entry_to_verified_file(files->files);
      job = job_of(f, record);
      job->installer = task.destination_path;
      // The downloaded file needs its execute bit to be started directly.
      std::filesystem::permissions(job->installer, std::filesystem::perms::owner_all);
      if (c.script) {
        // Its command line reads "/bin/sh <script> /SILENT ...", and the stand-in it runs has its own.
        const auto script = f.home.home() / "setup.sh";
        test_support::write_file(script, "#!/bin/sh\n\"" + job->installer.string() + "\" \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // The job now names the script, so the note and the argv below point at it instead of the
        // installer.
        job->installer = script;
      }
      // The installer's switches, with the install folder after /DIR=.
      argv = {job->installer.string(), "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
              "/DIR=" + f.install_folder().string()};
    }
    // As the launcher runs it, up to its end: the note, the start, the note naming the process.
    NotedProgram program = program_to_start(argv);
    // Writes or rewrites the note of the kind under test with the current `program`.
    const auto note = [&] { return c.uninstall ? note_uninstall(notes, kGame, program) : note_install(*job, program); };
    // The first note comes before the start, so a launcher ended during the start still leaves
    // one.
    ASSERT_TRUE(note());
    auto process = platform::Process::start({.argv = argv});
    ASSERT_TRUE(process) << process.error().message;
    if (c.named) {
      // The rewritten note adds the started process's identity, which tells a later pass whether
      // that very process still runs.
      program.process = platform::process_identity(process->pid());
      ASSERT_TRUE(note());
    } else {
      // A start returns once the system has taken the program on, a moment before its command line reads
      // as its arguments; a launcher's next start comes later than that.
      ASSERT_TRUE(testing::eventually([&] { return !platform::find_processes(argv, program.not_before).empty(); }));
    }
    // The record's state before recovery, which must not change while the program runs.
    const auto before = f.record();
    f.events.clear();

    auto context = f.context();
    // The recovery's own clock is set later than `now`, so the record's verified_at shows which
    // clock recorded it.
    context.proofs.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000)); };
    std::vector<std::string> told;
    std::mutex told_mutex;
    recover_operation_notes(context, std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)),
                            [&](const std::string& game, const InstallationError& error) {
                              std::lock_guard lock(told_mutex);
                              told.push_back(game + ": " + error.text());
                            });
    EXPECT_TRUE(f.running_games->busy(std::string(kGame)));
    // While the program runs, a launch is refused as busy too.
    EXPECT_EQ(f.running_games->claim_launch(std::string(kGame)), services::RunningGames::Claim::kBusy);
    auto refused = uninstall_installed_game(f.context(), kGame);
    ASSERT_FALSE(refused);
    // The uninstall is refused with kGameBusy, not kRunningCannotUninstall.
    EXPECT_EQ(error_json(refused.error()), failed(std::string(kGameBusy)));
    EXPECT_FALSE(std::filesystem::is_empty(notes)) << "the note stays while its program runs";
    EXPECT_EQ(f.record().has_value(), before.has_value());

    // Lets the gated program end; the watcher then settles the note.
    test_support::write_file(gate, "");
    // The busy mark goes only once the note has been acted on.
    ASSERT_TRUE(testing::eventually([&] { return !f.running_games->busy(std::string(kGame)); })) << "never recorded";
    // The program exited 0, as a finished installer or uninstaller does.
    ASSERT_EQ(process->wait(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(notes));
    const auto events = f.installation_events();
    ASSERT_EQ(events.size(), 1u);
    if (c.uninstall) {
      EXPECT_FALSE(f.record());
      EXPECT_EQ(events[0]["installation"], nullptr);
    } else {
      auto recorded = f.record();
      ASSERT_TRUE(recorded);
      EXPECT_EQ(recorded->verified_at, 1'900'000'000) << "recorded when the installer ended";
      EXPECT_EQ(recorded->verified_files, job->verified_files);
      // The event carries the recorded installation, version 1.0 from the package.
      EXPECT_EQ(events[0]["installation"]["installedVersion"], "1.0");
    }
    // The streamed front() is evaluated only when the expectation fails, that is when `told` is
    // not empty.
    EXPECT_TRUE(told.empty()) << told.front();
    // With the note settled, a launch is granted again.
    EXPECT_EQ(f.running_games->claim_launch(std::string(kGame)), services::RunningGames::Claim::kGranted);
  }
}

// The note of the fixture's game, as the notes folder names it.
std::filesystem::path note_of(InstallFixture& f) {
  // The note's file name: the first 24 hex digits of the SHA-256 of the game id, then ".json".
  return operation_notes_folder(f.native.data_dir) / (base::sha256_hex(kGame).substr(0, 24) + ".json");
}

// While it lives, no descriptor can be opened (EMFILE).
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // open returns the lowest free descriptor number; closing it again leaves that number as the
    // next one an open takes.
    const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(lowest_free);
    rlimit limit = saved_;
    // A soft limit equal to that number forbids it: e.g. with descriptors 0 to 4 open, open
    // returns 5, the limit becomes 5 and any further open fails with EMFILE.
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  // Restores the limits saved before the change.
  ~NoDescriptorsLeft() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  // Not copyable, so the limits are restored exactly once.
  NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
  NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

 private:
  rlimit saved_{};
};

// Sets `key` of the note at `note` to `value`; null removes it.
void edit_note(const std::filesystem::path& note, const std::string& key, const Json& value) {
  auto json = Json::parse(test_support::read_file(note));
  // A null value erases the key instead of storing null, which is how a missing field is made.
  if (value.is_null()) json.erase(key);
  else json[key] = value;
  test_support::write_file(note, json.dump());
}

TEST(OperationNotes, ANoteThatCannotBeReadIsSetAsideAndItsGamesNextInstallGoesOn) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> spoil;  // makes the note unreadable
    std::string why;                                          // the report, after the new path
  };
  const std::vector<Case> cases = {
      {"longer than any note the launcher writes",
       [](const std::filesystem::path& note) {
         // 16 << 20 is 16,777,216; with 65,536 more, 16,842,752 spaces are appended, and the read
         // refuses the file with EFBIG instead of parsing it.
         test_support::write_file(note, test_support::read_file(note) + std::string((16 << 20) + 65536, ' '));
       },
       InstallationError::os_errno(EFBIG).text()},
      {"of mode 000",
       [](const std::filesystem::path& note) { std::filesystem::permissions(note, std::filesystem::perms::none); },
       InstallationError::os_errno(EACCES).text()},
      {"cut short to half its length",
       [](const std::filesystem::path& note) {
         // Half the bytes leave JSON that stops part way.
         std::filesystem::resize_file(note, std::filesystem::file_size(note) / 2);
       },
       "[json.exception.parse_error.101] parse error"},
      {"zeros where its text was, as a power cut can leave",
       [](const std::filesystem::path& note) {
         // The same length, every byte NUL.
         test_support::write_file(note, std::string(std::filesystem::file_size(note), '\0'));
       },
       "NUL byte in the JSON text"},
      {"empty", [](const std::filesystem::path& note) { test_support::write_file(note, ""); },
       "[json.exception.parse_error.101] parse error"},
      // JSON, but no note this launcher writes: perhaps one of a launcher that writes notes it cannot read.
      {"an array", [](const std::filesystem::path& note) { test_support::write_file(note, "[]"); },
       "not an operation note: not a JSON object"},
      {"an install's kind alone",
       [](const std::filesystem::path& note) { test_support::write_file(note, R"({"kind":"install"})"); },
       "not an operation note: \"gameId\" is not a text"},
      {"its version a number", [](const std::filesystem::path& note) { edit_note(note, "applicationVersion", 1); },
       "not an operation note: \"applicationVersion\" is not a text"},
      {"its files no list", [](const std::filesystem::path& note) { edit_note(note, "files", "none"); },
       "not an operation note: \"files\": "},
      {"its files gone", [](const std::filesystem::path& note) { edit_note(note, "files", nullptr); },
       "not an operation note: \"files\" is missing"},
      {"its program no program", [](const std::filesystem::path& note) { edit_note(note, "program", "setup.exe"); },
       "not an operation note: \"program\" is not a program"},
      {"a kind the launcher does not know",
       [](const std::filesystem::path& note) { edit_note(note, "kind", "repair"); },
       "not an operation note: \"kind\" is neither \"install\" nor \"uninstall\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto task = f.publish_and_download();
    // Installs, takes the job from the record, then deletes the record so only the note could
    // bring it back.
    ASSERT_TRUE(install_downloaded_package(f.context(), f.install_args(task.task_id)));
    const InstallJob job = job_of(f, *f.record());
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    const auto note = note_of(f);
    // A file already at the first set-aside name, so the note must go to the next free one.
    const auto taken = std::filesystem::path(note) += ".unreadable";
    test_support::write_file(taken, "set aside before");
    ASSERT_TRUE(note_install(job, ended_program()));
    c.spoil(note);
    // The spoilt size, to show later that the note was moved whole rather than rewritten.
    const auto size = std::filesystem::file_size(note);

    std::vector<std::string> told;
    {
      // Permission bits apply during recovery, so the mode 000 case really cannot be read.
      const testing::PermissionBitsApply bits;
      recover_operation_notes(f.context(), now, [&](const std::string& game, const InstallationError& error) {
        told.push_back(game + ": " + error.text());
      });
    }
    // ".unreadable" is taken, so the note goes to ".unreadable.2".
    const auto aside = std::filesystem::path(note) += ".unreadable.2";
    ASSERT_EQ(told.size(), 1u);
    // The game part of the report is empty, since no game id could be read from the note.
    EXPECT_TRUE(told[0].starts_with(": " + c.why)) << told[0];
    // The report ends with a full-width colon and the path the note was moved to.
    EXPECT_TRUE(told[0].ends_with("：" + aside.string())) << told[0];
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_EQ(std::filesystem::file_size(aside), size);
    // An unreadable note leaves the game neither busy nor recorded.
    EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
    EXPECT_FALSE(f.record());

    // The game's next install is not blocked by the note set aside.
    auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(f.record());
    EXPECT_EQ(std::filesystem::file_size(aside), size) << "neither overwritten nor deleted";
    EXPECT_EQ(test_support::read_file(taken), "set aside before");
    std::set<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(job.notes_folder)) left.insert(entry.path());
    // Only the two set-aside files remain in the notes folder; the new install's note is gone.
    EXPECT_EQ(left, (std::set<std::filesystem::path>{taken, aside}));
  }
}

TEST(OperationNotes, ANoteThatCannotBeReadOnceItsProgramEndedIsSetAside) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  InstallFixture f;
  install(f);
  const InstallJob job = job_of(f, *f.record());
  const auto note = note_of(f);
  {
    SCOPED_TRACE("no descriptor left when the program's end is acted on");
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job, ended_program()));
    auto done = [&] {
      // The limit is lowered for the call alone and restored before the checks below open files.
      const NoDescriptorsLeft limit;
      return finish_operation_note(note, *f.store, *f.registry, now);
    }();
    ASSERT_FALSE(done);
    const auto aside = std::filesystem::path(note) += ".unreadable";
    // Reading fails with EMFILE, yet the note is moved aside, and the error names where it went.
    EXPECT_EQ(done.error().text(), InstallationError::os_errno(EMFILE).text() + "：" + aside.string());
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_FALSE(f.record());
  }
  {
    SCOPED_TRACE("no note the launcher writes, once its program ended: set aside too");
    // Clears the earlier set-aside file, so this note goes to ".unreadable" again.
    std::filesystem::remove(std::filesystem::path(note) += ".unreadable");
    // Valid JSON with no fields: not a note, reported as its "kind" not being text.
    test_support::write_file(note, "{}");
    auto done = finish_operation_note(note, *f.store, *f.registry, now);
    ASSERT_FALSE(done);
    const auto aside = std::filesystem::path(note) += ".unreadable";
    EXPECT_EQ(done.error().text(), "not an operation note: \"kind\" is not a text：" + aside.string());
    EXPECT_EQ(test_support::read_file(aside), "{}");
    EXPECT_FALSE(std::filesystem::exists(note));
  }
}

TEST(OperationNotes, WhateverStandsAtTheNotesTemporaryNameIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> place;
    bool installs;
    bool at_note = false;  // placed at the note's own name, not at its temporary name
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, true},
      {"a link to a file elsewhere",
       [](const std::filesystem::path& path) { std::filesystem::create_symlink(path.parent_path().parent_path() / "elsewhere", path); },
       true},
      {"a part of a note that a crash left", [](const std::filesystem::path& path) { test_support::write_file(path, "{\"ki"); },
       true},
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directories(path / "inside"); }, false},
      {"a folder at the note's own name",
       [](const std::filesystem::path& path) { std::filesystem::create_directories(path / "inside"); }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    const auto task = f.publish_and_download();
    // The note's temporary name is its own name plus ".tmp".
    const auto temporary = std::filesystem::path(note_of(f)) += ".tmp";
    const auto placed = c.at_note ? note_of(f) : temporary;
    // The notes folder is created first, so the case can place its entry inside it.
    std::filesystem::create_directories(temporary.parent_path());
    c.place(placed);
    auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
    // A FIFO, a link or a partial note at the temporary name is replaced, and the install goes on.
    if (c.installs) {
      ASSERT_TRUE(installed) << installed.error().message;
      EXPECT_TRUE(f.record());
      // The notes folder is empty after the install: neither the note nor anything at its
      // temporary name is left.
      EXPECT_TRUE(std::filesystem::is_empty(temporary.parent_path())) << "the note went with the install";
      // The link's target was never created, so the note was not written through the link.
      EXPECT_FALSE(std::filesystem::exists(temporary.parent_path().parent_path() / "elsewhere"));
      continue;
    }
    ASSERT_FALSE(installed);
    // A folder is refused with kManagedPathTypeInvalid followed directly by its path, before the
    // installer starts.
    EXPECT_EQ(error_json(installed.error()), failed(std::string(kManagedPathTypeInvalid) + placed.string()));
    EXPECT_TRUE(f.started("installer").empty());
    EXPECT_TRUE(std::filesystem::exists(placed / "inside")) << "left alone";
    if (c.at_note) {
      // Nothing is at the temporary name either.
      EXPECT_FALSE(std::filesystem::exists(temporary)) << "no part of a note left";
    }
  }
}

TEST(OperationNotes, AProgramThatNoThreadCanWatchKeepsItsGameBusyAndItsNoteUntilTheNextStart) {
  InstallFixture f;
  const auto gate = f.home.home() / "gate";
  f.payload.uninstall_gate = gate;
  install(f);
  const auto notes = operation_notes_folder(f.native.data_dir);
  const std::vector<std::string> argv = {std::filesystem::canonical(f.install_folder() / "unins000.exe").string(),
                                         "/VERYSILENT", "/NORESTART"};
  // The uninstaller is started and then noted with its identity, as a launcher ended while it ran
  // would leave it.
  NotedProgram program = program_to_start(argv);
  auto process = platform::Process::start({.argv = argv});
  ASSERT_TRUE(process) << process.error().message;
  program.process = platform::process_identity(process->pid());
  ASSERT_TRUE(note_uninstall(notes, kGame, program));

  std::vector<std::string> told;
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  // The fourth argument starts the thread that would watch the program; here it always fails with
  // EAGAIN.
  recover_operation_notes(
      f.context(), now,
      [&](const std::string& game, const InstallationError& error) { told.push_back(game + ": " + error.text()); },
      [](std::function<void()>) -> std::expected<void, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
  // That failure is reported once for the game, as EAGAIN's text.
  EXPECT_EQ(told, std::vector<std::string>{std::string(kGame) + ": " +
                                           InstallationError::os_errno(EAGAIN).text()});
  test_support::write_file(gate, "");
  ASSERT_EQ(process->wait(), 0);
  // No thread saw the program end, so its busy mark stays until a later pass.
  EXPECT_TRUE(f.running_games->busy(std::string(kGame))) << "busy after its program ended, until the next start";
  auto refused = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_json(refused.error()), failed(std::string(kGameBusy)));
  EXPECT_TRUE(f.record());
  EXPECT_FALSE(std::filesystem::is_empty(notes)) << "the note stays";

  // A later pass finds the program ended and the application gone, so it finishes the uninstall.
  auto next = finish_interrupted_operations(notes, *f.store, *f.registry, now);
  EXPECT_TRUE(next.failures.empty());
  EXPECT_FALSE(f.record()) << "the next start finishes the uninstall";
  EXPECT_TRUE(std::filesystem::is_empty(notes));
}

}  // namespace
}  // namespace launcher::installation
