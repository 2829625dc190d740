// Removing the files of a recorded version that no installer or uninstaller will remove: what the launcher
// itself put into an install folder, or what a version left behind that the version replacing it does not
// list. Only what is provably the recorded file goes; blocks while it hashes.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

// Removes from the install folder `folder` each of `files` that is still exactly as recorded: a regular
// file of its recorded size and SHA-256, reached without a link on the way. A changed file and anything
// that `files` does not name stay. Then the folders that held them go once empty, deepest first (never
// `folder` itself), and the removals are flushed. No folder at `folder`, or a link there, leaves nothing
// to do; neither does a file or folder on the way that is missing or a link. Other failures give their OS
// error, what was removed before staying removed.
std::expected<void, InstallationError> remove_files_still_as_recorded(const std::filesystem::path& folder,
                                                                      std::span<const services::VerifiedFile> files);

}  // namespace launcher::installation
