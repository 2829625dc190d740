// The notes of an install and an uninstall. Before the installer or the uninstaller runs, the operation
// writes into the launcher's data folder what it is about to record and the program it starts (its
// arguments, and a moment before its start); once the program runs, the note names its process (id and
// start). The note is deleted once the record is written or the operation has failed, except after a
// failure to record, which the next start tries again. Those programs outlive a launcher that ends
// meanwhile: its next start keeps the note of a process still running, counts the game busy and records
// the outcome as soon as that process ends; a note whose process has ended is acted on at once. What such
// an installer left is recorded only once its files are checked, since its exit code is not known. A note
// that cannot be read, or is not one the launcher writes, and anything but a regular file at a note's name
// (a link is never followed), is set aside and reported, never overwritten or deleted.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/installation_context.hpp"
#include "launcher/installation/installation_error.hpp"
#include "launcher/store/local_store.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"

namespace launcher::installation {

// The notes' folder in the launcher's data folder.
std::filesystem::path operation_notes_folder(const std::filesystem::path& data_dir);

// The program an operation runs, as its note tells it.
struct NotedProgram {
  std::vector<std::string> argv;
  platform::BootInstant not_before;  // its start came later; an empty boot id where the system tells none
  std::optional<platform::ProcessIdentity> process;  // once it has started
};

// The note of a program about to be started with `argv`, now.
NotedProgram program_to_start(std::vector<std::string> argv);

struct InstallJob;

// Notes that `job` runs its installer `program`, with the release's file list (the folder is made when
// missing); nothing without a notes folder in the job. A folder at the note's name or at its temporary name
// is kManagedPathTypeInvalid + its path (unrecoverable), left alone; other failures: an OS error naming
// where it was met (the notes folder that could not be made or flushed, the note or its temporary name:
// "<error>：<path>"), or the serialiser's text.
std::expected<void, InstallationError> note_install(const InstallJob& job, const NotedProgram& program);
// Notes that the uninstaller of `game_id` runs as `program`, in `notes_folder`; its failures as note_install's.
std::expected<void, InstallationError> note_uninstall(const std::filesystem::path& notes_folder,
                                                      std::string_view game_id, const NotedProgram& program);
// Ends the note of `game_id` in `notes_folder` after the operation's `outcome`: deleted, unless the outcome
// is a database error, which the next start tries to record again. A failed deletion only leaves the note
// for the next start, which finds the operation finished.
void close_operation_note(const std::filesystem::path& notes_folder, std::string_view game_id,
                          const std::expected<void, InstallationError>& outcome);

// A note whose installer or uninstaller still runs.
struct OutlivingOperation {
  std::string game_id;
  std::filesystem::path note;
  platform::ProcessWatch process;
};

struct InterruptedOperations {
  // The games whose note could not be acted on, with why.
  std::vector<std::pair<std::string, InstallationError>> failures;
  std::vector<OutlivingOperation> running;
};

// Reads every note in `notes_folder`. A note whose process still runs stays and is given back in `running`:
// the process it names by id and start, or, for a note written before the start, a process of this user
// started since with its arguments (platform::find_processes). Every other note is acted on
// (finish_operation_note). A note that cannot be read is set aside beside it, under its name +
// ".unreadable" (numbered when taken), where nothing reads, overwrites or deletes it, and its error is given
// back in `failures` under the game id "", named by its new path ("<error>：<new path>"; or by its path,
// with why it could not be moved, where it stays). So is anything but a regular file at a note's name: a
// link (never followed, even to a note: the link itself is moved, its target left alone), a FIFO, a socket,
// a folder, a device; none is waited for or read past a note's length. So is a note that is JSON but no note
// the launcher writes: not an object, "kind" neither "install" nor "uninstall", "gameId" no text, a field of
// an install's note missing or of another type, a files list that fails as files.json fails
// (validate_files_manifest against the note's version, or a path not in its one normal form: a path outside
// the install folder), a "program" that tells none ("not an operation note: " and what is wrong).
InterruptedOperations finish_interrupted_operations(const std::filesystem::path& notes_folder, store::LocalStore& store,
                                                    const platform::Registry& registry,
                                                    std::chrono::system_clock::time_point now, const FileOps& ops = {});

// Acts on the note at `note`, whose program has ended, and deletes it: an install that passes
// check_registered_installation (its registration names its folder, version, entry program and
// uninstaller, and every listed file has its size and SHA-256) is recorded with `now` as verified_at
// (record_checked_installation, through `ops`); one proven not to be the release noted leaves nothing
// recorded. An uninstall whose registration and entry program are both gone is finished
// (finish_removed_installation). Anything else (an entry that is no file) only goes. A check that proves
// nothing (a folder or registration that cannot be read or reached, a link or mount point in it: an OS error
// that names no path is named by the install folder) and a failure to record (a removal or flush of the
// install folder, the database) keep the note for the next start and are given back, as are a registration
// that cannot be read and a database error of an uninstall; any other failure of finishing an uninstall is
// given back and the note goes, and so is the failure to delete the note. A note that cannot be read (a
// failure of the system, a length past that of any note, a text that is not JSON, as a note cut short is) or
// is no note the launcher writes, or anything but a regular file at its name, is set aside as
// finish_interrupted_operations sets it aside, and its error given back. Nothing at `note` is success.
std::expected<void, InstallationError> finish_operation_note(const std::filesystem::path& note,
                                                             store::LocalStore& store,
                                                             const platform::Registry& registry,
                                                             std::chrono::system_clock::time_point now,
                                                             const FileOps& ops = {});

// Starts `body` on a thread of its own that nobody waits for; the system's error when none can be created.
using ThreadStart = std::function<std::expected<void, std::error_code>(std::function<void()> body)>;
std::expected<void, std::error_code> start_detached_thread(std::function<void()> body);

// The start's part: what finish_interrupted_operations does in the notes folder of the context's data
// folder, through the context's file operations, without holding the caller for it (acting on a note reads
// or flushes a whole version). Each game with a note is marked busy before this returns; a thread of its own
// (from `start`) waits for the installer or uninstaller to end where it still runs, acts on the note
// (finish_operation_note) at `now`, or at the context's clock once a running program has ended, tells the
// pages installation-state with what the game's record then holds (null for none), and drops the mark.
// Where no such thread can be started, the game stays busy and its note stays until the next start. A note
// that cannot be read, is no note, or is no regular file is set aside and told at once.
// `tell` hears every failure, those found later on such a thread included.
void recover_operation_notes(const InstallationContext& context, std::chrono::system_clock::time_point now,
                             std::function<void(const std::string& game_id, const InstallationError& error)> tell,
                             const ThreadStart& start = start_detached_thread);

}  // namespace launcher::installation
