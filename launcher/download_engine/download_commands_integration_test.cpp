// The download commands' state rules, with a recorder in place of the job thread, the real database and the
// simulator for the release and content lookups.
#include "launcher/download_engine/download_commands.hpp"

#include <gtest/gtest.h>

#include "launcher/download_engine/download_test_fixture.hpp"

namespace launcher::download_engine {
namespace {

using testing::DownloadFixture;
using testing::kGame;
using testing::kRelease;
using testing::kUser;

// Their integer values appear in the scoped traces of the state table.
enum class Command { kStart, kContent, kResume, kPause, kCancel, kDelete };

// Publishes a 3000-byte installer at 1024 bytes a piece, and a 500-byte video asset in content
// version content-1, before each test.
class DownloadCommands : public ::testing::Test {
 protected:
  DownloadCommands() {
    f.publish(installer, 1024);
    f.sim.add_content_file(std::string(kGame), "content-1", "video", video);
    f.sim.set_content(std::string(kGame), {{"contentId", "content-1"},
                                           {"assets", {{{"assetId", "video"}, {"type", "video"}, {"size", video.size()},
                                                        {"sha256", base::sha256_hex(video)}, {"mimeType", "video/mp4"}}}}});
  }

  // Swaps the job thread for a recorder, so each spawned job and plan is kept for inspection and
  // no download runs.
  DownloadCommandContext context() {
    auto context = f.context();
    context.spawn = [this](DownloadJobContext job, DownloadJobPlan spec) { spawned.push_back({std::move(job), std::move(spec)}); };
    return context;
  }

  // A row of the installer (or of the content asset) in `state`, with the paths the commands would give it.
  DownloadTask put_row(bool content, const std::string& state) {
    services::ResourceArtifact artifact;
    artifact.size = content ? video.size() : installer.size();
    artifact.sha256 = base::sha256_hex(content ? video : installer);
    auto task = content ? new_download_task(kUser, kGame, true, "content-1", "video", artifact)
                        : new_download_task(kUser, kGame, false, kRelease, "installer", artifact);
    if (content) {
      // Content paths come from the resource cache and the fixed relative path asset.mp4.
      build_content_task_paths(task, f.runtime.resource_cache_dir, "asset.mp4");
    } else {
      // Release paths need the artifact's type and relative path, filled in only here.
      artifact.type = "installer";
      artifact.relative_path = "setup.exe";
      set_release_task_paths(task, f.runtime, artifact);
    }
    task.state = state;
    // A failed upsert is reported but the row is still returned.
    EXPECT_TRUE(upsert_download_task(*f.store, task, task.scope, task.release_id));
    return task;
  }

  // Start commands ignore `task_id` and derive their own from the arguments; `user` lets a case
  // ask as a different user.
  CommandResult run(Command command, const std::string& task_id, const std::string& user = std::string(kUser)) {
    switch (command) {
      case Command::kStart: return start_download(context(), f.start_args());
      case Command::kContent:
        return start_content_download(context(), {f.authority(), user, std::string(kGame), "content-1", "video"});
      case Command::kResume: return resume_download(context(), {f.authority(), user, task_id});
      case Command::kPause: return pause_download(context(), {user, task_id});
      case Command::kCancel: return cancel_download(context(), {user, task_id}, false);
      case Command::kDelete: return delete_downloaded_package(context(), {user, task_id});
    }
    // Reached only for a value outside the listed commands.
    return nullptr;
  }

  // Clears task rows, recorded events, simulator requests and recorded spawns, so each table case
  // starts alone.
  void reset() {
    ASSERT_TRUE(f.store->with_connection([](base::sqlite::Connection& db) { return db.exec("DELETE FROM download_tasks"); }));
    f.events.clear();
    f.sim.clear_requests();
    spawned.clear();
  }

  struct Spawned {
    DownloadJobContext job;
    DownloadJobPlan spec;
  };

