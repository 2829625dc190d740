#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "platform/paths.hpp"

namespace platform {

std::filesystem::path instance_lock_path(std::string_view name) {
  if (auto dir = runtime_dir()) return *dir / (std::string(name) + ".lock");
  return std::filesystem::path("/tmp") / (std::string(name) + "-" + std::to_string(getuid()));
}

std::expected<SingleInstanceGuard, InstanceGuardError> SingleInstanceGuard::acquire(std::string_view name) {
  auto path = instance_lock_path(name);
  // O_NOFOLLOW and the owner check keep another user from planting the file in a shared /tmp.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(InstanceGuardError{false, path.string() + ": " + base::errno_text(errno)});
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
    close(fd);
    return std::unexpected(InstanceGuardError{false, path.string() + ": not a lock file of this user"});
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return std::unexpected(InstanceGuardError{true, {}});
    return std::unexpected(InstanceGuardError{false, path.string() + ": " + base::errno_text(error)});
  }
  return SingleInstanceGuard(fd, std::move(path));
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
