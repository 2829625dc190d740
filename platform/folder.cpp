#include "platform/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

std::unexpected<std::error_code> system_error(int code = errno) {
  return std::unexpected(std::error_code(code, std::generic_category()));
}

bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// ELOOP for a link, as O_NOFOLLOW reports it on a file; opening a link with O_DIRECTORY | O_NOFOLLOW says
// ENOTDIR, which would hide that the entry is a link.
std::error_code why_not_a_folder(int folder, const std::string& name, int error) {
  struct stat info {};
  if (error == ENOTDIR && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    error = ELOOP;
  }
  return std::error_code(error, std::generic_category());
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

std::expected<Descriptor, std::error_code> open_folder_below(const std::filesystem::path& base,
                                                             std::span<const std::string> below, bool create,
                                                             mode_t mode) {
  if (base.native().find('\0') != std::string::npos) return system_error(EINVAL);
  for (const auto& name : below) {
    if (!plain_name(name)) return system_error(EINVAL);
  }
  if (create) {
    std::error_code made;
    std::filesystem::create_directories(base, made);
    if (made) return std::unexpected(made);
  }
  Descriptor folder(open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return system_error();
  for (const auto& name : below) {
    if (create && mkdirat(folder.get(), name.c_str(), mode) != 0 && errno != EEXIST) return system_error();
    Descriptor next(openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(why_not_a_folder(folder.get(), name, errno));
    folder = std::move(next);
  }
  return folder;
}

std::expected<Descriptor, std::error_code> open_for_append(int folder, std::string_view name, mode_t mode) {
  if (!plain_name(name)) return system_error(EINVAL);
  Descriptor file(openat(folder, std::string(name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return system_error();
  return file;
}

std::expected<void, std::error_code> replace_file(int folder, std::string_view name, std::span<const std::byte> bytes,
                                                  mode_t mode) {
  if (!plain_name(name)) return system_error(EINVAL);
  const std::string target(name);
  const std::string temporary = "." + target + ".new";
  (void)unlinkat(folder, temporary.c_str(), 0);  // left by a run that ended before its rename
  Descriptor file(openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return system_error();
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      (void)unlinkat(folder, temporary.c_str(), 0);
      return system_error(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (renameat(folder, temporary.c_str(), folder, target.c_str()) != 0) {
    const int error = errno;
    (void)unlinkat(folder, temporary.c_str(), 0);
    return system_error(error);
  }
  return {};
}

}  // namespace platform
