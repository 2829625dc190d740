/*
 * Resolves the user's and the system's folders from environment variables, falling back to fixed
 * places under the home folder. Every variable is read through absolute_env, so an empty or
 * relative value counts as unset. home_dir backs the data, state, cache and desktop fallbacks, so
 * those fail only when neither $HOME nor the password database gives an absolute path.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace platform {
namespace {

// Gives nothing for an unset value or one not starting with "/", such as "relative/state", so each
// caller takes its default.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::expected<std::filesystem::path, base::Error> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r keeps the entry's strings in `buffer`; a nonzero result (such as ERANGE when it is
  // too small) or no entry fails rather than retrying.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return base::fail("the home folder cannot be determined");
}

std::expected<std::filesystem::path, base::Error> data_home() {
  if (auto dir = absolute_env("XDG_DATA_HOME")) return *dir;
  TRY_ASSIGN(auto home, home_dir());
  return home / ".local" / "share";
}

std::expected<std::filesystem::path, base::Error> state_home() {
  if (auto dir = absolute_env("XDG_STATE_HOME")) return *dir;
  TRY_ASSIGN(auto home, home_dir());
  return home / ".local" / "state";
}

std::expected<std::filesystem::path, base::Error> cache_home() {
  if (auto dir = absolute_env("XDG_CACHE_HOME")) return *dir;
  TRY_ASSIGN(auto home, home_dir());
  return home / ".cache";
}

std::filesystem::path temp_dir() { return absolute_env("TMPDIR").value_or("/tmp"); }

std::optional<std::filesystem::path> runtime_dir() {
  auto dir = absolute_env("XDG_RUNTIME_DIR");
  std::error_code error;
  // A path that is no folder, or cannot be checked, counts as unset; passing `error` keeps
  // is_directory from throwing.
  if (!dir || !std::filesystem::is_directory(*dir, error)) return std::nullopt;
  return dir;
}

std::vector<std::filesystem::path> system_data_dirs() {
  const char* value = std::getenv("XDG_DATA_DIRS");
  // Only an unset or empty variable takes the defaults; a set one with no absolute entry gives an
  // empty list.
  std::string_view list = value != nullptr && value[0] != '\0' ? value : "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> dirs;
  for (;;) {
    const auto colon = list.find(':');
    const auto entry = list.substr(0, colon);
    if (entry.starts_with('/')) dirs.emplace_back(entry);
    // The last entry has no colon after it, so the loop returns once it is taken.
    if (colon == std::string_view::npos) return dirs;
    list.remove_prefix(colon + 1);
  }
}

std::expected<std::filesystem::path, base::Error> desktop_dir() {
  // A failed start, a non-zero exit or output that is not absolute after trailing newlines are
  // dropped falls back to ~/Desktop.
  if (auto output = run_and_capture({"xdg-user-dir", "DESKTOP"})) {
    std::string text = *output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty() && text[0] == '/') return std::filesystem::path(text);
  }
  TRY_ASSIGN(auto home, home_dir());
  return home / "Desktop";
}

std::expected<std::filesystem::path, base::Error> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return base::fail("the executable's path cannot be read: " + error.message());
  return exe.parent_path();
}

}  // namespace platform
