/*
 * Tests the pure helpers behind download tasks: the task id hash, the file suffix rule, where
 * release and content files are placed and how those paths are checked again, the scope and JSON
 * view of a task, which states may restart, and how a plan splits a file into pieces. Fixed task,
 * runtime and artifact builders give every case the same user, game, release and resource, so the
 * expected paths can be written out in full.
 */
#include "launcher/download_engine/download_task.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "base/sha256.hpp"
#include "launcher/download_engine/download_engine.hpp"

namespace launcher::download_engine {
namespace {

// A 64-character lowercase hex digest; the refusal cases below show that the same length in
// uppercase is rejected.
const std::string kDigest(64, 'a');

// Only scope and game vary; every expected path below is built from user-1, game-1, rel-1 and the
// resource id "setup".
DownloadTask task_of(std::string scope = "release", std::string game = "game-1") {
  DownloadTask task;
  task.task_id = "t";
  task.user_id = "user-1";
  task.game_id = std::move(game);
  task.release_id = "rel-1";
  task.resource_id = "setup";
  task.expected_sha256 = kDigest;
  task.scope = std::move(scope);
  return task;
}

// Sets only the two base folders and leaves the engine unset.
DownloadRuntime runtime() {
  DownloadRuntime runtime;
  runtime.download_dir = "/home/u/dl";
  runtime.resource_cache_dir = "/home/u/cache";
  return runtime;
}

// The resource id matches task_of's, and the optional type is what picks the base folder.
services::ResourceArtifact artifact(std::optional<std::string> type, std::string relative_path) {
  services::ResourceArtifact artifact;
  artifact.resource_id = "setup";
  artifact.type = std::move(type);
  artifact.relative_path = std::move(relative_path);
  return artifact;
}

// The id source joins user, game, a scope word, release and resource with NUL bytes, and the id is
// its SHA-256 hex. The false flag becomes the word "release", and the true flag must give a
// different id.
TEST(DownloadTaskId, HashesTheFiveNulJoinedParts) {
  using namespace std::string_view_literals;
  EXPECT_EQ(download_task_id_source("u", "g", false, "r", "x"), "u\0g\0release\0r\0x"sv);
  EXPECT_EQ(download_task_id("u", "g", false, "r", "x"), base::sha256_hex("u\0g\0release\0r\0x"sv));
  EXPECT_EQ(download_task_id("u", "g", false, "r", "x"), download_task_id("u", "g", false, "r", "x"));
  EXPECT_NE(download_task_id("u", "g", false, "r", "x"), download_task_id("u", "g", true, "r", "x"));
  // NUL separators keep shifted boundaries apart.
  EXPECT_NE(download_task_id("u", "g", false, "r", "xy"), download_task_id("u", "g", false, "rx", "y"));
}

// In these cases a suffix is kept only when the final path component has text of letters and
// digits after its last dot. A dot in a directory, '~', '-', '+' or an empty tail all give "",
// while a backslash path and a non-ASCII stem keep theirs.
TEST(DownloadTaskPaths, SuffixIsThePlainLastExtension) {
  struct Case { std::string_view relative; std::string_view suffix; };
  for (auto c : {Case{"setup.exe", ".exe"}, Case{"bin/tool.v2", ".v2"}, Case{"a.tar.gz", ".gz"}, Case{"dir.d/name", ""},
                 Case{"name", ""}, Case{"backup.ex~", ""}, Case{"x.a-b", ""}, Case{"asset.", ""},
                 Case{"asset.svg+xml", ""}, Case{"win\\setup.msi", ".msi"}, Case{"图.pdf", ".pdf"}}) {
    // Streaming the input names the failing case, since a loop hides which iteration broke.
    EXPECT_EQ(download_file_suffix(c.relative), c.suffix) << c.relative;
  }
}

// Only the exact types "installer" and "patch" go to the download folder. "Installer" with a
// capital letter and a missing type both go to the cache.
TEST(DownloadTaskPaths, FolderFollowsTheEntryType) {
  struct Case { std::optional<std::string> type; std::string_view folder; };
  for (const auto& c : {Case{"installer", "/home/u/dl"}, Case{"patch", "/home/u/dl"}, Case{"manual", "/home/u/cache"},
                        Case{"Installer", "/home/u/cache"}, Case{std::nullopt, "/home/u/cache"}}) {
    auto task = task_of();
    set_release_task_paths(task, runtime(), artifact(c.type, "setup.exe"));
    // The layout is base/user/game/release/, with the trailing slash kept for joining.
    const std::string folder = std::string(c.folder) + "/user-1/game-1/rel-1/";
    // The file name is the resource id, a hyphen, the expected digest and the suffix, and the
    // partial file appends ".partial".
    EXPECT_EQ(task.destination_path, folder + "setup-" + kDigest + ".exe") << c.folder;
    EXPECT_EQ(task.partial_path, folder + "setup-" + kDigest + ".exe.partial");
    // The check must accept exactly what set_release_task_paths wrote.
    EXPECT_TRUE(check_download_task_paths(runtime(), task));
  }
  // A content task takes its base folder as an argument and its suffix from the given name, and
  // puts "content" between game and release.
  auto content = task_of("content");
  build_content_task_paths(content, "/home/u/cache", "asset.pdf");
  EXPECT_EQ(content.destination_path, "/home/u/cache/user-1/game-1/content/rel-1/setup-" + kDigest + ".pdf");
  // Passing the runtime here still accepts the content layout under the cache folder.
  EXPECT_TRUE(check_download_task_paths(runtime(), content));
}

// Each case changes one thing from the accepted layout. The partial must be the destination plus
// ".partial" in the same folder, the name must start with the task's resource id, and ".."
// segments are refused even when they lead back to the same folder.
TEST(DownloadTaskPaths, CheckRefusesWhatThisModuleWouldNotHaveWritten) {
  const std::string folder = "/home/u/dl/user-1/game-1/rel-1/";
  const std::string name = "setup-" + kDigest;
  struct Case { std::string destination; std::string partial; bool ok; std::string_view why; };
  for (const auto& c : {
           Case{folder + name + ".exe", folder + name + ".exe.partial", true, "as written"},
           Case{folder + name, folder + name + ".partial", true, "no extension"},
           Case{folder + name + ".e-x", folder + name + ".e-x.partial", false, "extension with a hyphen"},
           Case{folder + name + ".", folder + name + "..partial", false, "empty extension"},
           Case{folder + name + ".exe", "/home/u/dl/user-1/game-1/" + name + ".exe.partial", false, "partial elsewhere"},
           Case{folder + name + ".exe", folder + name + ".partial", false, "partial named otherwise"},
           Case{folder + "other-" + kDigest, folder + "other-" + kDigest + ".partial", false, "another resource"},
           Case{"/etc/user-1/game-1/rel-1/" + name, "/etc/user-1/game-1/rel-1/" + name + ".partial", false, "outside"},
           Case{folder + "../rel-1/" + name, folder + "../rel-1/" + name + ".partial", false, "climbing back in"},
       }) {
    // A fresh task per case keeps the ids matching the folder, so only the two paths differ.
    auto task = task_of();
    task.destination_path = c.destination;
    task.partial_path = c.partial;
    EXPECT_EQ(check_download_task_paths(runtime(), task), c.ok) << c.why;
  }
}

// A "content" path component suggests a content scope, and the match is case-sensitive. Empty or
// shallow paths suggest release.
TEST(DownloadTaskScope, PathsSuggestButTheStoredScopeDecides) {
  for (auto [path, scope] : {std::pair{"", "release"}, std::pair{"/file", "release"}, std::pair{"/a/content/b/f", "content"},
                             std::pair{"/a/Content/b/f", "release"}, std::pair{"/a/b/c/f", "release"}}) {
    EXPECT_EQ(derive_download_scope(path), scope) << path;
  }
  // A release task of a game named "content" sits where a content task would, yet stays a release task.
  auto task = task_of("release", "content");
  // The type "manual" puts the file in the cache, giving cache/user-1/content/rel-1/, a path whose
  // components include "content".
  set_release_task_paths(task, runtime(), artifact("manual", "m.pdf"));
  EXPECT_EQ(derive_download_scope(task.destination_path), "content");
  // The view takes its scope from task.scope, not from the path.
  EXPECT_EQ(build_download_task_view(task).scope, "release");
  EXPECT_TRUE(check_download_task_paths(runtime(), task));
  // Once the task's scope says content, the check expects the game/content/release layout, which
  // this release path does not have.
  task.scope = "content";
  EXPECT_FALSE(check_download_task_paths(runtime(), task)) << "a content task is never looked for in a release folder";
}

// The test reads the keys back in insertion order, so the serialized object must keep the order in
// which the view writes them.
TEST(DownloadTaskView, KeysInOrderAndOwnerIsTheReleaseId) {
  auto task = task_of();
  task.state = "paused";
  task.total_bytes = 10;
  task.downloaded_bytes = 4;
  const auto json = serialize_download_task(build_download_task_view(task));
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"taskId", "gameId", "releaseId", "resourceId", "state", "totalBytes",
                                            "downloadedBytes", "scope", "ownerId"}));
  // For a release task the owner is the release id.
  EXPECT_EQ(json["ownerId"], "rel-1");
  EXPECT_EQ(json["downloadedBytes"], 4);
}

