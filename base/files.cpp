#include "base/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace base {

bool path_exists(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

std::expected<void, std::error_code> delete_file(const std::filesystem::path& path) {
  // unlink refuses a folder (EISDIR) and removes a link without touching what it points to.
  if (::unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  return {};
}

std::filesystem::path join_path(const std::filesystem::path& base, const std::filesystem::path& name) {
  return base / name.relative_path();
}

}  // namespace base
