// uninstall_installed_game against real stand-in uninstallers: the exact uninstaller run, the record
// deleted only once the application is proven gone, and the work area removed only when its marker names
// the game.
#include <gtest/gtest.h>

#include "launcher/installation/install_test_fixture.hpp"
#include "launcher/installation/inno_registration.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_notes.hpp"
#include "launcher/installation/work_area.hpp"
#include "tests/support/reaped_children.hpp"

namespace launcher::installation {
namespace {

using testing::InstallFixture;
using testing::kGame;
using Json = nlohmann::json;

Json error_json(const services::CommandError& error) { return Json::parse(error.to_json().dump()); }
Json failed(std::string message) { return {{"code", "LOCAL_OPERATION_FAILED"}, {"message", std::move(message)}}; }

// Installs the fixture's payload (after `arrange` changed it) and clears the events of the install.
void install(InstallFixture& f) {
  const auto task = f.publish_and_download();
  auto installed = install_downloaded_package(f.context(), f.install_args(task.task_id));
  ASSERT_TRUE(installed) << installed.error().message;
  f.events.clear();
}

std::filesystem::path work_area(InstallFixture& f) {
  return *patch_workspace_path(f.record()->install_location, kGame);
}

TEST(UninstallInstalledGame, RunsTheUninstallerSilentlyThenForgetsTheInstallationAndItsWorkArea) {
  InstallFixture f;
  // A registered command line with its own switches: they are not passed on.
  f.payload.value_overrides = {inno_standin::ValueOverride::text(
      "QuietUninstallString", "\"" + (f.install_folder() / "unins000.exe").string() + "\" /SILENT /LOG")};
  install(f);
  const auto area = work_area(f);
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text(kGame));
  test_support::write_file(area / "rollback/.launcher-rollback.json", "{}");
  EXPECT_TRUE(build_installation_view(*f.record()).rollback_available);
  const auto uninstaller = std::filesystem::canonical(f.install_folder() / "unins000.exe");

  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(*removed, nullptr);
  const auto runs = f.started("uninstaller");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{uninstaller.string(), "/VERYSILENT", "/NORESTART"}));
  EXPECT_FALSE(f.record());
  EXPECT_FALSE(std::filesystem::exists(f.install_folder()));
  EXPECT_FALSE(std::filesystem::exists(area));
  auto registration = read_inno_uninstall_entry(*f.registry, testing::kAppId);
  ASSERT_TRUE(registration);
  EXPECT_FALSE(*registration);
  const auto events = f.installation_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].dump(), R"({"gameId":"game-1","installation":null})");
  EXPECT_FALSE(f.running_games->busy(std::string(kGame)));
}

TEST(UninstallInstalledGame, KeepsTheRecordUntilTheApplicationIsProvenGone) {
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> arrange;  // before the install
    std::function<void(InstallFixture&)> after_install;
    std::string message;
    bool uninstaller_runs;
  };
  const auto nothing = [](InstallFixture&) {};
  const std::vector<Case> cases = {
      {"exit code 5", [](InstallFixture& f) { f.payload.uninstall_exit_code = 5; }, nothing, "Inno 卸载器退出码：5", true},
      {"the registration stays", [](InstallFixture& f) { f.payload.uninstall_leaves_key = true; }, nothing,
       "卸载结束后仍检测到应用", true},
      {"the entry program stays", [](InstallFixture& f) { f.payload.uninstall_leaves = {std::string(testing::kEntry)}; },
       nothing, "卸载结束后仍检测到应用", true},
      {"the registration names another folder", nothing,
       [](InstallFixture& f) {
         auto key = f.registry->open_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                         std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1",
                                         true);
         ASSERT_TRUE(key);
         ASSERT_TRUE(key->set_value("InstallLocation", platform::kRegSz,
                                    platform::registry_string_bytes((f.target() / "GAME-1").string())));
       },
       "安装目录与 Inno 登记不一致", false},
      {"the registration is gone", nothing,
       [](InstallFixture& f) {
         ASSERT_TRUE(f.registry->delete_key(platform::RegistryHive::current_user, platform::RegistryView::bits64,
                                            std::string(kUninstallKeyPath) + "\\" + std::string(testing::kAppId) + "_is1"));
       },
       "未找到对应 Inno AppId 的有效安装", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture f;
    c.arrange(f);
    install(f);
    c.after_install(f);
    auto removed = uninstall_installed_game(f.context(), kGame);
    ASSERT_FALSE(removed);
    EXPECT_EQ(error_json(removed.error()), failed(c.message));
    EXPECT_TRUE(f.record());
    EXPECT_EQ(f.started("uninstaller").size(), c.uninstaller_runs ? 1u : 0u);
    EXPECT_TRUE(f.installation_events().empty());
  }
}