// Paused, failed and cancelled tasks may restart; queued, downloading and completed ones may not.
TEST(DownloadTaskState, OnlyStoppedTasksRestart) {
  for (auto state : {"queued", "downloading", "completed"}) EXPECT_FALSE(is_restartable_download_state(state)) << state;
  for (auto state : {"paused", "failed", "cancelled"}) EXPECT_TRUE(is_restartable_download_state(state)) << state;
}

// A piece size of 0 asks for the default size. An empty hash list means no per-piece hashes were
// given.
DownloadJobPlan spec_of(std::int64_t total, std::uint64_t piece_size, std::vector<std::string> hashes = {}) {
  DownloadJobPlan spec;
  spec.task.total_bytes = total;
  spec.task.expected_sha256 = kDigest;
  spec.piece_size = piece_size;
  spec.piece_hashes = std::move(hashes);
  return spec;
}

TEST(PlanPieces, SplitsAtPieceSize) {
  struct Case { std::int64_t total; std::uint64_t size; std::size_t pieces; std::int64_t last_first, last_end; };
  // With the default size, 16 MiB (16,777,216 bytes) is one piece, 0 to 16,777,215, and one byte
  // more adds a one-byte piece at 16,777,216. 40,000,000 bytes give 3 pieces, the last running
  // from 2 × 16,777,216 = 33,554,432 to 39,999,999. 10 bytes in pieces of 4 give [0,3], [4,7] and
  // [8,9], and a piece size above the total gives one piece. End bytes are inclusive.
  for (auto c : {Case{16 << 20, 0, 1, 0, (16 << 20) - 1}, Case{(16 << 20) + 1, 0, 2, 16 << 20, 16 << 20},
                 Case{40'000'000, 0, 3, 33'554'432, 39'999'999}, Case{10, 4, 3, 8, 9}, Case{10, 1'000, 1, 0, 9}}) {
    auto plan = plan_download_pieces(spec_of(c.total, c.size));
    // ASSERT stops the case before the optional is dereferenced.
    ASSERT_TRUE(plan) << c.total;
    EXPECT_EQ(plan->size(), c.pieces) << c.total;
    EXPECT_EQ(plan->back().start_byte, c.last_first);
    EXPECT_EQ(plan->back().end_byte, c.last_end);
    // Chunk indexes are zero-based, so the last one is the count minus one.
    EXPECT_EQ(plan->back().chunk_index, static_cast<std::int64_t>(c.pieces - 1));
  }
}

TEST(PlanPieces, HashesFromTheListOrTheWholeFileForOnePiece) {
  // A single piece reuses the whole-file digest as its own hash.
  EXPECT_EQ(plan_download_pieces(spec_of(10, 0))->front().expected_sha256, kDigest) << "one piece: the whole digest";
  const auto plan = plan_download_pieces(spec_of(10, 4));
  // With several pieces and no list, every piece hash is empty.
  for (const auto& piece : *plan) EXPECT_EQ(piece.expected_sha256, "");
  const std::string b(64, 'b');
  // Hashes are taken by index, and an empty entry stays empty.
  const auto listed = plan_download_pieces(spec_of(10, 4, {b, "", b}));
  EXPECT_EQ(listed->at(0).expected_sha256, b);
  EXPECT_EQ(listed->at(1).expected_sha256, "");
}

TEST(PlanPieces, RefusesWhatDoesNotFit) {
  const std::string b(64, 'b');
  struct Case { DownloadJobPlan spec; std::string_view message; };
  auto upper = spec_of(10, 4);
  upper.task.expected_sha256 = std::string(64, 'A');
  // 10 bytes in pieces of 4 is 3 pieces, so two or four hashes are refused, and so is a
  // right-length list holding an uppercase hash.
  for (const auto& c : {Case{spec_of(0, 4), "total bytes must be positive"}, Case{spec_of(-5, 4), "total bytes must be positive"},
                        Case{upper, "invalid overall SHA-256"},
                        Case{spec_of(10, 4, {b, b}), "piece hashes do not match size and piece size"},
                        Case{spec_of(10, 4, {b, b, b, b}), "piece hashes do not match size and piece size"},
                        Case{spec_of(10, 4, {b, b, std::string(64, 'B')}), "piece hashes do not match size and piece size"}}) {
    auto plan = plan_download_pieces(c.spec);
    ASSERT_FALSE(plan);
    // Every refusal shares the "invalid download spec: " prefix.
    EXPECT_EQ(plan.error().text(), "invalid download spec: " + std::string(c.message));
  }
}

// A platform that names a tiny piece size for a huge file must not make the launcher plan billions of pieces.
TEST(PlanPieces, BoundedCountAndPieceSize) {
  constexpr std::int64_t kKiB = 1024, kGiB = kKiB * kKiB * kKiB;
  struct Case { std::int64_t total; std::uint64_t size; bool bounded; };
  // 64 GiB in 64 KiB pieces is exactly 2^20 pieces and passes, and one byte more fails. 2^50 bytes
  // at the default size is 2^26 pieces and fails. 128 KiB in 4 KiB pieces (32) fails, while 64 KiB
  // in 4 KiB pieces (16) and 60 KiB in 1-byte pieces (61,440) pass. A zero total fails.
  for (auto c : {Case{64 * kGiB, 64 * kKiB, true}, Case{64 * kGiB + 1, 64 * kKiB, false}, Case{kGiB << 20, 0, false},
                 Case{kGiB << 10, 1, false}, Case{128 * kKiB, 4 * kKiB, false}, Case{64 * kKiB, 4 * kKiB, true},
                 Case{60 * kKiB, 1, true}, Case{std::numeric_limits<std::int64_t>::max(), 0, false}, Case{0, 0, false}}) {
    EXPECT_EQ(is_bounded_piece_plan(c.total, c.size), c.bounded) << c.total << " in pieces of " << c.size;
  }
  // 2^40 bytes in 1-byte pieces makes planning itself refuse, with its own message.
  auto plan = plan_download_pieces(spec_of(std::int64_t{1} << 40, 1));
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().text(), "invalid download spec: too many or too small pieces for the file size");
}

}  // namespace
}  // namespace launcher::download_engine
