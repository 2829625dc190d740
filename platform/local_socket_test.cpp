/*
 * Exercises the socket layer end to end within one process. It creates a listener under a
 * temporary XDG_RUNTIME_DIR, connects a client to it, and checks that the listener takes exactly
 * one client and leaves no file behind. It also checks that unsafe runtime folders are refused and
 * that the listener falls back to /tmp. ScopedEnv sets the variable only for the test's scope.
 */
#include "platform/local_socket.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_home.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// An error fails the test yet still yields nullopt, so the caller can ASSERT on the connection
// itself.
std::optional<LocalConnection> accept_one(LocalListener& listener) {
  auto accepted = listener.try_accept();
  EXPECT_TRUE(accepted);
  return accepted ? std::move(*accepted) : std::nullopt;
}

TEST(LocalSocket, ListenerInRuntimeFolderTakesOneClientAndLeavesNoFile) {
  test_support::TempDir runtime;
  test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto listener = LocalListener::create("sockets", "one");
  ASSERT_TRUE(listener) << listener.error().message();
  const fs::path path = listener->path();
  EXPECT_EQ(path, runtime.path() / "sockets" / "one");
  struct stat info {};
  ASSERT_EQ(::lstat((runtime.path() / "sockets").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Before any client connects, try_accept() succeeds with an empty optional and leaves the
  // listener open.
  auto none = listener->try_accept();
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto client = connect_local_socket(path);
  ASSERT_TRUE(client) << client.error().message();
  auto server = accept_one(*listener);
  ASSERT_TRUE(server);
  // symlink_status looks at the socket file itself. After the single accept the file must be gone,
  // and a second connect must fail.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(listener->is_open());
  EXPECT_FALSE(connect_local_socket(path));

  const auto peer = server->peer();
  ASSERT_TRUE(peer);
  // Both ends live in this process, so the peer's pid and uid are the test's own.
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());

  char buffer[16];
  // The accepted end is non-blocking, so a read before anything is sent gives kWouldBlock instead
  // of hanging.
  EXPECT_EQ(server->receive(buffer).status, IoStatus::kWouldBlock);
  ASSERT_EQ(client->send("hello\n").bytes, 6u);
  const auto got = server->receive(buffer);
  EXPECT_EQ(got.status, IoStatus::kDone);
  EXPECT_EQ(std::string(buffer, got.bytes), "hello\n");

  // A write to a peer that has gone is reported, never raised as SIGPIPE.
  client->close();
  // Once the client has closed, recv returns 0 into a non-empty buffer, which maps to kClosed; the
  // send that follows gets EPIPE or ECONNRESET.
  EXPECT_EQ(server->receive(buffer).status, IoStatus::kClosed);
  EXPECT_EQ(server->send("late").status, IoStatus::kClosed);
}

TEST(LocalSocket, RefusesARuntimeFolderOthersCouldEnter) {
  test_support::TempDir runtime;
  const fs::path folder = runtime.path() / "shared";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // chmod sets 0750 exactly, whatever the umask, so group access alone is what must get the folder
  // refused.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  EXPECT_EQ(private_runtime_folder(runtime.path(), "shared").error(), std::errc::operation_not_permitted);
  // A link to an otherwise acceptable folder is refused too, because lstat sees the link and not
  // its target.
  fs::create_directory_symlink(runtime.path(), runtime.path() / "link");
  EXPECT_EQ(private_runtime_folder(runtime.path(), "link").error(), std::errc::operation_not_permitted);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  EXPECT_TRUE(private_runtime_folder(runtime.path(), "shared"));
}

TEST(LocalSocket, FallsBackToAPrivateTemporaryFolder) {
  test_support::TempDir base;
  const fs::path long_runtime = base.path() / std::string(100, 'r');
  fs::create_directory(long_runtime);
  // There are two cases: an empty optional for the variable, and a runtime folder whose
  // 100-character name makes the socket path too long.
  for (const auto& runtime : {std::optional<std::string>(), std::optional(long_runtime.string())}) {
    test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
    auto listener = LocalListener::create("sockets", "fallback");
    ASSERT_TRUE(listener) << listener.error().message();
    const fs::path folder = listener->path().parent_path();
    EXPECT_TRUE(folder.string().starts_with("/tmp/orvalesk-launcher-")) << folder;
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    listener->close();
    // close() removes the mkdtemp folder as well as the socket file, because the listener made
    // that folder for itself.
    EXPECT_FALSE(fs::exists(folder));
  }
}

}  // namespace
}  // namespace platform
