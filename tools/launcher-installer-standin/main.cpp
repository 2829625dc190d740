// launcher-installer-standin: stands in for the launcher's installer when tests hand an update over to it.
// It records how it was started and ends with exit code 0 (or the code in
// LAUNCHER_INSTALLER_STANDIN_EXIT_CODE). The record goes to the file that LAUNCHER_INSTALLER_STANDIN_RECORD
// names, as one JSON object written to a sibling and renamed into place, so a reader never sees half of it:
//   {"argv": [...], "exe": path, "name": text, "pid": N, "ppid": N, "sid": N, "pgid": N,
//    "descriptors": [open descriptor numbers]}
// "exe" is the program's file as the kernel names it, "name" the process name that process lists show, and
// "descriptors" lists what the program inherited (its own listing of /proc/self/fd left out).
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace {

nlohmann::ordered_json open_descriptors() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return list;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const int fd = std::atoi(name.c_str());
    if (fd != own) list.push_back(fd);
  }
  closedir(dir);
  return list;
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::ordered_json record;
  record["argv"] = nlohmann::ordered_json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  char exe[4096];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
  record["exe"] = std::string(exe, length > 0 ? static_cast<std::size_t>(length) : 0);
  std::string name = platform::read_regular_file("/proc/self/comm", 64).value_or("");
  if (name.ends_with('\n')) name.pop_back();
  record["name"] = name;
  record["pid"] = getpid();
  record["ppid"] = getppid();
  record["sid"] = getsid(0);
  record["pgid"] = getpgid(0);
  record["descriptors"] = open_descriptors();

  if (const char* path = std::getenv("LAUNCHER_INSTALLER_STANDIN_RECORD"); path != nullptr && *path != '\0') {
    if (!platform::replace_file(path, record.dump() + "\n", ".tmp")) return 7;
  }
  const char* code = std::getenv("LAUNCHER_INSTALLER_STANDIN_EXIT_CODE");
  return code != nullptr ? std::atoi(code) : 0;
}
