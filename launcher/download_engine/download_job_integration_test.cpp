// Download jobs against the simulator's asset host, with the real database: the normal road, the faults an
// asset host can show, and the rows a job finds when it starts.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <thread>

#include "launcher/download_engine/download_test_fixture.hpp"
#include "launcher/download_engine/piece_workers.hpp"
#include "platform/regular_file.hpp"
#include "tests/support/answer_within.hpp"
#include "tests/support/odd_files.hpp"

namespace launcher::download_engine {
namespace {

using platform_sim::AssetFault;
using testing::DownloadFixture;
using testing::pattern_bytes;

constexpr std::size_t kPiece = 4096;

TEST(DownloadJob, FetchesEveryPieceOnceAndPlacesTheVerifiedFile) {
  DownloadFixture f;
  const std::string bytes = pattern_bytes(5 * kPiece + 100);
  f.publish(bytes, kPiece);
  const auto task = f.download(f.start_args());

  EXPECT_EQ(task.state, "completed");
  EXPECT_EQ(task.downloaded_bytes, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(test_support::read_file(task.destination_path), bytes);
  EXPECT_FALSE(base::path_exists(task.partial_path));
  EXPECT_EQ(std::filesystem::path(task.destination_path).parent_path(), f.runtime.download_dir / "user-1" / "game-1" / "rel-1");
  EXPECT_EQ(f.asset_requests(), 6u);
  EXPECT_EQ(f.sign_requests(), 1u);
  for (const auto& request : f.sim.requests()) {
    if (!request.path.starts_with("/assets/")) continue;
    EXPECT_EQ(request.header("Accept-Encoding"), "identity");
    EXPECT_TRUE(request.header("Range")->starts_with("bytes="));
  }
  EXPECT_EQ(f.events.states(task.task_id), (std::vector<std::string>{"queued", "downloading", "completed"}));

  // Progress reports the database's sum after each piece, so it only grows and ends at the total.
  std::vector<std::int64_t> progress;
  for (const auto& event : f.events.events()) {
    if (event.name != kProgressEvent) continue;
    EXPECT_EQ(event.payload.begin().key(), "taskId");
    EXPECT_FALSE(event.payload.contains("state"));
    progress.push_back(event.payload["downloadedBytes"]);
  }
  ASSERT_EQ(progress.size(), 6u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), static_cast<std::int64_t>(bytes.size()));
}

// Each case scripts the asset host or the authority, runs one download and checks how the task ended.
struct FaultCase {
  std::string name;
  std::size_t pieces;  // 1: a single worker meets every fault; more: the faults land on any piece
  bool piece_hashes;
  std::function<void(DownloadFixture&)> script;
  std::string state;
  std::string log;  // the "download failed: " line's text after the prefix; empty: no such line
  std::size_t sign_requests = 0;  // 0: not checked
  // Run while the first piece request waits at the asset host, after the job's own signing request.
  std::function<void(DownloadFixture&)> while_fetching = nullptr;
  // Short only where the case is about stalls: a busy machine may pause any transfer for that long.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
};

// Starts the download and waits for its job; `while_fetching` runs with the first piece request held.
DownloadTask run_download(DownloadFixture& f, const std::function<void(DownloadFixture&)>& while_fetching) {
  if (!while_fetching) return f.download(f.start_args());
  f.sim.hold_asset_answers();
  EXPECT_TRUE(start_download(f.context(), f.start_args()));
  for (int i = 0; i < 2000 && f.asset_requests() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while_fetching(f);
  f.sim.release_asset_answers();
  f.wait_idle();
  return f.row(f.installer_task_id());
}

TEST(DownloadJob, FaultMatrix) {
  const auto pieces_of = [](std::size_t n) { return n == 1 ? kPiece : n * kPiece - 1000; };
  const std::vector<FaultCase> cases = {
      {"expiry after five requests: one renewal for all workers", 8, true,
       [](DownloadFixture& f) { f.sim.set_address_uses(5); }, "completed", "", 2},
      {"always 403", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kExpired403, 100); }, "paused",
       "signed URL expired", 5},
      {"401 once", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kExpired401); }, "completed", "", 2},
      {"renewal refused", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kExpired403); }, "failed",
       "HTTP download failed: Authority returned 500 Internal Server Error", 2,
       [](DownloadFixture& f) { f.sim.script("POST", "/v1/fss/sign", platform_sim::scripted(500, R"({"detail":"no"})")); }},
      {"flipped byte with piece hashes", 4, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kWrongByte); },
       "completed", ""},
      {"flipped byte on every attempt", 1, true,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kWrongByte, 3); }, "failed", "SHA-256 mismatch: expected "},
      {"flipped byte without piece hashes", 4, false,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kWrongByte); }, "failed", "SHA-256 mismatch: expected "},
      {"short body once", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kShortBody); }, "completed", ""},
      {"short body", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kShortBody, 3); }, "failed",
       "invalid HTTP Range response: expected 4096 bytes, got 4095"},
      {"long body", 1, true, [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kLongBody, 3); }, "failed",
       "invalid HTTP Range response: expected 4096 bytes, got 4097"},
      {"200 to a ranged request", 1, true,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kWholeFile200, 3); }, "failed",
       "invalid HTTP Range response: expected 206, got 200 OK"},
      {"wrong Content-Range", 1, true,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kWrongContentRange, 3); }, "failed",
       "invalid HTTP Range response: expected bytes 0-4095/..., got bytes 1-4096/4096"},
      {"dropped connection on the first attempt", 4, true,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kDropConnection); }, "completed", ""},
      {"dropped connection on every attempt", 1, true,
       [](DownloadFixture& f) { f.sim.push_asset_fault(AssetFault::kDropConnection, 3); }, "failed",
       "Transferred a partial file"},
      {"stalled server", 1, true, [](DownloadFixture& f) { f.sim.set_asset_pace(std::chrono::milliseconds(600)); },
       "failed", "HTTP download failed: the transfer stalled for 150 ms", 0, nullptr, std::chrono::milliseconds(150)},
      {"stall in the middle of the body", 1, true,
       [](DownloadFixture& f) { f.sim.set_asset_pace({}, 1000, std::chrono::milliseconds(600)); }, "failed",
       "HTTP download failed: the transfer stalled for 150 ms", 0, nullptr, std::chrono::milliseconds(150)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f(c.stall_limit);
    const std::string bytes = pattern_bytes(pieces_of(c.pieces));
    f.publish(bytes, kPiece, c.piece_hashes);
    c.script(f);
    const auto task = run_download(f, c.while_fetching);
    EXPECT_EQ(task.state, c.state);
    const std::string log = f.log();
    if (c.log.empty()) {
      EXPECT_EQ(log.find("download failed: "), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find("download failed: " + c.log), std::string::npos) << log;
    }
    if (c.sign_requests != 0) {
      EXPECT_EQ(f.sign_requests(), c.sign_requests);
    }
    if (c.state == "completed") {
      EXPECT_EQ(test_support::read_file(task.destination_path), bytes);
    } else {
      EXPECT_FALSE(base::path_exists(task.destination_path));
    }
    EXPECT_EQ(f.events.states(task.task_id).back(), c.state) << "the job's last event carries the row's state";
  }
}

