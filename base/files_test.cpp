#include "base/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/temp_home.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(Sha256File, HashesFromTheCurrentPositionToTheEnd) {
  test_support::TempDir dir;
  std::string data(20'000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  test_support::write_file(dir.path() / "f", data);
  const int fd = ::open((dir.path() / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
  Sha256 state;
  auto bytes = sha256_file(fd, state);
  ::close(fd);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, 19'900u);
  EXPECT_EQ(state.finish_hex(), sha256_hex(std::string_view(data).substr(100)));
}

TEST(Sha256File, ReportsTheReadError) {
  test_support::TempDir dir;
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Sha256 state;
  auto bytes = sha256_file(fd, state);
  ::close(fd);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), std::error_code(EISDIR, std::system_category()));
}

std::atomic<int> interruptions{0};
void count_interruption(int) {
  interruptions.fetch_add(1);
}

TEST(Sha256File, RepeatsAnInterruptedRead) {
  struct sigaction action {};
  action.sa_handler = count_interruption;  // no SA_RESTART: the blocked read returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);

  std::expected<std::uint64_t, std::error_code> result;
  std::string digest;
  std::thread reader([&] {
    Sha256 state;
    result = sha256_file(fds[0], state);
    digest = state.finish_hex();
  });
  // Interrupt the reader while it waits for data, then give it the data.
  for (int i = 0; i < 200 && interruptions.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(interruptions.load(), 0);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 3u);
  EXPECT_EQ(digest, sha256_hex("abc"));
}

TEST(PathExists, FollowsLinksAndSwallowsErrors) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  fs::create_symlink(dir.path() / "file", dir.path() / "to-file");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_TRUE(path_exists(dir.path()));
  EXPECT_TRUE(path_exists(dir.path() / "file"));
  EXPECT_TRUE(path_exists(dir.path() / "to-file"));
  EXPECT_FALSE(path_exists(dir.path() / "dangling"));
  EXPECT_FALSE(path_exists(dir.path() / "missing"));
  EXPECT_FALSE(path_exists(dir.path() / "file" / "below-a-file"));
}

TEST(DeleteFile, DeletesFilesAndLinksOnly) {
  test_support::TempDir dir;
  test_support::write_file(dir.path() / "file", "x");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(dir.path() / "file", dir.path() / "link");

  EXPECT_TRUE(delete_file(dir.path() / "link"));
  EXPECT_TRUE(fs::exists(dir.path() / "file"));
  EXPECT_TRUE(delete_file(dir.path() / "file"));
  EXPECT_FALSE(fs::exists(dir.path() / "file"));

  auto folder = delete_file(dir.path() / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), std::error_code(EISDIR, std::system_category()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "folder"));
  EXPECT_EQ(delete_file(dir.path() / "missing").error(), std::error_code(ENOENT, std::system_category()));
}

TEST(JoinPath, InsertsOneSeparatorAndStaysInsideTheBase) {
  struct Case {
    const char* base;
    const char* name;
    const char* joined;
  };
  for (auto c : {Case{"/data", ".launcher-write-12", "/data/.launcher-write-12"},
                 Case{"/data/", ".launcher-write-12", "/data/.launcher-write-12"}, Case{"/data", "a/b", "/data/a/b"},
                 Case{"rel", "x", "rel/x"}, Case{"/data", "/etc/passwd", "/data/etc/passwd"}}) {
    EXPECT_EQ(join_path(c.base, c.name), fs::path(c.joined)) << c.base << " + " << c.name;
  }
}

}  // namespace
}  // namespace base
