// Installation operations of the real launcher ended at each of their steps, as a kill there would end them
// (a test build's launcher ends itself at the step its environment names), and the launcher started
// again: the install folder then holds exactly one version, file by file, the local snapshot names that
// version, rollback data describe the version parked beside it, and the next update, rollback or uninstall
// works. The world each step starts from is made once and copied back before every step.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "launcher/installation/operation_mark.hpp"
#include "platform/test_steps.hpp"
#include "tests/support/crash_world.hpp"
#include "tests/support/secret_service.hpp"

namespace {

const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new test_support::SecretServiceEnvironment);

using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace crash = test_support::crash;
using namespace std::chrono_literals;

crash::World* world = nullptr;
std::string world_failure;

class LauncherCrash : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new crash::World;
    world_failure = world->make();
  }
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }
  void SetUp() override { ASSERT_EQ(world_failure, "") << "the world could not be made"; }
};

// Runs `command` in a launcher that ends at `step`.
void end_at(const std::string& step, const std::string& command, const Json& args) {
  auto launcher = world->start(crash::invoke_script(command, args), {"LAUNCHER_TEST_EXIT_AT=" + step});
  const auto never = launcher.wait_for_line("test-script-result ", 180s);
  EXPECT_FALSE(never) << step << " was never reached: " << *never;
  if (never) {
    EXPECT_EQ(crash::close(launcher), "");
    return;
  }
  EXPECT_EQ(launcher.wait(30s), platform::kTestStepExitCode) << launcher.stderr_text();
}

TEST_F(LauncherCrash, AnUpdateEndedAtAnyStep) {
  for (const char* step : {"update-intent-written", "update-old-parked", "update-metadata-written",
                           "update-new-in-place", "update-record-saved"}) {
    world->restore("updatable");
    end_at(step, "apply_installed_update", world->update_args());
    EXPECT_EQ(crash::restart_and_flip(*world), "") << step;
  }
}

TEST_F(LauncherCrash, ARollbackEndedAtAnyStep) {
  for (const char* step : {"rollback-intent-written", "rollback-current-parked", "rollback-old-in-place",
                           "rollback-old-metadata-removed", "rollback-current-metadata-written",
                           "rollback-current-in-rollback", "rollback-record-saved"}) {
    world->restore("patched");
    end_at(step, "rollback_installed_update", {{"gameId", crash::kGame}});
    EXPECT_EQ(crash::restart_and_flip(*world), "") << step;
  }
}

TEST_F(LauncherCrash, AnUninstallEndedAtAnyStep) {
  for (const char* step : {"uninstall-uninstaller-ended", "uninstall-own-files-removed", "work-area-emptying",
                           "work-area-pending", "uninstall-work-area-removed", "uninstall-record-deleted"}) {
    world->restore("patched");
    end_at(step, "uninstall_installed_game", {{"gameId", crash::kGame}});
    EXPECT_EQ(crash::restart_and_uninstall(*world), "") << step;
    EXPECT_FALSE(fs::exists(world->work_area())) << step << ": nothing of the installation is left";
  }
}

TEST_F(LauncherCrash, AnInstallOverAnEarlierOneEndedAtAnyStep) {
  for (const char* step : {"install-work-area-removed", "install-installer-ended"}) {
    world->restore("rolled-back");
    end_at(step, "install_downloaded_package", world->install_args());
    EXPECT_EQ(crash::restart_and_uninstall(*world), "") << step;
  }
}

