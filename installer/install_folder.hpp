// Install folders: which texts name one, where the installer proposes to install, what a folder chosen
// in the picker becomes, and whether installing there needs administrator rights.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "installer/setup/folder_rules.hpp"
#include "platform/registry.hpp"

namespace installer {

// The launcher's recorded install folder: "InstallLocation" of the launcher's uninstall entry, in the
// user hive and then the machine hive (64-bit view). A value counts when it is a string type (REG_SZ,
// REG_EXPAND_SZ taken as stored, REG_MULTI_SZ with its strings joined by line feeds) that, without
// trailing NULs, double quotation marks at its ends and white space at its ends, is not empty and names
// an existing entry. Nothing when neither hive has one.
std::optional<std::string> registered_install_folder(const platform::Registry& registry);

// The folder the installer proposes: the command line's folder option (install_folder_option), else the
// registered folder, else `data_home` + "/Quillon Tarnwick" (not tested for existence). Fails with the
// data folder's error when it is needed and unknown.
std::expected<std::string, std::string> default_install_path(
    std::span<const std::string> args, const platform::Registry& registry,
    const std::function<std::expected<std::filesystem::path, base::Error>()>& data_home);

// Where the folder picker opens for the field's text `current`: its parent folder (the path itself when
// it has none) when `current` is absolute and that folder exists; else nothing.
std::optional<std::filesystem::path> picker_start_folder(const std::optional<std::string>& current);

// What a folder picked by the user becomes: unchanged when its text ends with "Quillon Tarnwick" or
// "QuillonTarnwick", else with "Quillon Tarnwick" appended as a new component.
std::string folder_for_choice(std::string chosen);

// The launcher's program inside `folder`.
std::string launcher_program_in(std::string_view folder);

// Whether the setup program must run with administrator rights for `folder` (a valid install folder):
// never for root; otherwise when the folder lies under /usr or /opt, or when the folder, or where it does
// not exist its nearest existing parent, is not `writable`.
bool needs_elevation(std::string_view folder, bool running_as_root,
                     const std::function<bool(const std::filesystem::path&)>& writable);

// `writable` for needs_elevation(): the calling user may create entries in the folder.
bool folder_writable(const std::filesystem::path& folder);

}  // namespace installer
