/*
 * Names the installer files and the partial download file, lets downloads of one name within this
 * process take turns, and proves a file against its manifest. open_checked_installer checks the
 * manifest first, opens the file without following links, compares its size and then its SHA-256,
 * and returns the still-open descriptor, so a caller acts on the very file that was proven.
 * check_launcher_installer_file reduces that result to path text.
 */
#include "launcher/update/installer_files.hpp"

#include <fcntl.h>

#include <map>
#include <memory>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "launcher/common/path_text.hpp"
#include "platform/regular_file.hpp"

namespace launcher::update {
std::string installer_file_name(const SignedLauncherManifest& fields) {
  // Version "0.3.0" gives "0.3.0-<hash>.exe"; the hash is not lower-cased, so an upper-case hash
  // gives an upper-case name.
  return fields.version + "-" + fields.sha256 + ".exe";
}

std::string partial_installer_file_name(const SignedLauncherManifest& fields) {
  return installer_file_name(fields) + ".partial";
}

std::unique_lock<std::mutex> lock_installer_file(const std::string& file_name) {
  // One mutex per name, kept for the life of the process: names come only from verified manifests, so
  // there are as few as the platform published releases.
  static std::mutex table_mutex;
  // Entries are never erased, so the mutex pointer taken below stays valid after table_mutex is
  // released.
  static std::map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* lock = nullptr;
  {
    std::lock_guard guard(table_mutex);
    auto& slot = table[file_name];
    if (!slot) slot = std::make_unique<std::mutex>();
    lock = slot.get();
  }
  // table_mutex is already released here, so waiting on one name never holds up lookups of other
  // names.
  return std::unique_lock(*lock);
}

std::expected<CheckedInstaller, std::string> open_checked_installer(const std::filesystem::path& updates_dir,
                                                                    const LauncherManifest& manifest) {
  if (auto verified = verify_signed_launcher_manifest(manifest); !verified) {
    return std::unexpected(std::string(verified.error()));
  }
  const auto& fields = manifest.fields;
  CheckedInstaller out{updates_dir / installer_file_name(fields), {}};
  // Not through a link, and without waiting on a FIFO someone put in its place.
  auto file = platform::open_regular(out.path, O_RDONLY, platform::Links::refuse);
  if (!file) {
    // Only a non-regular file or a directory counts as unreadable; every other refusal, a link
    // included, reads as missing.
    const bool no_file =
        file.error() != platform::FileRefusal::not_regular_file && file.error() != std::errc::is_a_directory;
    return std::unexpected(std::string(no_file ? kInstallerMissing : kInstallerUnreadable));
  }
  const auto status = platform::file_status(file->get());
  if (!status) return std::unexpected(std::string(kInstallerUnreadable));
  // Size is compared before hashing, so a file of the wrong size is refused without being read.
  if (static_cast<std::uint64_t>(status->st_size) != fields.size) {
    return std::unexpected(std::string(kInstallerSizeMismatch));
  }
  base::Sha256 state;
  if (!platform::sha256_file(file->get(), state)) return std::unexpected(std::string(kInstallerNotHashable));
  if (!base::equal_ignoring_ascii_case(state.finish_hex(), fields.sha256)) {
    return std::unexpected(std::string(kInstallerHashMismatch));
  }
  out.file = std::move(*file);
  return out;
}

std::expected<std::string, std::string> check_launcher_installer_file(const std::filesystem::path& updates_dir,
                                                                      const LauncherManifest& manifest) {
  auto checked = open_checked_installer(updates_dir, manifest);
  if (!checked) return std::unexpected(std::move(checked).error());
  return common::path_text(checked->path);
}

}  // namespace launcher::update
