/*
 * Implements the local stream sockets. A listener binds a path inside a folder that only this user
 * can enter, takes one client, and then removes its file and any folder made for it. Connections
 * move bytes and report each outcome as an IoStatus instead of throwing or raising a signal.
 * create() uses the runtime folder when the socket path fits an address, and otherwise a fresh
 * temporary folder. close() undoes whatever create() recorded in path_ and own_folder_, so the
 * order in which those fields are set decides what an early return cleans up.
 */
#include "platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/paths.hpp"

namespace platform {
namespace {

// On Linux sun_path is 108 bytes, so a path of at most 107 bytes leaves one byte free, and the
// zero-filled address makes that byte the terminator.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;  // room for the final NUL

std::error_code error_of(int error_number) { return {error_number, std::system_category()}; }

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Only the path's bytes are copied, and the zeroed address supplies the final NUL; callers check
  // fits() first.
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

bool fits(const std::filesystem::path& path) {
  // An embedded NUL would cut the name short once the kernel reads sun_path, so such a path is
  // refused like one that is too long.
  return path.native().size() <= kMaxSocketPath && path.native().find('\0') == std::string::npos;
}

// A folder of this user for one listener, under /tmp.
std::expected<std::filesystem::path, std::error_code> make_private_temporary_folder() {
  std::string pattern = "/tmp/orvalesk-launcher-XXXXXX";
  // mkdtemp replaces the trailing X's in place and creates the folder with mode 0700, so no other
  // user can enter the returned folder.
  if (mkdtemp(pattern.data()) == nullptr) return std::unexpected(last_system_error());
  return std::filesystem::path(pattern);
}

}  // namespace

IoResult LocalConnection::receive(std::span<char> buffer) {
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (got > 0) return {IoStatus::kDone, static_cast<std::size_t>(got)};
    // Zero bytes from recv means end of stream, except for an empty buffer, where zero is the
    // expected answer and the call counts as done.
    if (got == 0) return {buffer.empty() ? IoStatus::kDone : IoStatus::kClosed, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0};
    // A reset peer is reported as closed rather than failed, yet the result still carries the
    // errno.
    if (errno == ECONNRESET) return {IoStatus::kClosed, 0, error_of(errno)};
    return {IoStatus::kFailed, 0, last_system_error()};
  }
}

IoResult LocalConnection::send(std::string_view bytes) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE, and the branch
    // below maps EPIPE to kClosed.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A short write is still kDone with the smaller count, and the caller sends the rest.
    if (sent >= 0) return {IoStatus::kDone, static_cast<std::size_t>(sent)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoStatus::kWouldBlock, 0};
    if (errno == EPIPE || errno == ECONNRESET) return {IoStatus::kClosed, 0, error_of(errno)};
    return {IoStatus::kFailed, 0, last_system_error()};
  }
}

std::expected<PeerCredentials, std::error_code> LocalConnection::peer() const {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // This works on either end: on an accepted socket it names the client, and on a connected one it
  // names the listener's process.
  if (getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::unexpected(last_system_error());
  }
  return PeerCredentials{credentials.pid, credentials.uid};
}

bool LocalConnection::wait_readable(std::chrono::milliseconds timeout) const {
  pollfd entry{fd_.get(), POLLIN, 0};
  for (;;) {
    // A negative timeout makes poll wait without limit, and zero only checks once.
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    // A hang-up or error also sets revents, even though only POLLIN was asked for, so ready > 0
    // covers a peer that has gone.
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // let the read report the error
  }
}

std::expected<std::filesystem::path, std::error_code> private_runtime_folder(const std::filesystem::path& runtime_dir,
                                                                            std::string_view folder_name) {
  const std::filesystem::path folder = runtime_dir / folder_name;
  // EEXIST is accepted so that an existing folder, whoever made it, can be reused; the checks
  // below decide whether it may be.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_system_error());
  struct stat info {};
  // lstat, not stat, so a symbolic link at this name is seen as a link and refused by S_ISDIR
  // instead of being followed.
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(last_system_error());
  // Example: mode 0750 gives 0750 & 077 = 050, which is not zero, so the result is EPERM; mode
  // 0700 gives 0 and passes.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    return std::unexpected(error_of(EPERM));
  }
  return folder;
}

std::expected<LocalListener, std::error_code> LocalListener::create(std::string_view folder_name,
                                                                   std::string_view file_name) {
  LocalListener listener;
  std::filesystem::path path;
  // The runtime folder is used only when the whole socket path fits. For example, a 100-byte
  // runtime folder plus "/sockets/one" makes 112 bytes, which is over 107, so the /tmp branch is
  // taken even though runtime_dir() succeeded.
  if (const auto runtime = runtime_dir(); runtime && fits(*runtime / folder_name / file_name)) {
    auto folder = private_runtime_folder(*runtime, folder_name);
    if (!folder) return std::unexpected(folder.error());
    path = *folder / file_name;
  } else {
    auto folder = make_private_temporary_folder();
    if (!folder) return std::unexpected(folder.error());
    listener.own_folder_ = *folder;  // removed by close() on every way out
    path = *folder / file_name;
    // The length is checked after own_folder_ is set, so a refusal here still removes the new
    // folder through the listener's destructor.
    if (!fits(path)) return std::unexpected(error_of(ENAMETOOLONG));
  }

  // The socket is non-blocking so that try_accept() never waits, and CLOEXEC keeps the descriptor
  // out of programs that are exec'd later.
  listener.fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.fd_) return std::unexpected(last_system_error());
  const sockaddr_un address = socket_address(path);
  if (::bind(listener.fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(last_system_error());
  }
  listener.path_ = std::move(path);  // from here on the file is ours to remove
  // The backlog is 1 because the listener serves a single client.
  if (::listen(listener.fd_.get(), 1) != 0) return std::unexpected(last_system_error());
  return listener;
}

LocalListener::LocalListener(LocalListener&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), own_folder_(std::move(other.own_folder_)) {
  // The moved-from listener's destructor still runs close(), and clearing its paths stops it from
  // unlinking the file and folder that the new owner now holds.
  other.path_.clear();
  other.own_folder_.clear();
}

std::expected<std::optional<LocalConnection>, std::error_code> LocalListener::try_accept() {
  if (!fd_) return std::unexpected(error_of(EBADF));
  for (;;) {
    const int client = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client >= 0) {
      // The listener closes as soon as one client is in, which removes its file so that no second
      // process can connect by that path.
      close();
      return LocalConnection(FileDescriptor(client));
    }
    // ECONNABORTED means a client gave up between connect and accept, so the loop tries the next
    // waiting client.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    // An empty optional inside a success means no client yet, and the listener stays open for the
    // next try.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    const auto error = last_system_error();
    close();
    return std::unexpected(error);
  }
}

void LocalListener::close() {
  // The descriptor is closed first, then the file and the folder; rmdir succeeds only on an empty
  // folder, so the unlink must come before it.
  fd_.reset();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
  if (!own_folder_.empty()) {
    ::rmdir(own_folder_.c_str());
    own_folder_.clear();
  }
}

std::expected<LocalConnection, std::error_code> connect_local_socket(const std::filesystem::path& path) {
  if (!fits(path)) return std::unexpected(error_of(ENAMETOOLONG));
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_system_error());
  const sockaddr_un address = socket_address(path);
  while (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return std::unexpected(last_system_error());
  }
  return LocalConnection(std::move(fd));
}

}  // namespace platform
