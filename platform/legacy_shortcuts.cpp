#include "platform/legacy_shortcuts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"

namespace platform {

std::vector<std::filesystem::path> legacy_shortcut_paths() {
  std::vector<std::filesystem::path> paths;
  if (auto desktop = desktop_dir()) {
    paths.push_back(*desktop / "Quillon Tarnwick.desktop");
    paths.push_back(*desktop / "Tarnwick Launcher.desktop");
  }
  if (auto data = data_home()) paths.push_back(*data / "applications" / "Quillon Tarnwick.desktop");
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
