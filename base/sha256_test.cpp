/*
 * Checks SHA-256 against fixed digests, compares feeding pieces with hashing in one call, and
 * tests the digest-text check.
 */
#include "base/sha256.hpp"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string data(100'000, 'x');
  // Multiplying the index by 31 varies the bytes, so a misplaced piece changes the digest.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  Sha256 hash;
  // Pieces of 8191 bytes do not line up with the hash's block size. That gives 12 full pieces and
  // a last piece of 1708 bytes, which substr cuts short.
  for (std::size_t at = 0; at < data.size(); at += 8191) hash.update(std::string_view(data).substr(at, 8191));
  EXPECT_EQ(hash.finish_hex(), sha256_hex(data));
}

TEST(Sha256, RecognisesDigestText) {
  EXPECT_TRUE(is_sha256_hex(sha256_hex("a")));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  // Upper-case digits are refused even at the right length.
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace base
