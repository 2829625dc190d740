#include "launcher/installation/inno_registration.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "launcher/installation/path_components.hpp"
#include "platform/entry_status.hpp"

namespace launcher::installation {
namespace {

using platform::RegistryHive;
using platform::RegistryView;

constexpr std::array<std::pair<RegistryHive, RegistryView>, 4> kPlaces{{
    {RegistryHive::current_user, RegistryView::bits64},
    {RegistryHive::current_user, RegistryView::bits32},
    {RegistryHive::local_machine, RegistryView::bits64},
    {RegistryHive::local_machine, RegistryView::bits32},
}};

// The place as a person finds it to mend it: the hive's full name, the key, and the view when it is the 32-bit
// one.
std::string place_name(RegistryHive hive, RegistryView view, const std::string& path) {
  std::string name = hive == RegistryHive::current_user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  name += path;
  if (view == RegistryView::bits32) name += "（32 位）";
  return name;
}

// A value as text; a missing one reads as "", any other failure to read it is an error.
std::expected<std::string, std::error_code> read_text(const platform::RegistryKey& key, std::string_view name) {
  auto value = key.value(name);
  if (!value) {
    if (value.error() == std::errc::no_such_file_or_directory) return std::string();
    return std::unexpected(value.error());
  }
  return registry_value_text(value->type, value->data);
}

// The registration one opened key holds; its values as read, complete or not.
std::expected<InnoRegistration, std::error_code> read_place(const platform::RegistryKey& key) {
  InnoRegistration found;
  for (auto [name, text] : {std::pair{"InstallLocation", &found.install_location},
                            std::pair{"DisplayVersion", &found.display_version},
                            std::pair{"QuietUninstallString", &found.uninstall_command}}) {
    auto read = read_text(key, name);
    if (!read) return std::unexpected(read.error());
    *text = std::move(*read);
  }
  if (found.uninstall_command.empty()) {
    auto read = read_text(key, "UninstallString");
    if (!read) return std::unexpected(read.error());
    found.uninstall_command = std::move(*read);
  }
  return found;
}

}  // namespace

std::string registry_value_text(std::uint32_t type, std::span<const std::byte> data) {
  if (type != platform::kRegSz && type != platform::kRegExpandSz && type != platform::kRegMultiSz) return {};
  std::string text = platform::utf16le_to_utf8(data);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  if (type == platform::kRegMultiSz) std::ranges::replace(text, '\0', '\n');
  return text;
}

std::expected<std::optional<InnoRegistration>, InstallationError> read_inno_uninstall_entry(
    const platform::Registry& registry, std::string_view app_id) {
  if (app_id.empty() || app_id.find_first_of("\\/") != std::string_view::npos) return fail_message(std::string(kInvalidInnoAppId));
  // No installer can have registered an AppId whose key the registry cannot hold: refused as such, before
  // an installer runs, rather than as the registry's error of an unusable key name.
  if (!platform::encode_registry_key_name(std::string(app_id) + "_is1")) {
    return fail_message(std::string(kInvalidInnoAppId));
  }
  const std::string path = std::string(kUninstallKeyPath) + "\\" + std::string(app_id) + "_is1";
  for (const auto& [hive, view] : kPlaces) {
    // Only a key that is not there is absent: one that cannot be read may hold the registration that wins.
    auto key = registry.open_key(hive, view, path);
    if (!key && key.error() == std::errc::no_such_file_or_directory) continue;
    if (!key) return fail_os_at(key.error(), place_name(hive, view, path));
    auto found = read_place(*key);
    if (!found) return fail_os_at(found.error(), place_name(hive, view, path));
    if (!found->install_location.empty() && !found->display_version.empty() && !found->uninstall_command.empty())
      return std::move(*found);
  }
  return std::nullopt;
}

bool is_inno_uninstaller_name(std::string_view name) {
  std::string folded(name);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string_view rest = folded;
  if (!rest.starts_with("unins") || !rest.ends_with(".exe")) return false;
  rest = rest.substr(5, rest.size() - 9);
  return !rest.empty() && std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string_view> uninstaller_named(std::string_view uninstall_command) {
  const std::string_view command = base::trim_unicode_white_space(uninstall_command);
  if (command.starts_with('"')) {
    const std::size_t close = command.find('"', 1);
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    return command.substr(1, close - 1);
  }
  if (command.empty()) return std::nullopt;
  std::size_t end = 0;
  while (end < command.size() && base::white_space_length(command.substr(end)) == 0) ++end;
  return command.substr(0, end);
}

std::expected<void, InstallationError> check_uninstaller_entry(const std::filesystem::path& path) {
  auto status = platform::entry_status(path);
  if (!status && status.error() == std::errc::no_such_file_or_directory) return {};
  if (!status) return fail_os_at(status.error(), path);
  if (status->type == platform::EntryType::regular && !status->reparse_point()) return {};
  return std::unexpected(
      InstallationError::uninstaller_unusable(std::string(kUninstallerNotAFile) + "：" + path.string()));
}

std::expected<std::filesystem::path, InstallationError> parse_uninstall_command(std::string_view install_location,
                                                                                std::string_view uninstall_command) {
  auto folder = platform::canonical_path(std::string(install_location));
  if (!folder) return fail_os_at(folder.error(), std::string(install_location));
  const auto named = uninstaller_named(uninstall_command);
  if (!named) return fail_message(std::string(kInvalidUninstallCommand));
  const std::string_view program = *named;

  auto status = platform::entry_status(std::string(program));
  if (!status) {
    // The uninstaller (or a folder of its path) is not there; any other failure is one of reading the path.
    if (status.error() == std::errc::no_such_file_or_directory || status.error() == std::errc::not_a_directory) {
      return std::unexpected(InstallationError::uninstaller_unusable(status.error(), std::string(program)));
    }
    return fail_os_at(status.error(), std::string(program));
  }
  // Only a plain file can be an uninstaller; a FIFO or a device would not be one on any system.
  if (status->type != platform::EntryType::regular || status->reparse_point()) {
    return std::unexpected(
        InstallationError::uninstaller_unusable(std::string(kUninstallerNotAFile) + "：" + std::string(program)));
  }
  auto resolved = platform::canonical_path(std::string(program));
  if (!resolved) return fail_os_at(resolved.error(), std::string(program));

  if (!path_within(folder->native(), resolved->native()) || resolved->native() == folder->native() ||
      !is_inno_uninstaller_name(resolved->filename().native()))
    return fail_message(std::string(kUninstallerOutsideInstall));
  return std::move(*resolved);
}

}  // namespace launcher::installation
