/*
 * Picks, reshapes and judges install folders given as POSIX paths. default_install_path tries
 * three sources in order: the command-line option, then registered_install_folder, then the data
 * folder. registered_install_folder reads the user hive before the machine hive, each through
 * install_location and string_value. picker_start_folder and folder_for_choice turn field text and
 * picker results into folders. needs_elevation walks up to the nearest existing entry and asks the
 * injected writable callback, for which folder_writable is the access()-based choice; registry and
 * data folder come in as arguments, so no state is kept here.
 */
#include "installer/install_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ranges>

#include "base/text.hpp"
#include "installer/command_line.hpp"
#include "installer/setup/product.hpp"

namespace installer {
namespace {

// The non-empty components of an absolute path.
auto components(std::string_view path) {
  // Splitting "//usr//x" on '/' yields empty pieces before and between the slashes; the filter
  // drops them, so the first component is "usr" and a root-only path gives an empty range.
  return path | std::views::split('/') | std::views::transform([](auto part) { return std::string_view(part); }) |
         std::views::filter([](std::string_view part) { return !part.empty(); });
}

bool entry_exists(const std::filesystem::path& path) {
  // Only whether stat() succeeds matters; stat() follows symbolic links, so a dangling link counts
  // as absent.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The text of a registry string value, or nothing for another type.
std::optional<std::string> string_value(const platform::RegistryValue& value) {
  // Any other type, such as a DWORD or binary value, makes the entry unusable instead of being
  // converted.
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz && value.type != platform::kRegMultiSz) {
    return std::nullopt;
  }
  std::string text = platform::utf16le_to_utf8(value.data);
  if (value.type == platform::kRegMultiSz) {
    while (text.ends_with('\0')) text.pop_back();
    // Inner NULs separate the parts, so the strings "/r/a" and "b" become "/r/a\nb" once the
    // trailing terminators are gone.
    std::ranges::replace(text, '\0', '\n');
    return text;
  }
  while (text.ends_with('\0')) text.pop_back();
  return text;
}

std::optional<std::string> install_location(const platform::Registry& registry, platform::RegistryHive hive) {
  auto key = registry.open_key(hive, platform::RegistryView::bits64, kUninstallKey);
  if (!key) return std::nullopt;
  auto value = key->value(kInstallLocationValue);
  if (!value) return std::nullopt;
  auto text = string_value(*value);
  if (!text) return std::nullopt;
  std::string folder(base::trim_unicode_white_space(trim_double_quotes(*text)));
  // A NUL inside the text would cut the path short at the c_str() handed to stat(), so such a
  // value is refused with empty and nonexistent ones.
  if (folder.empty() || folder.find('\0') != std::string::npos || !entry_exists(folder)) return std::nullopt;
  return folder;
}

}  // namespace

std::optional<std::string> registered_install_folder(const platform::Registry& registry) {
  // The user hive wins when both hold a usable location; an unusable user value falls through to
  // the machine hive.
  for (auto hive : {platform::RegistryHive::current_user, platform::RegistryHive::local_machine}) {
    if (auto folder = install_location(registry, hive)) return folder;
  }
  return std::nullopt;
}

std::expected<std::string, std::string> default_install_path(
    std::span<const std::string> args, const platform::Registry& registry,
    const std::function<std::expected<std::filesystem::path, base::Error>()>& data_home) {
  // The data folder callback runs only when neither the option nor the registry gives a folder, so
  // its failure matters only then.
  if (auto option = install_folder_option(args)) return *option;
  if (auto registered = registered_install_folder(registry)) return *registered;
  auto home = data_home();
  if (!home) return std::unexpected(home.error().message);
  return (*home / kProductFolderName).string();
}

std::optional<std::filesystem::path> picker_start_folder(const std::optional<std::string>& current) {
  if (!current || !current->starts_with('/') || current->find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path path(*current);
  while (path.has_relative_path() && !path.has_filename()) path = path.parent_path();  // "a/b/" is "a/b"
  // A path with no relative part is the root, its own start folder; otherwise the last component
  // goes, so "/home/u/Quillon Tarnwick/" opens in "/home/u".
  std::filesystem::path folder = path.has_relative_path() ? path.parent_path() : path;
  std::error_code error;
  // A failure to query is kept in `error` and treated as not a directory instead of throwing.
  if (!std::filesystem::is_directory(folder, error)) return std::nullopt;
  return folder;
}

std::string folder_for_choice(std::string chosen) {
  // The test is on the text's end, not a whole component, so "/a/MyQuillon Tarnwick" stays as it
  // is.
  if (chosen.ends_with(kProductFolderName) || chosen.ends_with(kProductFolderNameJoined)) return chosen;
  // "/" already ends with a slash, giving "/Quillon Tarnwick" rather than "//Quillon Tarnwick".
  if (!chosen.ends_with('/')) chosen += '/';
  chosen += kProductFolderName;
  return chosen;
}

std::string launcher_program_in(std::string_view folder) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  path += kLauncherProgramName;
  return path;
}

bool needs_elevation(std::string_view folder, bool running_as_root,
                     const std::function<bool(const std::filesystem::path&)>& writable) {
  if (running_as_root) return false;
  auto parts = components(folder);
  // Comparing whole components keeps "/optx/y" and "/usrlocal" out while "//usr//x" still matches.
  if (auto first = parts.begin(); first != parts.end() && (*first == "usr" || *first == "opt")) return true;
  // A folder not yet created is judged by its nearest existing ancestor: for "<locked>/new/deeper"
  // the walk stops at "<locked>"; the root has no relative path and ends the walk.
  std::filesystem::path existing(folder);
  while (!entry_exists(existing) && existing.has_relative_path()) existing = existing.parent_path();
  return !writable(existing);
}

bool folder_writable(const std::filesystem::path& folder) {
  // Creating an entry needs both write and search permission on the folder, hence W_OK with X_OK.
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace installer
