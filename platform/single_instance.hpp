// One running instance per user session, guarded by an advisory lock that the process holds until it ends.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct InstanceGuardError {
  bool already_running = false;  // another process holds the guard
  std::string message;           // "<the system's reason>：<path>", when the guard could not be set up
};

// Holds the lock; the lock goes with the process (or with this object).
class SingleInstanceGuard {
 public:
  // Takes the guard named `name`: an exclusive flock on "<name>.lock" in $XDG_RUNTIME_DIR, or, when there
  // is no runtime folder, in the private folder "<state home>/<name>-runtime" (created 0700; refused when
  // it is a link or another user's, and closed to others when it is not). No other user can create or
  // hold the lock in either place. The descriptor is close-on-exec, so no child inherits the lock. A lock
  // file that is not a regular file owned by this user (a link, a FIFO, a socket, a folder) is refused at
  // once, never waited on.
  static std::expected<SingleInstanceGuard, InstanceGuardError> acquire(std::string_view name);

  SingleInstanceGuard(SingleInstanceGuard&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  SingleInstanceGuard& operator=(SingleInstanceGuard&&) = delete;
  ~SingleInstanceGuard();

  const std::filesystem::path& path() const { return path_; }

 private:
  SingleInstanceGuard(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// The lock file that acquire() uses for `name` in the current environment; fails when there is no runtime
// folder and no state home either.
std::expected<std::filesystem::path, InstanceGuardError> instance_lock_path(std::string_view name);

}  // namespace platform