  // 3000 bytes is 3 pieces at 1024 bytes a piece; the 500-byte video fits in one piece.
  const std::string installer = testing::pattern_bytes(3000);
  const std::string video = testing::pattern_bytes(500, 3);
  DownloadFixture f;
  std::vector<Spawned> spawned;
};

// Runs every command against every stored state, with and without a registered job, checking the
// answer, the row, the spawns, the events and the control word.
TEST_F(DownloadCommands, StateRules) {
  struct Case {
    std::string state;  // "" for no row
    bool job;           // a job is registered for the task
    Command command;
    std::string answer;  // the view's state, "null", or the refusal's message
    std::string row;     // the row's state afterwards; "" when it is gone
    std::size_t spawns;
    std::size_t events;
    // With a registered job, the control word must end at this value; the default means no signal
    // was sent.
    std::uint8_t control = kControlRun;
  };
  const std::string not_found = "下载任务不存在。";
  // A row reads: {"queued", true, kPause, "queued", "queued", 0, 1, kControlPause} means a job
  // took the pause, the row stays queued, one event went out, and the control holds pause.
  const std::vector<Case> cases = {
      {"", false, Command::kStart, "queued", "queued", 1, 1},
      {"", false, Command::kContent, "queued", "queued", 1, 1},
      {"", false, Command::kResume, not_found, "", 0, 0},
      {"", false, Command::kPause, not_found, "", 0, 0},
      {"", false, Command::kCancel, not_found, "", 0, 0},
      {"", false, Command::kDelete, not_found, "", 0, 0},
      {"queued", false, Command::kStart, "queued", "queued", 0, 0},
      {"queued", false, Command::kContent, "queued", "queued", 0, 0},
      {"queued", false, Command::kResume, std::string(kCannotResume), "queued", 0, 0},
      {"queued", false, Command::kPause, "paused", "paused", 0, 1},
      {"queued", true, Command::kPause, "queued", "queued", 0, 1, kControlPause},
      {"queued", false, Command::kCancel, "cancelled", "cancelled", 0, 1},
      {"queued", true, Command::kCancel, "cancelled", "queued", 0, 1, kControlCancel},
      {"queued", false, Command::kDelete, std::string(kActiveCannotDelete), "queued", 0, 0},
      {"downloading", false, Command::kStart, "downloading", "downloading", 0, 0},
      {"downloading", false, Command::kResume, std::string(kCannotResume), "downloading", 0, 0},
      {"downloading", false, Command::kPause, "paused", "paused", 0, 1},
      {"downloading", true, Command::kPause, "downloading", "downloading", 0, 1, kControlPause},
      {"downloading", true, Command::kCancel, "cancelled", "downloading", 0, 1, kControlCancel},
      {"downloading", false, Command::kDelete, std::string(kActiveCannotDelete), "downloading", 0, 0},
      {"paused", false, Command::kStart, "queued", "queued", 1, 1},
      {"paused", false, Command::kContent, "paused", "paused", 0, 0},
      {"paused", false, Command::kResume, "queued", "queued", 1, 1},
      {"paused", false, Command::kPause, "paused", "paused", 0, 1},
      {"paused", false, Command::kCancel, "cancelled", "cancelled", 0, 1},
      {"paused", false, Command::kDelete, std::string(kActiveCannotDelete), "paused", 0, 0},
      {"failed", false, Command::kStart, "queued", "queued", 1, 1},
      {"failed", false, Command::kContent, "failed", "failed", 0, 0},
      {"failed", false, Command::kResume, "queued", "queued", 1, 1},
      {"failed", false, Command::kPause, std::string(kCannotPause), "failed", 0, 0},
      {"failed", false, Command::kCancel, "cancelled", "cancelled", 0, 1},
      {"failed", false, Command::kDelete, "null", "", 0, 1},
      {"cancelled", false, Command::kStart, "queued", "queued", 1, 1},
      {"cancelled", false, Command::kResume, "queued", "queued", 1, 1},
      {"cancelled", false, Command::kPause, std::string(kCannotPause), "cancelled", 0, 0},
      {"cancelled", false, Command::kCancel, "cancelled", "cancelled", 0, 1},
      {"cancelled", false, Command::kDelete, "null", "", 0, 1},
      {"completed", false, Command::kStart, "completed", "completed", 0, 0},
      {"completed", false, Command::kContent, "completed", "completed", 0, 0},
      {"completed", false, Command::kResume, std::string(kCannotResume), "completed", 0, 0},
      {"completed", false, Command::kPause, std::string(kCannotPause), "completed", 0, 0},
      {"completed", false, Command::kCancel, std::string(kCompletedCannotCancel), "completed", 0, 0},
      {"completed", false, Command::kDelete, "null", "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state + " / command " + std::to_string(static_cast<int>(c.command)) + (c.job ? " / with job" : ""));
    reset();
    const bool content = c.command == Command::kContent;
    // Only the content-start cases use the content task id; all others use the installer's.
    const std::string task_id = content ? download_task_id(kUser, kGame, true, "content-1", "video") : f.installer_task_id();
    if (!c.state.empty()) put_row(content, c.state);
    std::optional<DownloadControl> control;
    // Registering a control lets signal_download_control find a job for the task.
    if (c.job) control = f.runtime.engine->register_control(task_id);

    const auto result = run(c.command, task_id);
    if (result) {
      EXPECT_EQ(result->is_null() ? "null" : (*result)["state"].get<std::string>(), c.answer);
    } else {
      EXPECT_EQ(result.error().message, c.answer);
    }
    // A missing row reads back with an empty state.
    EXPECT_EQ(f.row(task_id).state, c.row);
    EXPECT_EQ(spawned.size(), c.spawns);
    EXPECT_EQ(f.events.events().size(), c.events);
    if (control) {
      EXPECT_EQ((*control)->load(), c.control);
    }
    // Dropping the control keeps the next case from seeing a job.
    f.runtime.engine->remove_download_control(task_id);

    // Another user asking for the same task id finds nothing.
    if (c.command != Command::kStart && c.command != Command::kContent && !c.state.empty()) {
      // Same task id, other user: every command that loads an existing row must answer not-found.
      const auto other = run(c.command, task_id, "user-2");
      ASSERT_FALSE(other);
      EXPECT_EQ(other.error().code, services::ErrorCode::kDownloadTaskNotFound);
      EXPECT_EQ(other.error().message, not_found);
    }
  }
}

// Runs a restart of a failed task twice, with and without piece rows, checking that the partial
// file is kept only when piece rows exist.
TEST_F(DownloadCommands, RestartDiscardsThePartialFileOnlyWithoutPieceRows) {
  for (const bool with_pieces : {false, true}) {
    SCOPED_TRACE(with_pieces ? "with piece rows" : "without piece rows");
    reset();
    const auto task = put_row(false, "failed");
    test_support::write_file(task.partial_path, "partial");
    if (with_pieces) {
      // One piece row spanning the whole 3000 bytes is enough to count as progress.
      ASSERT_TRUE(plan_download_chunks(*f.store, task.task_id, {{DownloadChunk{"", 0, 0, 2999}}}));
    }
    ASSERT_TRUE(run(Command::kStart, task.task_id));
    EXPECT_EQ(base::path_exists(task.partial_path), with_pieces);
    ASSERT_EQ(spawned.size(), 1u);
    // The restart uses the artifact's piece size and hashes, not the stored rows.
    EXPECT_EQ(spawned[0].spec.piece_size, 1024u) << "the artifact's piece size";
    EXPECT_EQ(spawned[0].spec.piece_hashes.size(), 3u);
    EXPECT_FALSE(spawned[0].job.content);
  }
}

TEST_F(DownloadCommands, ResumeWithPieceRowsAsksNoServiceAndUsesTheRows) {
  const auto task = put_row(false, "paused");
  const std::string hash(64, 'c');
  // Two rows, 0 to 1999 with a hash and 2000 to 2999 without, so the piece size must come out as
  // 2000.
  ASSERT_TRUE(plan_download_chunks(*f.store, task.task_id, {{DownloadChunk{hash, 0, 0, 1999}, DownloadChunk{"", 1, 2000, 2999}}}));
  ASSERT_TRUE(run(Command::kResume, task.task_id));
  // Resume with piece rows makes no request to the simulator.
  EXPECT_TRUE(f.sim.requests().empty());
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].spec.piece_size, 2000u);
  EXPECT_EQ(spawned[0].spec.piece_hashes, (std::vector<std::string>{hash, ""}));
  EXPECT_EQ(spawned[0].spec.task.destination_path, task.destination_path);

