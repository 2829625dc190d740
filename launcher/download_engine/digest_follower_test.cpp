/*
 * Tests DigestFollower, which is built from a thread pool, an open file descriptor, the full piece
 * plan and the pieces still to fetch. It is told through piece_done as each piece lands, and its
 * finish gives the whole file's SHA-256 hex digest or nullopt. The cases show that the order in
 * which pieces complete does not matter. They show that a digest comes only when every incomplete
 * piece was reported and the file's length equals the plan's. They also show that a one-piece file
 * can take that piece's already verified digest instead of being read.
 */
#include "launcher/download_engine/digest_follower.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_home.hpp"

namespace launcher::download_engine {
namespace {

// Writes `content` into a fresh temporary folder and opens it read-only; the descriptor is closed
// in the destructor body, before the folder member is destroyed.
struct File {
  explicit File(const std::string& content) {
    test_support::write_file(dir.path() / "f", content);
    fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~File() { ::close(fd); }
  test_support::TempDir dir;
  int fd = -1;
};

// Splits `total` bytes into pieces of `size` with inclusive end offsets and empty hashes, the last
// one cut short: plan(10'000, 3'000) gives 0-2999, 3000-5999, 6000-8999 and 9000-9999, indices 0
// to 3.
std::vector<DownloadChunk> plan(std::int64_t total, std::int64_t size) {
  std::vector<DownloadChunk> chunks;
  for (std::int64_t at = 0, i = 0; at < total; at += size, ++i) chunks.push_back({"", i, at, std::min(at + size, total) - 1});
  return chunks;
}

TEST(DigestFollower, DigestOfTheWholeFileWhateverOrderThePiecesCome) {
  ReusableThreads threads(1);
  const std::string content(10'000, 'x');
  File file(content);
  const auto pieces = plan(10'000, 3'000);
  const std::vector<DownloadChunk> incomplete{pieces[1], pieces[2], pieces[3]};  // piece 0 was there before
  DigestFollower follower(threads, file.fd, pieces, incomplete);
  // Pieces are reported out of plan order, and piece 0 is never reported because it is not among
  // the incomplete ones.
  for (std::int64_t index : {3, 1, 2}) follower.piece_done(index);
  EXPECT_EQ(follower.finish(), base::sha256_hex(content));
}

TEST(DigestFollower, NoDigestUnlessEveryPieceCameAndTheFileIsExactlyThePlan) {
  ReusableThreads threads(3);
  File file(std::string(10'000, 'x'));
  const auto pieces = plan(10'000, 5'000);
  DigestFollower stopped(threads, file.fd, pieces, pieces);
  stopped.piece_done(0);
  EXPECT_EQ(stopped.finish(), std::nullopt) << "piece 1 never came";

  // An empty incomplete list leaves nothing to wait for, so only the length rule can refuse: this
  // plan covers 9'000 bytes of a 10'000-byte file.
  DigestFollower shorter_plan(threads, file.fd, plan(9'000, 5'000), {});
  EXPECT_EQ(shorter_plan.finish(), std::nullopt) << "the file goes on after the plan";
  DigestFollower longer_plan(threads, file.fd, plan(11'000, 5'000), {});
  EXPECT_EQ(longer_plan.finish(), std::nullopt) << "the file ends before the plan";
}

TEST(DigestFollower, AFileOfOnePieceHasThatPiecesVerifiedDigest) {
  ReusableThreads threads(1);
  File file(std::string(100, 'x'));
  const auto pieces = plan(100, 100);
  const std::string verified(64, 'a');  // not the file's: shows it is not read again
  DigestFollower with_digest(threads, file.fd, pieces, pieces);
  with_digest.piece_done(0, verified);
  EXPECT_EQ(with_digest.finish(), verified);

  DigestFollower without_digest(threads, file.fd, pieces, pieces);
  without_digest.piece_done(0);
  EXPECT_EQ(without_digest.finish(), std::nullopt) << "the job then reads the file";
  // One 99-byte piece over a 100-byte file: the verified digest is given, yet the length mismatch
  // still yields nullopt.
  DigestFollower longer_file(threads, file.fd, plan(99, 99), plan(99, 99));
  longer_file.piece_done(0, verified);
  EXPECT_EQ(longer_file.finish(), std::nullopt) << "the file goes on after the plan";
}

}  // namespace
}  // namespace launcher::download_engine
