// The download commands as the pages reach them: through the dispatcher of a launcher set up by
// prepare_launcher in a temporary HOME, against the simulator. One test kills a launcher process in the middle
// of a download and resumes in the next.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <signal.h>

#include <thread>

#include "base/sha256.hpp"
#include "launcher/core/dispatcher.hpp"
#include "launcher/core/setup.hpp"
#include "launcher/download_engine/download_engine.hpp"
#include "launcher/download_engine/download_test_fixture.hpp"
#include "tests/support/child_process.hpp"

namespace launcher::core {
namespace {

namespace de = download_engine;
using de::testing::kGame;
using de::testing::kRelease;
using de::testing::kUser;

// The responder's outcome: ok, and the answer text parsed as JSON.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// A launcher without a window system: prepare_launcher, a device key the simulator knows, recorded events.
struct Launcher {
  // A non-empty secret is stored under the device key name before preparation, so a restarted
  // launcher keeps the key the simulator session was made with; a failed preparation throws, since
  // a constructor cannot ASSERT.
  explicit Launcher(std::string device_key_secret = "") {
    if (!device_key_secret.empty()) secrets->put(services::kDeviceKeyName, device_key_secret);
    app.secrets = secrets;
    app.device_key = &key;
    app.event_sink = events.sink();
    auto prepared = prepare_launcher(app, 1'700'000'000);
    if (!prepared) throw std::runtime_error(prepared.error());
  }
  // Waits for every job thread to go idle while the App and the temporary home still exist; the
  // destructor body runs before any member is destroyed.
  ~Launcher() { EXPECT_TRUE(app.download.engine->wait_until_idle(std::chrono::seconds(20))); }

  // Without a run time the dispatcher carries out asynchronous commands inline.
  Answer call(std::string name, nlohmann::json args) {
    Answer answer;
    // The responder fills answer during the dispatch, before the call returns.
    shell::Call c{{std::move(name), std::move(args), "main"},
                  shell::Responder([&](bool ok, std::string json) { answer = {ok, nlohmann::json::parse(json)}; })};
    EXPECT_TRUE(dispatch_ui_command(app, c));
    return answer;
  }
  de::DownloadTask row(const std::string& task_id) {
    auto loaded = de::load_download_task(*app.store, task_id, kUser);
    // A failed load or an absent row gives a default task, whose empty state the tests read as no
    // row.
    return loaded && *loaded ? **loaded : de::DownloadTask{};
  }

  // Members are built in declaration order: key uses secrets, and app comes last.
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  de::testing::EventRecorder events;
  App app;
};

nlohmann::json start_args(const std::string& authority) {
  // No download handler reads the store key, so the call passes with it.
  return {{"authorityBaseUrl", authority}, {"accessToken", std::string(de::testing::kToken)},
          {"deviceId", std::string(de::testing::kDevice)}, {"userId", std::string(kUser)}, {"gameId", std::string(kGame)},
          {"releaseId", std::string(kRelease)}, {"resourceId", "installer"}, {"store", "ignored"}};
}

// The task id of the release download the tests start, with the flag false, where the content
// download's id uses true.
const std::string kTaskId = de::download_task_id(kUser, kGame, false, kRelease, "installer");

TEST(DownloadCommandsThroughTheDispatcher, StartToCompletedAndTheTwoKindsOfRejection) {
  test_support::TempHome home;
  platform_sim::PlatformSim sim;
  Launcher launcher;
  sim.add_session({std::string(de::testing::kToken), std::string(kUser), std::string(de::testing::kDevice),
                   launcher.key.public_key_text().value()});
  const std::string bytes = de::testing::pattern_bytes(150'000);
  platform_sim::add_release(sim, std::string(kGame), std::string(kRelease), "1.0", bytes, 65'536);

  // The authority keys pass, so userId is the first key found missing and the text names it.
  auto missing = start_args(sim.base_url());
  missing.erase("userId");
  const auto refused = launcher.call("start_download", missing);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.value.get<std::string>().starts_with("invalid args `userId` for command `start_download`: "));
  // Argument reading fails before the engine is reached, so no task row exists.
  EXPECT_EQ(launcher.row(kTaskId).state, "") << "no row written";

  // These are the two kinds of rejection: argument reading answers with a text, while the engine
  // refuses the path-like id with a code and message object.
  const auto invalid = launcher.call("pause_download", {{"userId", std::string(kUser)}, {"taskId", "../x"}});
  EXPECT_FALSE(invalid.ok);
  EXPECT_EQ(invalid.value, nlohmann::json({{"code", "INVALID_ID"}, {"message", "任务标识 无效。"}}));
  const auto wrong_type = launcher.call("cancel_download", {{"userId", std::string(kUser)}, {"taskId", kTaskId}, {"deletePartial", "yes"}});
  EXPECT_TRUE(wrong_type.value.get<std::string>().starts_with("invalid args `deletePartial` for command `cancel_download`"));

  // The start answers at once with state queued; the download itself finishes on the job thread.
  const auto started = launcher.call("start_download", start_args(sim.base_url()));
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(started.value["state"], "queued");
  EXPECT_EQ(started.value["taskId"], kTaskId);
  ASSERT_TRUE(launcher.app.download.engine->wait_until_idle(std::chrono::seconds(20)));
  const auto task = launcher.row(kTaskId);
  EXPECT_EQ(task.state, "completed");
  // The finished file lies under the launcher's data folder and matches the served bytes.
  EXPECT_TRUE(std::filesystem::path(task.destination_path).string().starts_with(launcher.app.native.data_dir.string()));
  EXPECT_EQ(test_support::read_file(task.destination_path), bytes);
  EXPECT_EQ(launcher.events.states(kTaskId).back(), "completed");

  // Deleting the package answers null and removes the file.
  const auto deleted = launcher.call("delete_downloaded_package", {{"userId", std::string(kUser)}, {"taskId", kTaskId}});
  EXPECT_TRUE(deleted.ok);
  EXPECT_EQ(deleted.value, nullptr);
  EXPECT_FALSE(base::path_exists(task.destination_path));
}

TEST(DownloadCommandsThroughTheDispatcher, RunClasses) {
  std::map<std::string_view, RunClass> runs;
  // The run class of each command, as the full dispatcher table lists it.
  for (const auto& command : launcher_commands()) runs[command.name] = command.run;
  for (auto name : {"start_download", "start_content_download", "resume_download", "retry_download"}) {
    EXPECT_EQ(runs.at(name), RunClass::kAsync) << name;
  }
  for (auto name : {"pause_download", "cancel_download", "delete_downloaded_package"}) {
    EXPECT_EQ(runs.at(name), RunClass::kUiThread) << name;
  }
}

// 16 pieces of 65,536 bytes make a 1,048,576-byte release, and the same piece size is given to
// add_release.
constexpr int kRestartPieces = 16;
constexpr std::size_t kRestartPiece = 65'536;

// Run only as the child of the next test: starts the download, says so, and waits to be killed.
TEST(DownloadRestart, ChildStartsADownload) {
  const char* authority = std::getenv("RESTART_AUTHORITY");
  if (authority == nullptr) GTEST_SKIP() << "started by DownloadRestart.KilledLauncherResumesOnlyTheMissingPieces";
  // The parent's device key, so the simulator session accepts this launcher.
  Launcher launcher(std::getenv("RESTART_DEVICE_KEY"));
  const auto started = launcher.call("start_download", start_args(authority));
  ASSERT_TRUE(started.ok) << started.value;
  std::printf("download-started\n");
  // Flushed so the line reaches the parent through the pipe at once.
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

std::int64_t completed_pieces(store::LocalStore& store) {
  auto pieces = de::load_download_chunks(store, kTaskId, false);
  auto missing = de::load_download_chunks(store, kTaskId, true);
  // All chunk rows minus the missing ones; -1 when either load fails, which keeps the wait below
  // polling.
  return pieces && missing ? static_cast<std::int64_t>(pieces->size() - missing->size()) : -1;
}

TEST(DownloadRestart, KilledLauncherResumesOnlyTheMissingPieces) {
  if (std::getenv("RESTART_AUTHORITY") != nullptr) GTEST_SKIP();
  test_support::TempHome home;
  platform_sim::PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  sim.add_session({std::string(de::testing::kToken), std::string(kUser), std::string(de::testing::kDevice),
                   key.public_key_text().value()});
  // The stored device key secret, read after public_key_text, is handed to the child and to the
  // restarted launcher, so both sign with the session's key.
  const std::string device_key = secrets->entry(services::kDeviceKeyName)->second;
  const std::string bytes = de::testing::pattern_bytes(kRestartPieces * kRestartPiece);
  platform_sim::add_release(sim, std::string(kGame), std::string(kRelease), "1.0", bytes, kRestartPiece);
  // Slow enough that the kill lands in the middle: each piece takes about 80 ms.
  sim.set_asset_pace(std::chrono::milliseconds(0), 8192, std::chrono::milliseconds(10));

  // The child re-runs this binary filtered to the child test, with the simulator address and the
  // device key in its environment.
  test_support::ChildProcess child({"/proc/self/exe", "--gtest_filter=DownloadRestart.ChildStartsADownload"},
                                   {"RESTART_AUTHORITY=" + sim.base_url(), "RESTART_DEVICE_KEY=" + device_key});
  ASSERT_TRUE(child.wait_for_line("download-started", std::chrono::seconds(20))) << child.stderr_text();
  {
    auto connection = store::open_local_database(home.data_home() / "cn.orvalesk.launcher");
    ASSERT_TRUE(connection);
    store::LocalStore store(std::move(*connection));
    // Polls up to 2000 × 5 ms = 10 s until at least four pieces are recorded, so the kill comes
    // after saved progress; the block closes this connection before the kill.
    for (int i = 0; i < 2000 && completed_pieces(store) < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(completed_pieces(store), 4);
  }
  ::kill(child.pid(), SIGKILL);
  // 128 + SIGKILL, that is 137, shows the child was killed and did not end by itself.
  ASSERT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);

  // Full speed for the resume.
  sim.set_asset_pace(std::chrono::milliseconds(0));
  Launcher launcher(device_key);
  const auto after_restart = launcher.row(kTaskId);
  // After the restart the interrupted task reads paused.
  EXPECT_EQ(after_restart.state, "paused");
  const auto kept = completed_pieces(*launcher.app.store);
  // Fewer than 16 pieces must be kept, or nothing remains to resume.
  ASSERT_LT(kept, kRestartPieces) << "the kill came before the end";
  // The saved byte count equals the kept pieces: for example, 5 pieces give 5 × 65,536 = 327,680
  // bytes.
  EXPECT_EQ(after_restart.downloaded_bytes, kept * static_cast<std::int64_t>(kRestartPiece));

  // Cleared so that only the resume's requests are counted.
  sim.clear_requests();
  auto resume = start_args(sim.base_url());
  // Resume reads the authority keys, userId and taskId; the other start arguments go unread.
  resume["taskId"] = kTaskId;
  const auto resumed = launcher.call("resume_download", resume);
  ASSERT_TRUE(resumed.ok) << resumed.value;
  ASSERT_TRUE(launcher.app.download.engine->wait_until_idle(std::chrono::seconds(20)));
  const auto task = launcher.row(kTaskId);
  EXPECT_EQ(task.state, "completed");
  std::size_t pieces_fetched = 0;
  for (const auto& request : sim.requests()) pieces_fetched += request.path.starts_with("/assets/") ? 1 : 0;
  // There is one /assets/ request per piece: with 5 kept, 16 − 5 = 11, so no saved piece is
  // fetched again.
  EXPECT_EQ(pieces_fetched, static_cast<std::size_t>(kRestartPieces - kept));
  EXPECT_EQ(base::sha256_hex(test_support::read_file(task.destination_path)), base::sha256_hex(bytes));
}

// Three downloads where two may run at once: the third waits for a permit. A launcher killed then leaves
// all three resumable after the next start, and all three complete.
const std::array<std::string, 3> kThreeGames = {"restart-game-a", "restart-game-b", "restart-game-c"};

// The start arguments with another game, so each game has its own task id.
nlohmann::json start_args_of(const std::string& authority, const std::string& game) {
  auto args = start_args(authority);
  args["gameId"] = game;
  return args;
}

std::string task_of(const std::string& game) { return de::download_task_id(kUser, game, false, kRelease, "installer"); }

// Run only as the child of the next test.
TEST(DownloadRestart, ChildStartsThreeDownloads) {
  const char* authority = std::getenv("RESTART3_AUTHORITY");
  if (authority == nullptr) GTEST_SKIP() << "started by DownloadRestart.KilledWhileADownloadWaitsForAPermitResumesAllThree";
  Launcher launcher(std::getenv("RESTART_DEVICE_KEY"));
  for (const auto& game : kThreeGames) {
    const auto started = launcher.call("start_download", start_args_of(authority, game));
    ASSERT_TRUE(started.ok) << started.value;
  }
  std::printf("downloads-started\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

TEST(DownloadRestart, KilledWhileADownloadWaitsForAPermitResumesAllThree) {
  if (std::getenv("RESTART3_AUTHORITY") != nullptr) GTEST_SKIP();
  test_support::TempHome home;
  platform_sim::PlatformSim sim;
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  services::DeviceKey key{{std::make_shared<services::SecretKeyStore>(secrets)}};
  sim.add_session({std::string(de::testing::kToken), std::string(kUser), std::string(de::testing::kDevice),
                   key.public_key_text().value()});
  const std::string device_key = secrets->entry(services::kDeviceKeyName)->second;
  const std::string bytes = de::testing::pattern_bytes(kRestartPieces * kRestartPiece);
  for (const auto& game : kThreeGames) {
    platform_sim::add_release(sim, game, std::string(kRelease), "1.0", bytes, kRestartPiece);
  }
  // Slow enough that the first two are still running when the launcher is killed.
  sim.set_asset_pace(std::chrono::milliseconds(0), 8192, std::chrono::milliseconds(10));

  test_support::ChildProcess child({"/proc/self/exe", "--gtest_filter=DownloadRestart.ChildStartsThreeDownloads"},
                                   {"RESTART3_AUTHORITY=" + sim.base_url(), "RESTART_DEVICE_KEY=" + device_key});
  ASSERT_TRUE(child.wait_for_line("downloads-started", std::chrono::seconds(20))) << child.stderr_text();
  {
    auto connection = store::open_local_database(home.data_home() / "cn.orvalesk.launcher");
    ASSERT_TRUE(connection);
    store::LocalStore store(std::move(*connection));
    // Empty when the row is absent or cannot be loaded.
    const auto state_of = [&](const std::string& game) {
      auto loaded = de::load_download_task(store, task_of(game), kUser);
      return loaded && *loaded ? (*loaded)->state : std::string();
    };
    const auto states = [&] {
      std::multiset<std::string> seen;
      for (const auto& game : kThreeGames) seen.insert(state_of(game));
      return seen;
    };
    // A multiset, since which two downloads got the permits is not fixed.
    const std::multiset<std::string> waiting = {"downloading", "downloading", "queued"};
    for (int i = 0; i < 2000 && states() != waiting; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(states(), waiting) << "two downloads run and the third waits for a permit";
  }
  ::kill(child.pid(), SIGKILL);
  ASSERT_EQ(child.wait(std::chrono::seconds(10)), 128 + SIGKILL);

  sim.set_asset_pace(std::chrono::milliseconds(0));
  Launcher launcher(device_key);
  for (const auto& game : kThreeGames) {
    // Each task, including the one that never got a permit, reads paused after the restart and
    // resumes.
    EXPECT_EQ(launcher.row(task_of(game)).state, "paused") << game;
    auto resume = start_args_of(sim.base_url(), game);
    resume["taskId"] = task_of(game);
    const auto resumed = launcher.call("resume_download", resume);
    ASSERT_TRUE(resumed.ok) << game << ": " << resumed.value;
  }
  // 30 s here, for three full downloads.
  ASSERT_TRUE(launcher.app.download.engine->wait_until_idle(std::chrono::seconds(30)));
  for (const auto& game : kThreeGames) {
    const auto task = launcher.row(task_of(game));
    EXPECT_EQ(task.state, "completed") << game;
    EXPECT_EQ(base::sha256_hex(test_support::read_file(task.destination_path)), base::sha256_hex(bytes)) << game;
  }
}

}  // namespace
}  // namespace launcher::core