  // A content task restarts through its own kind of job.
  reset();
  // A content task with piece rows also resumes from its rows without a manifest request.
  const auto content = put_row(true, "cancelled");
  ASSERT_TRUE(plan_download_chunks(*f.store, content.task_id, {{DownloadChunk{"", 0, 0, 499}}}));
  ASSERT_TRUE(run(Command::kResume, content.task_id));
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(spawned[0].job.content);
}

// Without piece rows a content task starts over from the content description, never from a release.
TEST_F(DownloadCommands, ResumeOfAContentTaskWithoutPieceRowsReadsTheContent) {
  const auto content = put_row(true, "paused");
  // The stale partial file must be gone after the restart.
  test_support::write_file(content.partial_path, "old bytes");
  const auto resumed = run(Command::kResume, content.task_id);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ((*resumed)["state"], "queued");
  EXPECT_EQ((*resumed)["scope"], "content");
  // Exactly one content manifest request, and no release request.
  EXPECT_EQ(f.sim.requests_to("/v1/games/game-1/content").size(), 1u);
  EXPECT_TRUE(f.sim.requests_to("/v1/games/game-1/resources").empty());
  EXPECT_FALSE(base::path_exists(content.partial_path)) << "the old partial file goes";
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_TRUE(spawned[0].job.content);
  EXPECT_EQ(spawned[0].spec.task.destination_path, content.destination_path);
  // The total comes from the manifest: the 500-byte video.
  EXPECT_EQ(spawned[0].spec.task.total_bytes, static_cast<std::int64_t>(video.size()));
  EXPECT_EQ(f.row(content.task_id).state, "queued");

  // An asset no longer in the content version leaves the row as it was.
  reset();
  // Same task id as before the reset, now in the failed state.
  put_row(true, "failed");
  // An empty asset list makes the asset missing from the content version.
  f.sim.set_content(std::string(kGame), {{"contentId", "content-1"}, {"assets", nlohmann::ordered_json::array()}});
  const auto missing = run(Command::kResume, content.task_id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "内容资产不存在。");
  // The failed lookup happens before the discard, so the row keeps its state and nothing is
  // spawned.
  EXPECT_EQ(f.row(content.task_id).state, "failed");
  EXPECT_TRUE(spawned.empty());
}

// Checks refusals that leave no row, file or job changed.
TEST_F(DownloadCommands, RefusalsBeforeAnyChange) {
  auto args = f.start_args();
  // A release id other than the published one gets the changed-release refusal and no row.
  args.release_id = "rel-0";
  auto changed = start_download(context(), args);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "资源版本已变更，请刷新后重试。");
  EXPECT_EQ(f.row(download_task_id(kUser, kGame, false, "rel-0", "installer")).state, "");

