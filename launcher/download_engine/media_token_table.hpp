// Cached materials that the pages may load: a token (the download task id) stands for a verified file.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace launcher::download_engine {

class MediaTokenTable {
 public:
  // Registers `path` under `token`, replacing an earlier path. Entries stay until the launcher ends.
  void insert(const std::string& token, std::filesystem::path path) {
    std::lock_guard lock(mutex_);
    paths_[token] = std::move(path);
  }

  // The path registered under `token`, copied out so no file work happens under the lock.
  std::optional<std::filesystem::path> find(const std::string& token) const {
    std::lock_guard lock(mutex_);
    const auto found = paths_.find(token);
    if (found == paths_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::filesystem::path> paths_;
};

}  // namespace launcher::download_engine