// An asset host that sends every piece request on elsewhere: followed over http(s) within a small limit, never
// to another scheme.
TEST(DownloadJob, PieceRequestsFollowRedirects) {
  struct Case {
    std::string name;
    std::function<std::string(const DownloadFixture&, const httplib::Request&)> location;
    std::string state;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"to the asset host", [](const DownloadFixture& f, const httplib::Request& r) { return f.sim.origin() + r.target; },
       "completed", ""},
      {"to a file", [](const DownloadFixture&, const httplib::Request&) { return std::string("file:///etc/hostname"); },
       "failed", "HTTP download failed: Unsupported protocol"},
      {"in a circle", [](const DownloadFixture&, const httplib::Request& r) { return r.target; }, "failed",
       "HTTP download failed: Number of redirects hit maximum amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture f;
    httplib::Server redirector;
    redirector.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", c.location(f, request));
    });
    const int port = redirector.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { redirector.listen_after_bind(); });
    f.sim.set_asset_origin("http://127.0.0.1:" + std::to_string(port));
    const std::string bytes = pattern_bytes(3 * kPiece);
    f.publish(bytes, kPiece);
    const auto task = f.download(f.start_args());
    redirector.stop();
    serving.join();
    EXPECT_EQ(task.state, c.state) << f.log();
    if (c.log.empty()) {
      EXPECT_EQ(test_support::read_file(task.destination_path), bytes);
      EXPECT_EQ(f.asset_requests(), 3u);
    } else {
      EXPECT_NE(f.log().find("download failed: " + c.log), std::string::npos) << f.log();
      EXPECT_EQ(f.asset_requests(), 0u);
    }
  }
}

