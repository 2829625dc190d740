// Finishing or undoing a folder switch that a process ended part way: the launcher's start and every later
// operation on the same game (update, rollback, uninstall, install, launch) first look for the switch's
// note in the game's work area and bring the installation back to one whole version in the install folder
// and a record that names it. README.md in this folder gives the states a switch leaves, and what the
// recovery does in each, as tables.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "launcher/services/runtime_state.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::installation {

// When the work area of `game_id`'s recorded installation holds a switch's note (and its marker names the
// game), finishes or undoes that switch, whichever the state on disk makes safe, and removes the note:
// - an update: with the install folder gone, the old version parked in rollback is renamed back; with the
//   new version in place beside the parked one, the new version's record is saved (when the new version is
//   damaged, the old one whole and the install folder holds nothing beyond the new version's files and the
//   uninstaller's, the old one goes back in place and is recorded instead); else the old version stays and
//   the new one (staging, failed) goes;
// - a rollback: the version in staging is renamed back into a missing install folder, or parked in rollback
//   with its rollback data beside an arriving one; then the rollback data in rollback, compared with the
//   note, tell whether the switch took place, and the record of the version in place is saved (when the
//   arriving version in place is damaged, the leaving one whole and the install folder holds nothing beyond
//   the arriving version's files and the uninstaller's, the leaving one goes back in place and is recorded
//   instead, and the arriving one back to rollback with the rollback data it no longer matches, so that a
//   rollback to it is refused with the mismatch message).
// Before anything moves or goes, the version that is to end in place must pass verify_listed_files against
// its list in the note; a version that does not is never recorded. The note lists no more than the switch
// checked before writing it, so only a change afterwards (a power cut losing what nothing had flushed), or a
// note of an earlier launcher that listed more, fails that: when the leaving version is to come back and
// fails, while the arriving one passes, the switch is finished instead (the leaving one parked in rollback
// as the switch parks it, or gone when nothing of it is left). Safe to cut at any point and to run again.
// Nothing outside the work area but the install folder (by rename) is touched. No record, no work area, a
// work area of another game or no note: nothing to do. A note that names another game or install folder is kRollbackMetadataInvalid. A state that no
// switch leaves, or no version that passes, fails as unrecoverable, kSwitchFailedUnrestored (update) or
// kRollbackSwitchFailedUnrestored (rollback) + the reason, and changes nothing more. The switch phase
// (`gate`) is held only once the version to end in place has been read and found whole, until the note is
// gone: a launcher that closes meanwhile waits for the renames and the record, never for the read nor for
// the deletion of the version not kept, which follows; a gate closed by then gives kLauncherClosing, nothing
// moved. A deletion that fails gives its error, the installation settled; what it leaves goes at the latest
// with the work area.
std::expected<void, InstallationError> recover_interrupted_switch(store::LocalStore& store, std::string_view game_id,
                                                                  const FileOps& ops = {}, SwitchGate* gate = nullptr);

// Succeeds when `folder` holds every file of `files` as a regular file with its size and SHA-256; other
// files (the uninstaller, rollback data, a user's save) may be there too. Every size is looked at before the
// first byte is hashed, so that a folder that plainly differs costs no reading. A listed file that is not
// there gives kDirectoryFileCountMismatch; one that is not a regular file kUnsupportedFileType; then
// kFileSizeMismatch or kFileSha256Mismatch of the first file in list order (verify_each_file). Changes
// nothing.
std::expected<void, InstallationError> verify_listed_files(const std::filesystem::path& folder,
                                                           const FilesManifest& files);

// recover_interrupted_switch before a launch of `game_id`, under the game's busy mark for its length. A game
// that runs has nothing to recover here: its start settled the game first. One that an installation
// operation or the start's recovery holds is refused with kGameBusy, as the launch would be.
std::expected<void, InstallationError> recover_before_launch(const std::shared_ptr<services::RunningGames>& games,
                                                             store::LocalStore& store, std::string_view game_id);

// A game whose work area holds a switch's note, busy for as long as its mark lives.
struct InterruptedSwitch {
  std::string game_id;
  OperationMark mark;
};

// The recorded installations whose work area holds a switch's note (its marker naming the game), each marked
// busy before this returns, so that no operation and no launch of the game begins until the caller's
// recover_interrupted_switch has ended and the mark is dropped. A game that runs or that an operation holds
// is left to it. Fails when the record list cannot be read. Reads no version: only the notes' presence.
std::expected<std::vector<InterruptedSwitch>, InstallationError> claim_interrupted_switches(
    const std::shared_ptr<services::RunningGames>& games, store::LocalStore& store);

}  // namespace launcher::installation
