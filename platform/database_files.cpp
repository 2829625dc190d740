#include "platform/database_files.hpp"

#include <fcntl.h>

#include <string_view>

#include "platform/regular_file.hpp"

namespace platform {

std::expected<void, DatabaseFileRefusal> check_database_files(const std::filesystem::path& path) {
  for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path file = path;
    file += suffix;
    auto opened = open_regular(file, O_RDONLY, Links::follow);
    if (!opened && opened.error() != std::errc::no_such_file_or_directory) {
      return std::unexpected(DatabaseFileRefusal{std::move(file), opened.error()});
    }
  }
  return {};
}

}  // namespace platform
