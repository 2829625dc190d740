// Local stream sockets between this process and a child it started: a listener at a path inside a private
// folder of this user, taken by exactly one client, and the connected ends, read and written without
// waiting. Never in the abstract namespace, where any local process could take the name first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"

namespace platform {

// How one read or write without waiting went.
enum class IoStatus {
  kDone,        // `bytes` were moved (a write may move fewer than asked)
  kWouldBlock,  // nothing to read yet, or no room to write
  kClosed,      // the other end has closed (end of stream, or a write to a closed peer)
  kFailed,      // any other error, in `error`
};

struct IoResult {
  IoStatus status = IoStatus::kFailed;
  std::size_t bytes = 0;
  std::error_code error{};
};

// Who connected, as the kernel recorded it at connect time.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};

// One connected end. Accepted connections never wait on a read or write; those of connect_local_socket()
// do. Writes never raise SIGPIPE.
class LocalConnection {
 public:
  LocalConnection() = default;
  explicit LocalConnection(FileDescriptor fd) : fd_(std::move(fd)) {}

  IoResult receive(std::span<char> buffer);
  IoResult send(std::string_view bytes);
  std::expected<PeerCredentials, std::error_code> peer() const;
  // Waits up to `timeout` until something can be read (or the peer has gone); false when the time ran out.
  bool wait_readable(std::chrono::milliseconds timeout) const;
  int fd() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  void close() { fd_.reset(); }

 private:
  FileDescriptor fd_;
};

// A listening socket for one client. Its file lives in a folder that only this user can enter: a folder
// named `folder_name` under $XDG_RUNTIME_DIR (created 0700, and refused unless it is a real folder of this
// user without group or other permissions), or a fresh mkdtemp folder under /tmp when there is no runtime
// folder or the path would not fit a socket address. The file (and a folder made for it alone) is removed
// when the listener is closed, which happens after the first accepted client and on destruction.
class LocalListener {
 public:
  static std::expected<LocalListener, std::error_code> create(std::string_view folder_name, std::string_view file_name);

  LocalListener(LocalListener&& other) noexcept;
  LocalListener& operator=(LocalListener&&) = delete;
  LocalListener(const LocalListener&) = delete;
  LocalListener& operator=(const LocalListener&) = delete;
  ~LocalListener() { close(); }

  // The socket's full path, which the client connects to; empty once the listener is closed.
  const std::filesystem::path& path() const { return path_; }
  // Takes a waiting client without waiting, and then closes the listener: the connection (non-blocking),
  // nothing while no client waits, or the error (which also closes the listener). After close(), EBADF.
  std::expected<std::optional<LocalConnection>, std::error_code> try_accept();
  // Closes the socket and removes its file (and its own folder). Safe to call again.
  void close();
  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  LocalListener() = default;
  FileDescriptor fd_;
  std::filesystem::path path_;
  std::filesystem::path own_folder_;  // set when the folder was made for this listener alone
};

// Connects to the socket at `path` as a client; the connection blocks on reads and writes.
std::expected<LocalConnection, std::error_code> connect_local_socket(const std::filesystem::path& path);

// The private folder for listeners named `folder_name` under `runtime_dir`, created 0700 when missing.
// Refused (EPERM) when it is a link, not a folder, owned by another user or open to group or others.
std::expected<std::filesystem::path, std::error_code> private_runtime_folder(const std::filesystem::path& runtime_dir,
                                                                            std::string_view folder_name);

}  // namespace platform
