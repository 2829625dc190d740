// The launcher's setup program and its uninstaller: what they do, apart from where their archive and
// their surroundings come from, so tests can run both against temporary folders.
//
// The setup program takes "/S" (silent; it never asks anything either way) and "/D=<folder>" (the whole
// rest of the argument, as the last argument). It writes every file of its archive under a temporary
// name beside its place and renames it over the old one, so an upgrade works while the old launcher
// still runs; programs get mode 0755, other files 0644 and created folders 0755 whatever the umask. It
// installs the uninstaller (the archive's "uninstall") first, then a record of all it is about to write,
// then the other files, the uninstall entry "Quillon Tarnwick" (the user hive when run by a user, the
// machine hive when run by root; InstallLocation first) and the menu entry "cn.orvalesk.launcher.desktop",
// so that whatever a kill leaves, the uninstaller removes.
//
// The exit codes of both never collide with pkexec's own (126, 127).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry.hpp"

namespace installer {

enum SetupExit : int {
  kSetupDone = 0,
  kSetupNoFolder = 2,       // no "/D=" argument
  kSetupInvalidFolder = 3,  // the folder breaks is_valid_install_folder()
  kSetupBadArchive = 4,     // the carried archive does not read
  kSetupFilesFailed = 5,    // a folder or file could not be written (or, uninstalling, removed: the record
                            // and the uninstaller stay), or the installation record beside it could not be read
  kSetupEntryFailed = 6,    // the uninstall entry or the menu entry could not be written (or, uninstalling,
                            // read or removed: it stays, and so do the record and the uninstaller)
  kSetupNoRecord = 7,       // the uninstaller finds no record of an installation beside it
};

// The program's uninstaller and its record, inside the install folder.
inline constexpr std::string_view kUninstallerName = "uninstall";
inline constexpr std::string_view kInstallRecordName = "uninstall.json";
// The launcher's icon inside the install folder.
inline constexpr std::string_view kIconName = "orvalesk-launcher.svg";

// Where the setup program writes what lies outside the install folder.
struct SetupTargets {
  const platform::Registry* registry = nullptr;
  platform::RegistryHive hive = platform::RegistryHive::current_user;
  std::filesystem::path menu_folder;  // the folder that gets the menu entry
  std::string version;                // DisplayVersion
};

struct SetupArguments {
  bool silent = false;
  std::optional<std::string> folder;
};

// "/S" in any case, and the value of the last argument that begins with "/D=" (in any case).
SetupArguments parse_setup_arguments(std::span<const std::string> args);

// Installs `archive` into the folder of `args`. A record in that folder that cannot be read stops it before
// anything is written. Messages go to standard error; the result is the exit code.
int run_setup(std::span<const std::string> args, std::string_view archive, const SetupTargets& targets);

// The uninstaller in `folder`: removes exactly what the record there lists, each never through a link nor
// into another mount on the way (what lies behind one stays; a link at a recorded name goes): the product's
// files and what a setup run cut short left at their temporary names, then each product folder that is
// empty by then (deepest first; a folder that still holds anything of the user's stays), the menu entry and
// the uninstall entry when they are still this installation's, and last the record, the uninstaller and the
// install folder once empty. What it cannot remove or read is reported with its path or place, and keeps the
// record and the uninstaller, so that running it again finishes the removal; a record that cannot be read
// removes nothing. With no record beside it, an uninstaller alone in its folder (what a removal that ended
// between the record and itself leaves) removes itself and the folder; otherwise nothing is removed. The
// result is the exit code.
int run_uninstall(const std::filesystem::path& folder, const platform::Registry& registry);

// The menu entry of a launcher installed in `folder`.
std::string desktop_entry(std::string_view folder);

}  // namespace installer
