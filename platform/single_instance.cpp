#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "platform/paths.hpp"
#include "platform/regular_file.hpp"

namespace platform {
namespace {

InstanceGuardError failure(const std::filesystem::path& path, const std::string& reason) {
  return InstanceGuardError{false, reason + "：" + path.string()};
}

// The folder of the lock file, and whether it is the private fallback that acquire() must make and check.
struct LockFolder {
  std::filesystem::path path;
  bool fallback = false;
};

std::expected<LockFolder, InstanceGuardError> lock_folder(std::string_view name) {
  if (auto dir = runtime_dir()) return LockFolder{*dir, false};
  auto state = state_home();
  if (!state) return std::unexpected(InstanceGuardError{false, "no runtime folder and " + state.error().message});
  return LockFolder{*state / (std::string(name) + "-runtime"), true};
}

// Opens the folder of the lock file. The fallback folder is created 0700; it must be a folder of this user
// and not a link, and it is closed to others when it was not.
std::expected<int, InstanceGuardError> open_folder(const LockFolder& folder) {
  if (folder.fallback) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.path.parent_path(), ignored);
    if (mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(failure(folder.path, base::errno_text(errno)));
    }
  }
  const int fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP || error == ENOTDIR) return std::unexpected(failure(folder.path, "not a folder of this user"));
    return std::unexpected(failure(folder.path, base::errno_text(error)));
  }
  if (!folder.fallback) return fd;
  struct stat info {};
  if (fstat(fd, &info) != 0 || info.st_uid != getuid()) {
    close(fd);
    return std::unexpected(failure(folder.path, "not a folder of this user"));
  }
  if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
    const int error = errno;
    close(fd);
    return std::unexpected(failure(folder.path, base::errno_text(error)));
  }
  return fd;
}

}  // namespace

std::expected<std::filesystem::path, InstanceGuardError> instance_lock_path(std::string_view name) {
  auto folder = lock_folder(name);
  if (!folder) return std::unexpected(folder.error());
  return folder->path / (std::string(name) + ".lock");
}

std::expected<SingleInstanceGuard, InstanceGuardError> SingleInstanceGuard::acquire(std::string_view name) {
  auto folder = lock_folder(name);
  if (!folder) return std::unexpected(folder.error());
  auto folder_fd = open_folder(*folder);
  if (!folder_fd) return std::unexpected(folder_fd.error());
  const std::string file_name = std::string(name) + ".lock";
  auto path = folder->path / file_name;
  // Through the door: a FIFO, socket or device at the name is refused at once, never opened for waiting.
  auto opened = open_regular_at(*folder_fd, file_name, O_RDWR | O_CREAT, Links::refuse, 0600);
  close(*folder_fd);
  if (!opened) return std::unexpected(failure(path, opened.error().message()));
  struct stat info {};
  if (fstat(opened->get(), &info) != 0 || info.st_uid != getuid()) {
    return std::unexpected(failure(path, "not a lock file of this user"));
  }
  const int fd = opened->release();
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) return std::unexpected(InstanceGuardError{true, {}});
    return std::unexpected(failure(path, base::errno_text(error)));
  }
  return SingleInstanceGuard(fd, std::move(path));
}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