// True once `condition` holds; false when it did not within a generous deadline.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A server that drips a few bytes now and then keeps every piece in flight for minutes: a pause or cancel
// still ends the job at once, and the row says what was asked, never "failed".
TEST(DownloadJob, PauseAndCancelReachRequestsInFlight) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel with the partial file" : "pause");
    DownloadFixture f;
    constexpr std::size_t kLargePiece = 64 * 1024;
    f.publish(pattern_bytes(4 * kLargePiece), kLargePiece);
    f.sim.set_asset_pace({}, 64, std::chrono::milliseconds(100));
    ASSERT_TRUE(start_download(f.context(), f.start_args()));
    ASSERT_TRUE(eventually([&] { return f.asset_requests() == 4; }));
    const TaskArgs args{std::string(testing::kUser), f.installer_task_id()};
    ASSERT_TRUE(cancel ? cancel_download(f.context(), args, true) : pause_download(f.context(), args));
    f.wait_idle();
    const auto task = f.row(f.installer_task_id());
    EXPECT_EQ(task.state, cancel ? "cancelled" : "paused");
    EXPECT_EQ(base::path_exists(task.partial_path), !cancel);
    EXPECT_EQ(task.downloaded_bytes, 0);
    EXPECT_EQ(f.log().find("download failed"), std::string::npos) << f.log();
    EXPECT_EQ(f.events.states(task.task_id).back(), task.state);
  }
}

// A worker whose address renewal fails after the task was cancelled must not turn the cancel into a failure:
// the row ends cancelled and the partial file goes, as the cancel asked.
TEST(DownloadJob, ACancelWinsOverAWorkerErrorThatFollowsIt) {
  DownloadFixture f;
  f.publish(pattern_bytes(kPiece), kPiece);
  f.sim.push_asset_fault(AssetFault::kExpired403);
  f.sim.hold_asset_answers();
  ASSERT_TRUE(start_download(f.context(), f.start_args()));
  // Held at the asset host's own gate, past the one that hold_answers closes below.
  ASSERT_TRUE(eventually([&] { return f.sim.held_asset_requests() == 1; }));
  // The job has its first address; the renewal after the 403 is held, then refused.
  f.sim.script("POST", "/v1/fss/sign", platform_sim::scripted(500, R"({"detail":"no"})"));
  f.sim.hold_answers();
  f.sim.release_asset_answers();
  ASSERT_TRUE(eventually([&] { return f.sign_requests() == 2; }));
  const auto cancelled = cancel_download(f.context(), {std::string(testing::kUser), f.installer_task_id()}, true);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ((*cancelled)["state"], "cancelled");
  f.sim.release_answers();
  f.wait_idle();
  const auto task = f.row(f.installer_task_id());
  EXPECT_EQ(task.state, "cancelled");
  EXPECT_FALSE(base::path_exists(task.partial_path));
  EXPECT_EQ(f.log().find("download failed"), std::string::npos) << f.log();
}

// A job run on the test's thread for the installer task as the commands would have queued it.
struct DirectJob {
  DownloadFixture& f;
  DownloadJobPlan spec;

  DirectJob(DownloadFixture& fixture, const std::string& bytes, std::optional<std::string> row_state)
      : f(fixture) {
    services::ResourceArtifact artifact;
    artifact.size = bytes.size();
    artifact.sha256 = base::sha256_hex(bytes);
    artifact.type = "installer";
    artifact.relative_path = "setup.exe";
    spec.task = new_download_task(testing::kUser, testing::kGame, false, testing::kRelease, "installer", artifact);
    set_release_task_paths(spec.task, f.runtime, artifact);
    if (row_state) {
      spec.task.state = *row_state;
      EXPECT_TRUE(upsert_download_task(*f.store, spec.task, "release", testing::kRelease));
    }
  }
  JobOutcome run() { return run_with(f.events.sink()); }
  JobOutcome run_with(EventSink events) {
    DownloadJobContext context{std::move(events), f.runtime, f.store, f.log_dir(), {}, false};
    context.authority.base_url = f.sim.base_url();
    context.authority.access_token = testing::kToken;
    context.authority.device_id = testing::kDevice;
    context.authority.proofs.sign = [this](std::string_view payload) { return f.key.sign(payload); };
    return run_download_job(context, spec);
  }
};