  // A plan the job could never hold, or a size no task can record, is refused as an invalid answer, before
  // a row exists.
  for (const std::int64_t size : {std::int64_t{1} << 50, std::int64_t{-1}}) {
    auto bad = f.publish(installer, 1024);
    // The size is overridden and the piece hashes dropped, so the plan must come from size and
    // pieceSize alone.
    bad["release"]["resources"][0]["size"] = size;
    bad["release"]["resources"][0]["pieceSize"] = 4096;
    bad["release"]["resources"][0].erase("pieces");
    f.sim.set_release(std::string(kGame), bad);
    auto refused = start_download(context(), f.start_args());
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error().code, services::ErrorCode::kDownloadAuthorityFailed);
    EXPECT_EQ(refused.error().message, "资源服务响应无效。");
    EXPECT_EQ(f.row(f.installer_task_id()).state, "");
    EXPECT_TRUE(spawned.empty());
  }
  // Restores the good release for the checks that follow.
  f.publish(installer, 1024);

  auto bad_device = f.start_args();
  bad_device.authority.device_id = "";
  // An empty device id fails identifier validation before any request.
  EXPECT_EQ(start_download(context(), bad_device).error().message, "设备标识 无效。");
  // The content download passes the device id on unchecked: here the simulator refuses the proof.
  const auto unchecked = start_content_download(
      context(), {{f.sim.base_url(), std::string(testing::kToken), ""}, std::string(kUser), std::string(kGame), "content-1", "video"});
  ASSERT_FALSE(unchecked);
  EXPECT_EQ(unchecked.error().code, services::ErrorCode::kDownloadAuthorityFailed);
  // The request reached the content endpoint once, showing the empty device id got past the
  // command's own checks.
  EXPECT_EQ(f.sim.requests_to("/v1/games/game-1/content").size(), 1u);

  // A malformed task id fails validation before the store is read.
  EXPECT_EQ(pause_download(context(), {std::string(kUser), "not a task"}).error().message, "任务标识 无效。");
  // A row whose destination lies outside the launcher's download folder.
  const auto paths_elsewhere = [&] {
    auto task = put_row(false, "failed");
    task.destination_path = "/tmp/elsewhere";
    EXPECT_TRUE(upsert_download_task(*f.store, task, "release", kRelease));
    return task;
  }();
  EXPECT_EQ(resume_download(context(), {f.authority(), std::string(kUser), paths_elsewhere.task_id}).error().message,
            kTaskPathsInvalid);
  // Cancel with delete refuses such a task at the path check.
  EXPECT_EQ(cancel_download(context(), {std::string(kUser), paths_elsewhere.task_id}, true).error().message, kTaskPathsInvalid);
  // A failed task whose paths do not pass is still deleted, its files left alone.
  EXPECT_TRUE(delete_downloaded_package(context(), {std::string(kUser), paths_elsewhere.task_id}));
  // The row is gone even though its files were not touched.
  EXPECT_EQ(f.row(paths_elsewhere.task_id).state, "");

  // So is a completed one whose download folder has changed since: its file stays where it is.
  reset();
  const auto completed = put_row(false, "completed");
  test_support::write_file(completed.destination_path, "done");
  auto moved = context();
  // Moving the download folder makes the completed task's paths fail the check.
  moved.runtime.download_dir = f.home.home() / "other-downloads";
  ASSERT_TRUE(delete_downloaded_package(moved, {std::string(kUser), completed.task_id}));
  EXPECT_EQ(f.row(completed.task_id).state, "");
  // The file in the old folder is untouched.
  EXPECT_EQ(test_support::read_file(completed.destination_path), "done");
  EXPECT_EQ(f.events.events().back().name, kTaskDeletedEvent);
}

