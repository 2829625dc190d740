// Cached materials that the pages may load: a token (the download task id) stands for a verified file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace launcher::download_engine {

// A verified file: where it lies, and which file it was when it was checked (device and inode), so an
// answer never serves another file that has taken its place since.
struct MediaFile {
  std::filesystem::path path;
  dev_t device = 0;
  ino_t inode = 0;
};

class MediaTokenTable {
 public:
  // Registers `file` under `token`, replacing an earlier entry. Entries stay until the launcher ends.
  void insert(const std::string& token, MediaFile file) {
    std::lock_guard lock(mutex_);
    files_[token] = std::move(file);
  }

  // The file registered under `token`, copied out so no file work happens under the lock.
  std::optional<MediaFile> find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(token);
    if (found == files_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, MediaFile> files_;
};

}  // namespace launcher::download_engine
