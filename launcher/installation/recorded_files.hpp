// Removing the files of a recorded version that no installer or uninstaller will remove: what the launcher
// itself put into an install folder, or what a version left behind that the version replacing it does not
// list. Only what is provably the recorded file goes; blocks while it hashes.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"

namespace launcher::installation {

// Removes from the install folder `folder` each of `files` that is still exactly as recorded: a regular
// file of its recorded size and SHA-256, reached without a link or a mount on the way, deleted only while
// its name still names the file hashed (ops.remove_proven_file). A changed file and anything that `files`
// does not name stay. Then the folders that held them go once empty, deepest first (never `folder` itself,
// nor a folder where something is mounted), and the removals are flushed. No folder at `folder`, or a link
// or a mount there, leaves nothing to do; neither does a file or folder on the way that is missing, a link
// or a mount, nor what lies behind it. Other failures give their OS error, what was removed before staying
// removed.
std::expected<void, InstallationError> remove_files_still_as_recorded(const std::filesystem::path& folder,
                                                                      std::span<const services::VerifiedFile> files,
                                                                      const FileOps& ops = {});

}  // namespace launcher::installation
