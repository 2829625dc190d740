// The Inno Setup registration of an installed application: the Uninstall registry entry named after its
// AppId with "_is1", and the uninstaller that the entry names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "launcher/installation/installation_error.hpp"
#include "platform/registry.hpp"

namespace launcher::installation {

inline constexpr std::string_view kUninstallKeyPath = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall)";
inline constexpr std::string_view kInvalidInnoAppId = "Inno AppId 无效";
inline constexpr std::string_view kInvalidUninstallCommand = "卸载命令无效";
inline constexpr std::string_view kUninstallerNotAFile = "卸载程序不是有效文件";
inline constexpr std::string_view kUninstallerOutsideInstall = "卸载器不属于安装目录";

// One complete registration; every field is non-empty.
struct InnoRegistration {
  std::string display_version;   // "DisplayVersion"
  std::string install_location;  // "InstallLocation", as stored: neither normalised nor resolved
  std::string uninstall_command;  // "QuietUninstallString" when non-empty, else "UninstallString"

  bool operator==(const InnoRegistration&) const = default;
};

// A registry value read as text: REG_SZ, REG_EXPAND_SZ (not expanded) and REG_MULTI_SZ are decoded from
// UTF-16 (unpaired surrogates become U+FFFD) without their trailing NULs, and the NULs between the
// strings of REG_MULTI_SZ become line feeds. Every other type reads as "".
std::string registry_value_text(std::uint32_t type, std::span<const std::byte> data);

// Reads the registration of `app_id` from the first place that holds a complete one: the user's 64-bit
// view, the user's 32-bit view, the machine's 64-bit view, the machine's 32-bit view. Only a key that does
// not exist is absent, and a value that is missing or of another type is empty; values are never trimmed.
// Gives nothing when no place is complete. Fails with kInvalidInnoAppId for an empty AppId, one holding "\"
// or "/", and one whose key the registry cannot hold (a NUL, text that is not UTF-8, a name too long once
// encoded): the registry is not touched then. Fails with the error of a key or value that cannot be read in
// a place before the first complete one (access denied, a file or link where a key's folder should be, a
// values file that is no regular file or does not parse, an I/O error), named by that place
// ("HKEY_CURRENT_USER\<key>", "（32 位）" after a 32-bit view's): it may hold the registration that wins.
// Changes nothing.
std::expected<std::optional<InnoRegistration>, InstallationError> read_inno_uninstall_entry(
    const platform::Registry& registry, std::string_view app_id);

// The program that `uninstall_command` names, as written: the quoted text at the start of the command, or
// the command up to its first white space (after Unicode white space is trimmed from both ends). Nothing for
// an empty command, or a quote that is empty or not closed.
std::optional<std::string_view> uninstaller_named(std::string_view uninstall_command);

// The uninstaller that `uninstall_command` starts, as a canonical path (links and relative parts
// resolved): the quoted text at the start of the command, or the command up to its first white space
// (after Unicode white space is trimmed from both ends); what follows is dropped. It must be a regular
// file (not a folder, link or mount point), lie inside the canonical `install_location` (whole components)
// and be named "unins" + digits + ".exe" in any ASCII case. Fails with kInvalidUninstallCommand,
// kUninstallerOutsideInstall, or the OS error of a path that cannot be resolved or read (a text holding NUL
// gives platform::FileRefusal::unusable_name); an uninstaller that is missing (ENOENT, ENOTDIR) or no plain
// file (kUninstallerNotAFile) is the uninstaller_unusable kind. Changes nothing.
std::expected<std::filesystem::path, InstallationError> parse_uninstall_command(std::string_view install_location,
                                                                                std::string_view uninstall_command);

// Whether what stands at `path`, one of the names an uninstaller or its data take, can be that file: nothing
// there, or a regular file (not a link nor a mount point). Anything else (a folder, a FIFO an installer or
// uninstaller would block on, a socket, a device, a link) is the uninstaller_unusable kind,
// kUninstallerNotAFile + "：" + the path; a name that cannot be looked at is its OS error and the path.
std::expected<void, InstallationError> check_uninstaller_entry(const std::filesystem::path& path);

// True when the file name, lower-cased in ASCII, is "unins" + one or more ASCII digits + ".exe".
bool is_inno_uninstaller_name(std::string_view file_name);

}  // namespace launcher::installation