TEST_F(DownloadCommands, FilesAndEventsOfCancelAndDelete) {
  auto task = put_row(false, "paused");
  ASSERT_TRUE(plan_download_chunks(*f.store, task.task_id, {{DownloadChunk{"", 0, 0, 2999}}}));
  // Completing the single 3000-byte piece gives the row 3000 downloaded bytes.
  ASSERT_TRUE(record_completed_chunk(*f.store, task.task_id, 0));
  // Puts the row back to paused before the cancels.
  ASSERT_TRUE(update_download_task_state(*f.store, task.task_id, "paused"));
  // No partial file: nothing to delete and the pieces stay.
  auto kept = cancel_download(context(), {std::string(kUser), task.task_id}, true);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["downloadedBytes"], 3000);
  EXPECT_EQ(f.row(task.task_id).downloaded_bytes, 3000);

  test_support::write_file(task.partial_path, "partial");
  // Now a partial file exists, so it is deleted, and the bytes and piece rows reset.
  auto dropped = cancel_download(context(), {std::string(kUser), task.task_id}, true);
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["downloadedBytes"], 0);
  EXPECT_FALSE(base::path_exists(task.partial_path));

  test_support::write_file(task.destination_path, "done");
  test_support::write_file(task.partial_path, "partial");
  // Delete removes both the finished file and the partial file.
  ASSERT_TRUE(delete_downloaded_package(context(), {std::string(kUser), task.task_id}));
  EXPECT_FALSE(base::path_exists(task.destination_path));
  EXPECT_FALSE(base::path_exists(task.partial_path));
  const auto events = f.events.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, kTaskDeletedEvent);
  // The deleted event carries only the task id.
  EXPECT_EQ(events.back().payload, nlohmann::ordered_json({{"taskId", task.task_id}}));
}

// Where another user may write to the download folder, the task's folder can be a link to elsewhere: the
// job writes nothing there, and the commands delete nothing there and answer with their path message.
TEST_F(DownloadCommands, LinksOnTheWayAreNeverFollowed) {
  namespace fs = std::filesystem;
  const auto elsewhere = f.home.home() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(f.runtime.download_dir);
  // The user's folder inside the download folder is a link to a folder elsewhere.
  fs::create_directory_symlink(elsewhere, f.runtime.download_dir / kUser);

  // A full download through the fixture fails instead of writing through the link.
  EXPECT_EQ(f.download(f.start_args()).state, "failed");
  EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing was written through the link";

  auto task = put_row(false, "failed");
  test_support::write_file(task.destination_path, "someone else's");
  test_support::write_file(task.partial_path, "someone else's");
  // Cancel with delete refuses, and neither file changes.
  auto cancelled = cancel_download(context(), {std::string(kUser), task.task_id}, true);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message, kTaskPathsInvalid);
  // This refusal can only come from the destination removal's link error, since a failing path
  // check would have deleted the row and succeeded.
  auto deleted = run(Command::kDelete, task.task_id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, kTaskPathsInvalid);
  EXPECT_EQ(test_support::read_file(task.destination_path), "someone else's");
  EXPECT_EQ(test_support::read_file(task.partial_path), "someone else's");
}

// Makes every event emit fail, to show that the job is spawned only after the view is published.
TEST_F(DownloadCommands, AnEventThatCannotBeSentStartsNoJob) {
  f.events.fail_with("no pages");
  const auto started = start_download(context(), f.start_args());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().code, services::ErrorCode::kLocalOperationFailed);
  EXPECT_EQ(started.error().message, kCannotPublishState);
  // The upsert ran before the publish, so the queued row remains without a job.
  EXPECT_EQ(f.row(f.installer_task_id()).state, "queued") << "what was written stays";
  EXPECT_TRUE(spawned.empty());
  // A later pause finds no job and stores the pause, after which the task can be resumed.
  f.events.fail_with(std::nullopt);
  // No job was spawned or registered, so the pause is written to the row directly.
  ASSERT_TRUE(pause_download(context(), {std::string(kUser), f.installer_task_id()}));
  EXPECT_EQ(f.row(f.installer_task_id()).state, "paused");
}

}  // namespace
}  // namespace launcher::download_engine