// A fault that escapes a piece worker as an exception (here the event sink's) ends the job as failed and
// leaves the launcher running.
TEST(DownloadJob, AnExceptionInAWorkerFailsOnlyItsJob) {
  DownloadFixture f;
  f.publish(pattern_bytes(3 * kPiece), kPiece);
  auto context = f.context();
  context.events = [recording = f.events.sink()](const std::string& name, const nlohmann::ordered_json& payload)
      -> std::expected<void, std::string> {
    if (name == kProgressEvent) throw std::runtime_error("event sink failed");
    return recording(name, payload);
  };
  ASSERT_TRUE(start_download(context, f.start_args()));
  f.wait_idle();
  EXPECT_EQ(f.row(f.installer_task_id()).state, "failed");
  EXPECT_EQ(f.events.states(f.installer_task_id()).back(), "failed");
}

TEST(DownloadJob, NeverBringsBackATaskThatWasDeletedOrPausedBeforeItsStart) {
  DownloadFixture f;
  const std::string bytes = pattern_bytes(3 * kPiece);
  f.publish(bytes, kPiece);
  DirectJob gone(f, bytes, std::nullopt);
  EXPECT_EQ(gone.run(), JobOutcome::kGone);
  EXPECT_EQ(f.row(gone.spec.task.task_id).state, "") << "no row written";
  DirectJob paused(f, bytes, "paused");
  EXPECT_EQ(paused.run(), JobOutcome::kPaused);
  EXPECT_EQ(f.row(paused.spec.task.task_id).state, "paused");
  EXPECT_EQ(f.sign_requests(), 0u);
  EXPECT_FALSE(base::path_exists(paused.spec.task.partial_path));
  EXPECT_EQ(f.log().find("download failed"), std::string::npos);
}

TEST(DownloadJob, AnExistingDestinationIsKeptWhenItMatchesAndNeverOverwritten) {
  DownloadFixture f;
  const std::string bytes = pattern_bytes(3 * kPiece);
  f.publish(bytes, kPiece);
  DirectJob same(f, bytes, "queued");
  test_support::write_file(same.spec.task.destination_path, bytes);
  EXPECT_EQ(same.run(), JobOutcome::kCompleted);
  EXPECT_FALSE(base::path_exists(same.spec.task.partial_path));
  EXPECT_EQ(test_support::read_file(same.spec.task.destination_path), bytes);

  ASSERT_TRUE(update_download_task_state(*f.store, same.spec.task.task_id, "queued"));
  test_support::write_file(same.spec.task.destination_path, "someone else's file");
  EXPECT_EQ(same.run(), JobOutcome::kFailed);
  EXPECT_EQ(f.row(same.spec.task.task_id).state, "failed");
  EXPECT_EQ(test_support::read_file(same.spec.task.destination_path), "someone else's file");
  EXPECT_EQ(test_support::read_file(same.spec.task.partial_path), bytes) << "neither file is touched";
  EXPECT_NE(f.log().find("download failed: invalid download spec: destination already exists with different content"),
            std::string::npos);
}

