// The note of a folder switch: before its first rename, an update or a rollback writes into the work area
// which version leaves the install folder and which one comes in, and removes the note only once the record
// names the outcome. A process ended at any moment in between leaves the note, from which
// recover_interrupted_switch (switch_recovery.hpp) finishes or undoes the switch.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/installation/rollback_metadata.hpp"

namespace launcher::installation {

inline constexpr std::string_view kSwitchIntentName = ".launcher-switch.json";

enum class SwitchKind {
  update,    // the new version comes from staging; the old one is parked in rollback
  rollback,  // the version in rollback comes in; the current one is parked in staging, then in rollback
};

struct SwitchIntent {
  SwitchKind kind = SwitchKind::update;
  // The version in the install folder before the switch, as the rollback data of its parking folder
  // describe it once the switch is done.
  RollbackMetadata leaving;
  // The version that comes in; the record that names the switched installation is this one with
  // `verified_at`.
  RollbackMetadata arriving;
  std::int64_t verified_at = 0;

  bool operator==(const SwitchIntent&) const = default;
};

// The record that names the installation once the switch is done.
services::InstallationRecord arriving_record(const SwitchIntent& intent);
// The record that names the installation when the switch is undone: the leaving version with its own
// verified_at.
services::InstallationRecord leaving_record(const SwitchIntent& intent);

// Writes the note into `work_area` (atomically, flushed with the folder). Anything but a regular file at the
// note's name or its temporary name (a folder, a FIFO, a link) is kManagedPathTypeInvalid + its path
// (unrecoverable), left alone. Other failures: the OS error and the note's path, or the serialiser's text for
// a text that is not UTF-8.
std::expected<void, InstallationError> write_switch_intent(const std::filesystem::path& work_area,
                                                           const SwitchIntent& intent, const FileOps& ops);

// The note in `work_area`; nothing when there is none. Anything but a regular file there is
// kManagedPathTypeInvalid + its path (unrecoverable), and none is waited for; a note that cannot be read is its
// OS error (or the file door's refusal) and its path; one larger than any write_switch_intent writes is
// kRollbackMetadataInvalid + "：" + its path, one that it did not write kRollbackMetadataInvalid. The note
// stays.
std::expected<std::optional<SwitchIntent>, InstallationError> read_switch_intent(const std::filesystem::path& work_area);

// Removes the note from `work_area` (flushed); nothing there is success, anything but a regular file there
// kManagedPathTypeInvalid + its path (unrecoverable), a failure its OS error and the note's path.
std::expected<void, InstallationError> remove_switch_intent(const std::filesystem::path& work_area, const FileOps& ops);

}  // namespace launcher::installation