TEST(UninstallInstalledGame, AnUninstallerThatCannotBeWaitedForIsAnOsErrorAndTheRecordStays) {
  InstallFixture f;
  install(f);
  auto removed = [&] {
    const test_support::ChildrenReapedBySystem reaped;
    return uninstall_installed_game(f.context(), kGame);
  }();
  ASSERT_FALSE(removed);
  EXPECT_EQ(error_json(removed.error()), failed(InstallationError::os(std::make_error_code(std::errc::no_child_process)).text()));
  EXPECT_TRUE(f.record());
  EXPECT_TRUE(f.installation_events().empty());
}

TEST(UninstallInstalledGame, RefusesWithoutARecordARunningGameAndABadId) {
  InstallFixture f;
  auto none = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(none);
  EXPECT_EQ(error_json(none.error()), failed("未找到对应 Inno AppId 的有效安装"));

  f.running_games->insert(std::string(kGame));
  auto running = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(running);
  EXPECT_EQ(error_json(running.error()), failed("应用运行中，不能卸载。"));

  auto invalid = uninstall_installed_game(f.context(), std::string(129, 'a'));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(error_json(invalid.error()), Json({{"code", "INVALID_ID"}, {"message", "资源标识 无效。"}}));
}

TEST(UninstallInstalledGame, AWorkAreaOfAnotherGameStaysAndTheCallFailsAfterTheRecordIsGone) {
  InstallFixture f;
  install(f);
  const auto area = work_area(f);
  test_support::write_file(area / ".launcher-workspace", work_area_marker_text("game-2"));

  auto removed = uninstall_installed_game(f.context(), kGame);
  ASSERT_FALSE(removed);
  EXPECT_EQ(error_json(removed.error()), failed("应用已卸载，但补丁回滚缓存清理失败：补丁工作目录归属不匹配"));
  EXPECT_FALSE(f.record());
  EXPECT_TRUE(std::filesystem::exists(area / ".launcher-workspace"));
  const auto events = f.installation_events();
  ASSERT_EQ(events.size(), 1u) << "the pages learn that the installation is gone";
  EXPECT_EQ(events[0]["installation"], nullptr);
}

// What the uninstaller does: the registration and the files go.
void remove_application(InstallFixture& f) {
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

TEST(OperationNotes, TheNextStartRecordsWhatAnInstallerOrUninstallerDidAfterTheLauncherEnded) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  {
    SCOPED_TRACE("uninstall");
    InstallFixture f;
    install(f);
    const auto notes = operation_notes_folder(f.native.data_dir);
    ASSERT_TRUE(note_uninstall(notes, kGame));
    EXPECT_TRUE(finish_interrupted_operations(notes, *f.store, *f.registry, now).empty());
    EXPECT_TRUE(f.record()) << "an application still there stays recorded";
    ASSERT_TRUE(note_uninstall(notes, kGame));
    remove_application(f);
    EXPECT_TRUE(finish_interrupted_operations(notes, *f.store, *f.registry, now).empty());
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(notes));
  }
  {
    SCOPED_TRACE("install");
    InstallFixture f;
    install(f);
    const auto record = *f.record();
    InstallJob job;
    job.game_id = std::string(kGame);
    job.release_id = record.release_id;
    job.application_version = record.installed_version;
    job.inno_app_id = record.inno_app_id;
    job.entry_executable = record.entry_executable;
    job.install_folder = f.install_folder();
    job.verified_files = record.verified_files;
    job.notes_folder = operation_notes_folder(f.native.data_dir);
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));  // the installer ran, the record was never saved
    ASSERT_TRUE(note_install(job));
    EXPECT_TRUE(finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now).empty());
    auto recorded = f.record();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->verified_at, 1'800'000'000);
    EXPECT_EQ(recorded->verified_files, record.verified_files);
    EXPECT_EQ(recorded->install_location, record.install_location);
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));

    job.application_version = "9.9";  // an installer that did not install the noted release: nothing recorded
    ASSERT_TRUE(delete_installation_record(*f.store, kGame));
    ASSERT_TRUE(note_install(job));
    EXPECT_TRUE(finish_interrupted_operations(job.notes_folder, *f.store, *f.registry, now).empty());
    EXPECT_FALSE(f.record());
    EXPECT_TRUE(std::filesystem::is_empty(job.notes_folder));
  }
}

}  // namespace
}  // namespace launcher::installation
