// Registering a test file in a media token table as it is now.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "launcher/download_engine/media_token_table.hpp"

namespace test_support {

// The file at `path` with its present identity (of a link itself, not its target); an identity no file
// has when nothing is there.
inline launcher::download_engine::MediaFile media_file(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {path, 0, 0};
  return {path, info.st_dev, info.st_ino};
}

}  // namespace test_support
