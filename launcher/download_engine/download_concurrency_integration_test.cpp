// Several jobs at once: the two limiters, and pause and cancel of running and waiting jobs, with the asset
// host's gate holding every piece request until the test lets them go.
#include <gtest/gtest.h>

#include <thread>

#include "launcher/download_engine/download_test_fixture.hpp"

namespace launcher::download_engine {
namespace {

using testing::DownloadFixture;
using testing::pattern_bytes;

constexpr std::size_t kPiece = 4096;
constexpr int kPieces = 8;

struct Game {
  std::string id;
  std::string bytes;
  std::string task_id;
};

std::vector<Game> publish_games(DownloadFixture& f, int count) {
  std::vector<Game> games;
  for (int i = 0; i < count; ++i) {
    Game game{"game-" + std::to_string(i), pattern_bytes(kPieces * kPiece, static_cast<unsigned>(i)), ""};
    platform_sim::add_release(f.sim, game.id, "rel-1", "1.0", game.bytes, kPiece);
    game.task_id = download_task_id(testing::kUser, game.id, false, "rel-1", "installer");
    games.push_back(std::move(game));
  }
  return games;
}

StartDownloadArgs args_for(const DownloadFixture& f, const Game& game) {
  auto args = f.start_args();
  args.game_id = game.id;
  return args;
}

// Waits (briefly) until the asset host holds `count` requests, then a moment longer for any that should not come.
void await_held_requests(const DownloadFixture& f, std::size_t count) {
  for (int i = 0; i < 2000 && f.asset_requests() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::size_t completed_pieces(DownloadFixture& f, const std::string& task_id) {
  return static_cast<std::size_t>(kPieces) - load_download_chunks(*f.store, task_id, true)->size();
}

TEST(DownloadConcurrency, TwoJobsFourRequestsAndSignalsToRunningAndWaitingJobs) {
  DownloadFixture f;
  const auto games = publish_games(f, 4);
  f.sim.hold_asset_answers();
  // The first job's requests take all four permits before the others start, so the second running job's
  // workers all wait for a permit.
  ASSERT_TRUE(start_download(f.context(), args_for(f, games[0])));
  await_held_requests(f, 4);
  for (std::size_t i = 1; i < games.size(); ++i) ASSERT_TRUE(start_download(f.context(), args_for(f, games[i])));
  // Which of the others gets the second job permit is up to their threads; wait until it has asked for an address.
  for (int i = 0; i < 2000 && f.sign_requests() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  await_held_requests(f, 4);
  EXPECT_EQ(f.asset_requests(), 4u) << "four piece requests over all jobs";
  EXPECT_EQ(f.sign_requests(), 2u) << "two jobs hold permits; the others wait before they ask for an address";
  std::vector<const Game*> running, queued;
  for (const auto& game : games) (f.row(game.task_id).state == "downloading" ? running : queued).push_back(&game);
  ASSERT_EQ(running.size(), 2u);
  ASSERT_EQ(queued.size(), 2u);
  for (const auto* game : queued) EXPECT_EQ(f.row(game->task_id).state, "queued");
  ASSERT_EQ(running[0], &games[0]);
  // a: its requests hold every permit; b: its workers wait for one.
  const std::string running_a = running[0]->task_id, running_b = running[1]->task_id;
  const Game& waiting_cancelled = *queued[0];
  const Game& waiting_paused = *queued[1];
  // A waiting job hears signals once its thread has registered it (until then the commands write the row
  // themselves); writing the run value a fresh control holds anyway tells when that has happened.
  for (const auto* game : queued) {
    for (int i = 0; i < 2000 && !f.runtime.engine->signal_download_control(game->task_id, kControlRun); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  auto ctx = f.context();
  // The waiting jobs are told first: a running job that notices its own signal ends and hands its permit on,
  // and a waiting job told after that could already be downloading. Of the running jobs, b is told before a:
  // a's requests end at its signal, and b, had it not been told yet, would rightly begin requests with their
  // permits.
  // A partial file left by an earlier job of the waiting task goes with a cancel that asks for it.
  const auto waiting = f.row(waiting_cancelled.task_id);
  test_support::write_file(waiting.partial_path, "earlier bytes");
  ASSERT_TRUE(cancel_download(ctx, {std::string(testing::kUser), waiting_cancelled.task_id}, true));
  // Read before a running job is told to stop: until then neither can end and hand this job a permit.
  EXPECT_EQ(f.row(waiting_cancelled.task_id).state, "queued") << "the job writes the row when it stops";
  ASSERT_TRUE(pause_download(ctx, {std::string(testing::kUser), waiting_paused.task_id}));
  const auto paused = pause_download(ctx, {std::string(testing::kUser), running_b});
  ASSERT_TRUE(paused);
  EXPECT_EQ((*paused)["state"], "downloading") << "the paused state comes with the job's own event";
  const auto cancelled = cancel_download(ctx, {std::string(testing::kUser), running_a}, true);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["state"], "cancelled") << "answered at once";
  EXPECT_EQ((*cancelled)["downloadedBytes"], 0);
  f.sim.release_asset_answers();
  f.wait_idle();

  EXPECT_EQ(f.runtime.engine->jobs().peak(), 2u);
  EXPECT_EQ(f.runtime.engine->requests().peak(), 4u);
  EXPECT_EQ(f.asset_requests(), 4u) << "only the requests in flight were answered; no new ones began";

  const auto a = f.row(running_a);
  EXPECT_EQ(a.state, "cancelled");
  EXPECT_FALSE(base::path_exists(a.partial_path)) << "cancelled with its partial file";
  EXPECT_EQ(a.downloaded_bytes, 0);
  EXPECT_EQ(completed_pieces(f, running_a), 0u);

  const auto b = f.row(running_b);
  EXPECT_EQ(b.state, "paused");
  const std::size_t kept = completed_pieces(f, running_b);
  EXPECT_EQ(b.downloaded_bytes, static_cast<std::int64_t>(kept * kPiece));

  // The waiting jobs stopped as soon as they got their permit: never downloading, no request of their own.
  EXPECT_EQ(f.row(waiting_cancelled.task_id).state, "cancelled");
  EXPECT_FALSE(base::path_exists(waiting.partial_path));
  EXPECT_EQ(f.row(waiting_paused.task_id).state, "paused");
  EXPECT_EQ(f.sign_requests(), 2u);
  EXPECT_EQ(f.events.states(waiting_cancelled.task_id), (std::vector<std::string>{"queued", "cancelled", "cancelled"}));
  EXPECT_EQ(f.events.states(waiting_paused.task_id), (std::vector<std::string>{"queued", "queued", "paused"}));

  // Resuming fetches only what is missing.
  f.sim.clear_requests();
  ASSERT_TRUE(resume_download(f.context(), {f.authority(), std::string(testing::kUser), running_b}));
  f.wait_idle();
  EXPECT_EQ(f.row(running_b).state, "completed");
  EXPECT_EQ(f.asset_requests(), kPieces - kept);
  EXPECT_EQ(test_support::read_file(f.row(running_b).destination_path), running[1]->bytes);
}

// A job that waits for its permit holds no thread: however many wait, the threads at work are those of the
// two running jobs, and the waiting ones still run, in turn, once the gate opens.
TEST(DownloadConcurrency, WaitingJobsHoldNoThread) {
  DownloadFixture f;
  const auto games = publish_games(f, 24);
  f.sim.hold_asset_answers();
  for (const auto& game : games) ASSERT_TRUE(start_download(f.context(), args_for(f, game)));
  await_held_requests(f, 4);
  for (const auto& game : games) {
    for (int i = 0; i < 2000 && !f.runtime.engine->signal_download_control(game.task_id, kControlRun); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Each running job: its own thread (which is also its first worker), three more workers, a committer and
  // a digest follower. The threads that registered the waiting jobs are on their way back to the pool.
  auto& threads = f.runtime.engine->threads();
  const auto busy = [&] { return threads.threads() - threads.waiting(); };
  for (int i = 0; i < 400 && busy() > 2 * 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(busy(), 2u * 6u);
  f.sim.release_asset_answers();
  f.wait_idle();
  for (const auto& game : games) EXPECT_EQ(f.row(game.task_id).state, "completed") << game.id;
  EXPECT_EQ(f.runtime.engine->jobs().peak(), 2u);
}

// A worker that an exception ends while it holds a request permit (here the key store, while it renews a
// refused address) fails only its job: the permit comes back, and the next job still has four requests.
TEST(DownloadConcurrency, AWorkerEndedByAnExceptionGivesItsRequestPermitBack) {
  DownloadFixture f;
  f.publish(pattern_bytes(kPiece), kPiece);
  auto failing = f.context();
  failing.proofs.sign = [&f](std::string_view payload) -> std::expected<std::string, std::string> {
    if (f.asset_requests() > 0) throw std::runtime_error("the key store failed");
    return f.key.sign(payload);
  };
  f.sim.push_asset_fault(platform_sim::AssetFault::kExpired403);
  ASSERT_TRUE(start_download(failing, f.start_args()));
  f.wait_idle();
  ASSERT_EQ(f.row(f.installer_task_id()).state, "failed");

  const auto games = publish_games(f, 1);
  const std::size_t before = f.asset_requests();
  f.sim.hold_asset_answers();
  ASSERT_TRUE(start_download(f.context(), args_for(f, games[0])));
  await_held_requests(f, before + 4);
  EXPECT_EQ(f.asset_requests() - before, 4u) << "four requests in flight";
  f.sim.release_asset_answers();
  f.wait_idle();
  EXPECT_EQ(f.row(games[0].task_id).state, "completed");
}

TEST(DownloadConcurrency, CancelKeepingThePartialFileKeepsItsPieces) {
  DownloadFixture f;
  const auto games = publish_games(f, 1);
  f.sim.hold_asset_answers();
  ASSERT_TRUE(start_download(f.context(), args_for(f, games[0])));
  await_held_requests(f, 4);
  ASSERT_TRUE(cancel_download(f.context(), {std::string(testing::kUser), games[0].task_id}, false));
  f.sim.release_asset_answers();
  f.wait_idle();
  const auto task = f.row(games[0].task_id);
  EXPECT_EQ(task.state, "cancelled");
  EXPECT_EQ(task.downloaded_bytes, 0) << "the cancel cut the requests in flight short";
  EXPECT_TRUE(base::path_exists(task.partial_path));

  // A second job for the same task while one is registered is refused and leaves the first alone.
  f.sim.hold_asset_answers();
  ASSERT_TRUE(resume_download(f.context(), {f.authority(), std::string(testing::kUser), games[0].task_id}));
  await_held_requests(f, 4);
  ASSERT_TRUE(update_download_task_state(*f.store, games[0].task_id, "failed"));
  ASSERT_TRUE(resume_download(f.context(), {f.authority(), std::string(testing::kUser), games[0].task_id}));
  for (int i = 0; i < 400 && f.log().find("already running") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_NE(f.log().find("download failed: download task is already running"), std::string::npos);
  f.sim.release_asset_answers();
  f.wait_idle();
  EXPECT_EQ(f.row(games[0].task_id).state, "completed") << "the job that ran went on";
}

}  // namespace
}  // namespace launcher::download_engine