// The launcher killed while the installer or uninstaller it started waits, then started again: the program
// outlives it, and the new launcher keeps the game busy and records the outcome once the program ends.
TEST_F(LauncherCrash, AnInstallerOrUninstallerThatOutlivesTheLauncherIsRecordedByTheNextOne) {
  struct Case {
    bool uninstall;
    const char* state;
    const char* shown;  // the version the installation has until the program ends
    bool named;         // killed once the note names the program's process; else just before
  };
  for (const auto& c : {Case{false, "rolled-back", "1.0.0", true}, Case{false, "rolled-back", "1.0.0", false},
                        Case{true, "patched", "1.1.0", true}, Case{true, "patched", "1.1.0", false}}) {
    SCOPED_TRACE(std::string(c.uninstall ? "uninstall" : "install") + (c.named ? "" : ", process not yet noted"));
    world->restore(c.state);
    fs::remove(c.uninstall ? world->uninstaller_gate() : world->installer_gate());
    fs::remove(world->gate());
    fs::remove(world->gate().string() + ".reached");
    const auto starts = world->programs_started();
    const std::string held = c.uninstall ? "uninstall-uninstaller-started" : "install-installer-started";
    auto launcher = world->start(c.uninstall ? crash::invoke_script("uninstall_installed_game", {{"gameId", crash::kGame}})
                                             : crash::invoke_script("install_downloaded_package", world->install_args()),
                                 {"LAUNCHER_TEST_HOLD_AT=" + held + "=" + world->gate().string()});
    const auto named = [&] { return world->note_names_process(); };
    // Until the program waits at its gate, and the launcher has named its process or is held just before.
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (world->programs_started() == starts || !fs::exists(world->gate().string() + ".reached")) {
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    if (c.named) {
      test_support::write_file(world->gate(), "");
      while (!named() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(named(), c.named) << launcher.stderr_text();
    ::kill(launcher.pid(), SIGKILL);
    ASSERT_TRUE(launcher.wait(30s));
    EXPECT_EQ(crash::restart_while_running(*world, c.uninstall, c.shown), "");
  }
}

// SIGTERM, SIGINT and SIGHUP close the launcher in order: a folder switch under way ends first.
TEST_F(LauncherCrash, ASignalWaitsForTheSwitchUnderWay) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    world->restore("updatable");
    fs::remove(world->gate());
    fs::remove(world->gate().string() + ".reached");
    auto launcher = world->start(crash::invoke_script("apply_installed_update", world->update_args()),
                                 {"LAUNCHER_TEST_HOLD_AT=update-old-parked=" + world->gate().string()});
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (!fs::exists(world->gate().string() + ".reached") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(fs::exists(world->gate().string() + ".reached")) << signal;
    ::kill(launcher.pid(), signal);
    // A launcher that did not wait would be gone well within this time.
    EXPECT_FALSE(launcher.wait(500ms).has_value()) << signal << ": ended during the switch";
    test_support::write_file(world->gate(), "");
    EXPECT_EQ(launcher.wait(60s), 0) << signal;
    std::string version;
    EXPECT_EQ(crash::check_disk(*world, version), "") << signal;
    EXPECT_EQ(version, "1.1.0") << signal << ": the switch ended whole";
    EXPECT_FALSE(fs::exists(world->work_area() / ".launcher-switch.json")) << signal;
    EXPECT_EQ(crash::restart_and_flip(*world), "") << signal << ": the record names it";
  }
}

// The start's recovery of a switch reads the version it keeps off the UI thread: while it is held there the
// page loads and its commands are answered (those on the game as busy, with the record as it was), a
// SIGTERM ends the launcher at once without a half-done switch, and the next start finishes the switch.
TEST_F(LauncherCrash, TheWindowAnswersWhileTheStartsRecoveryReads) {
  world->restore("updatable");
  end_at("update-new-in-place", "apply_installed_update", world->update_args());
  const auto note = world->work_area() / ".launcher-switch.json";
  ASSERT_TRUE(fs::exists(note));
  fs::remove(world->gate());
  fs::remove(world->gate().string() + ".reached");
  auto launcher = world->start(crash::snapshot_script() + R"JS(
const before = await installed();
const busy = await b.invoke("rollback_installed_update", { gameId: ")JS" + std::string(crash::kGame) + R"JS(" })
  .then(() => "it ran", (error) => error);
return { before, busy };
)JS",
                               {"LAUNCHER_TEST_HOLD_AT=recovery-reading-version=" + world->gate().string()});
  const auto line = launcher.wait_for_line("test-script-result ", 180s);
  ASSERT_TRUE(line) << "the page had no answer while the recovery read: " << launcher.stderr_text();
  EXPECT_TRUE(fs::exists(world->gate().string() + ".reached")) << "the recovery is held where it reads";
  const auto result = Json::parse(*line);
  EXPECT_EQ(result["before"]["installedVersion"], "1.0.0");
  EXPECT_TRUE(result["busy"].is_object() && result["busy"].value("message", "") == launcher::installation::kGameBusy)
      << result["busy"];
  ::kill(launcher.pid(), SIGTERM);
  EXPECT_EQ(launcher.wait(10s), 0) << "the exit waited for the read";
  EXPECT_TRUE(fs::exists(note)) << "the switch is left whole to the next start";
  EXPECT_EQ(crash::restart_and_flip(*world), "");
}

}  // namespace
