/*
 * Builds the names of an SQLite database and its three side files, then opens each for reading
 * through open_regular. A missing file passes; the first file that fails to open for any other
 * reason is returned with its path.
 */
#include "platform/database_files.hpp"

#include <fcntl.h>

#include <string_view>

#include "platform/regular_file.hpp"

namespace platform {

std::array<std::filesystem::path, 4> database_files(const std::filesystem::path& path) {
  std::array<std::filesystem::path, 4> files;
  const std::string_view suffixes[] = {"", "-journal", "-wal", "-shm"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    files[i] = path;
    files[i] += suffixes[i];
  }
  return files;
}

std::expected<void, DatabaseFileRefusal> check_database_files(const std::filesystem::path& path) {
  for (auto& file : database_files(path)) {
    auto opened = open_regular(file, O_RDONLY, Links::follow);
    if (!opened && opened.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(DatabaseFileRefusal{std::move(file), opened.error()});
    }
  }
  return {};
}

}  // namespace platform
