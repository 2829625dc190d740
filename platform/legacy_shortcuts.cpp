#include "platform/legacy_shortcuts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/paths.hpp"

namespace platform {
namespace {

// True when `path` is `folder` or lies inside it, by whole components.
bool within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto normal = path.lexically_normal(), base = folder.lexically_normal();
  auto p = normal.begin();
  for (auto f = base.begin(); f != base.end(); ++f, ++p) {
    if (f->empty()) continue;  // the empty last element of a folder written with a trailing "/"
    if (p == normal.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::vector<std::filesystem::path> legacy_shortcut_paths() {
  std::vector<std::filesystem::path> own;
  if (auto home = home_dir()) own.push_back(*home);
  if (auto data = data_home()) own.push_back(*data);
  std::vector<std::filesystem::path> paths;
  for (const auto& dir : system_data_dirs()) {
    bool users = false;
    for (const auto& folder : own) users = users || within(dir, folder);
    if (users) continue;
    paths.push_back(dir / "applications" / "Quillon Tarnwick.desktop");
    paths.push_back(dir / "applications" / "Tarnwick Launcher.desktop");
  }
  return paths;
}

void remove_legacy_shortcuts() {
  for (const auto& path : legacy_shortcut_paths()) {
    // Metadata is read following links, as a shortcut that points nowhere is left where it is.
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) (void)unlink(path.c_str());
  }
}

}  // namespace platform