// Anything but a regular file at the partial file's name, found when the job opens it or put there in place
// of the written file before it is verified, fails the job at once with a log line that names the file; the
// entry is left where it is and nothing takes the destination's name.
TEST(DownloadJob, AnOddEntryAtThePartialFileFailsTheJobNamingIt) {
  using namespace std::chrono_literals;
  using test_support::OddEntry;
  const std::string bytes = pattern_bytes(3 * kPiece);
  for (const bool at_start : {true, false}) {
    for (const auto kind : test_support::kOddEntries) {
      const std::string what =
          std::string(at_start ? "at the start: " : "before the check: ") + std::string(odd_entry_name(kind));
      // Shared with the job's thread, which keeps them should it never answer.
      auto f = std::make_shared<DownloadFixture>();
      f->publish(bytes, kPiece);
      auto job = std::make_shared<DirectJob>(*f, bytes, "queued");
      const std::filesystem::path partial = job->spec.task.partial_path;
      std::filesystem::create_directories(partial.parent_path());
      if (at_start) test_support::place_odd_entry(partial, kind);
      // Once the last piece is recorded the written file makes way for the odd entry.
      EventSink events = [at_start, kind, partial, recording = f->events.sink()](
                             const std::string& name, const nlohmann::ordered_json& payload) {
        if (!at_start && name == kProgressEvent && payload["downloadedBytes"] == payload["totalBytes"]) {
          std::filesystem::rename(partial, partial.string() + ".written");
          test_support::place_odd_entry(partial, kind);
        }
        return recording(name, payload);
      };
      const test_support::WithoutDacOverride as_a_user;
      const auto outcome = test_support::answer_within(30s, [f, job, events] { return job->run_with(events); });
      ASSERT_TRUE(outcome) << what << ": no answer";
      EXPECT_EQ(*outcome, JobOutcome::kFailed) << what;
      EXPECT_EQ(f->row(job->spec.task.task_id).state, "failed") << what;
      EXPECT_NE(f->log().find(" download failed: " + test_support::door_refusal_text(kind, true) + "：" + partial.string() + "\n"), std::string::npos)
          << what << ": " << f->log();
      EXPECT_TRUE(test_support::odd_entry_still_there(partial, kind)) << what;
      EXPECT_FALSE(base::path_exists(job->spec.task.destination_path)) << what;
      if (at_start) {
        EXPECT_EQ(f->asset_requests(), 0u) << what;
      }
    }
  }
}

// A link planted at the partial file's name would make the job write (and truncate) the file it points to.
TEST(DownloadJob, NeverOpensThePartialFileThroughALink) {
  DownloadFixture f;
  const std::string bytes = pattern_bytes(3 * kPiece);
  f.publish(bytes, kPiece);
  DirectJob job(f, bytes, "queued");
  const auto victim = f.home.home() / "victim";
  test_support::write_file(victim, "someone else's file");
  std::filesystem::create_directories(std::filesystem::path(job.spec.task.partial_path).parent_path());
  std::filesystem::create_symlink(victim, job.spec.task.partial_path);

  EXPECT_EQ(job.run(), JobOutcome::kFailed);
  EXPECT_EQ(f.row(job.spec.task.task_id).state, "failed");
  EXPECT_EQ(test_support::read_file(victim), "someone else's file");
  EXPECT_TRUE(std::filesystem::is_symlink(job.spec.task.partial_path));
  EXPECT_FALSE(base::path_exists(job.spec.task.destination_path));
  EXPECT_EQ(f.asset_requests(), 0u);
}

TEST(DownloadJob, InvalidSpecsFailBeforeAnyFileOrRequest) {
  DownloadFixture f;
  const std::string bytes = pattern_bytes(kPiece);
  DirectJob job(f, bytes, "queued");
  job.spec.task.partial_path = (f.home.home() / "elsewhere" / "x.partial").string();
  EXPECT_EQ(job.run(), JobOutcome::kFailed);
  EXPECT_EQ(f.row(job.spec.task.task_id).state, "failed");
  EXPECT_FALSE(base::path_exists(f.home.home() / "elsewhere"));
  EXPECT_TRUE(f.sim.requests().empty());
  EXPECT_NE(f.log().find("download failed: invalid download spec: partial and destination must be distinct absolute "
                         "paths in one directory"),
            std::string::npos);
  EXPECT_EQ(f.events.states(job.spec.task.task_id), (std::vector<std::string>{"failed"}));
}

// A piece goes to its offset while it arrives: failed attempts may write there, but only a verified piece is
// recorded, and nothing lands past the piece's end.
TEST(DownloadJob, PiecesWrittenWhileTheyArriveAreRecordedOnlyOnceVerified) {
  DownloadFixture f;
  const std::size_t piece = 3 * kWriteBehindBytes + 8;
  const std::string bytes = pattern_bytes(piece);
  f.publish(bytes, piece);
  f.sim.push_asset_fault(AssetFault::kLongBody);
  f.sim.push_asset_fault(AssetFault::kWrongByte);
  const auto task = f.download(f.start_args());
  EXPECT_EQ(task.state, "completed");
  EXPECT_EQ(std::filesystem::file_size(task.destination_path), piece);
  EXPECT_EQ(base::sha256_hex(test_support::read_file(task.destination_path)), base::sha256_hex(bytes));
  EXPECT_EQ(f.asset_requests(), 3u);
}

}  // namespace
}  // namespace launcher::download_engine
