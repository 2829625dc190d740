#include "launcher/installation/operation_notes.hpp"

#include <fcntl.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/guarded.hpp"
#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/installation_view.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/uninstall.hpp"
#include "launcher/installation/work_area.hpp"
#include "platform/entry_status.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kNoteSuffix = ".json";
// files.json is at most 16 MiB; its note is about as large.
constexpr std::size_t kMaxNoteBytes = (16u << 20) + 65536;

// One note per game: its operations never run at the same time. The name is the game id's digest, so no
// identifier can lead outside the folder.
fs::path note_path(const fs::path& folder, std::string_view game_id) {
  return folder / (base::sha256_hex(game_id).substr(0, 24) + std::string(kNoteSuffix));
}

constexpr std::string_view kTemporarySuffix = ".tmp";

// The note's temporary name is the launcher's own, in its own folder: whatever a crash or someone else left
// there (a file, a FIFO, a link) goes, where writing through it would fail or block. A folder there is
// answered as a managed path of the wrong type and left alone.
std::expected<void, InstallationError> clear_temporary_name(const fs::path& temporary) {
  auto status = platform::entry_status(temporary);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return fail_os_at(status.error(), temporary);
  }
  if (status->type == platform::EntryType::regular && !status->mount_root) return {};
  if (status->type == platform::EntryType::directory) {
    return std::unexpected(InstallationError::unrecoverable(std::string(kManagedPathTypeInvalid) + temporary.string()));
  }
  std::error_code error;
  if (!fs::remove(temporary, error) && error) return fail_os_at(error, temporary);
  return {};
}

// The note replaces whatever file or link stands at its name, but no folder can be renamed over: one there
// is answered as a managed path of the wrong type and left alone, before anything is written.
std::expected<void, InstallationError> check_note_name(const fs::path& path) {
  auto status = platform::entry_status(path);
  if (!status) {
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return fail_os_at(status.error(), path);
  }
  if (status->type == platform::EntryType::directory || status->mount_root) {
    return std::unexpected(InstallationError::unrecoverable(std::string(kManagedPathTypeInvalid) + path.string()));
  }
  return {};
}

std::expected<void, InstallationError> write_note(const fs::path& folder, std::string_view game_id, const Json& note) {
  std::string text;
  try {
    text = note.dump();
  } catch (const std::exception& error) {
    return fail_message(error.what());
  }
  // A data or notes folder that may not be written (read-only, full) is named, for the user to mend.
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return fail_os_at(error, folder);
  const fs::path path = note_path(folder, game_id);
  if (auto usable = check_note_name(path); !usable) return usable;
  if (auto cleared = clear_temporary_name(fs::path(path) += kTemporarySuffix); !cleared) return cleared;
  auto replaced = platform::replace_file(path, text, kTemporarySuffix, 0600);
  if (!replaced) {
    const bool flushing = replaced.error().step == platform::ReplaceStep::kFlushFolder;
    return fail_os_at(replaced.error().code, flushing ? folder : path);
  }
  return {};
}

std::optional<std::string> text_of(const Json& note, const char* key) {
  const auto found = note.find(key);
  if (found == note.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::uint64_t> count_of(const Json& note, const char* key) {
  const auto found = note.find(key);
  if (found == note.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

Json program_json(const NotedProgram& program) {
  Json json{{"argv", program.argv}, {"bootId", program.not_before.boot_id}, {"notBefore", program.not_before.ticks}};
  if (program.process) {
    json["processId"] = program.process->pid;
    json["startTicks"] = program.process->start_ticks;
    json["processBootId"] = program.process->boot_id;
  }
  return json;
}

// The program of a note; nothing for a note that tells none (one written before notes named their program).
std::optional<NotedProgram> program_of(const Json& note) {
  const auto found = note.find("program");
  if (found == note.end() || !found->is_object()) return std::nullopt;
  const Json& json = *found;
  NotedProgram program;
  const auto argv = json.find("argv");
  const auto boot = text_of(json, "bootId");
  const auto not_before = count_of(json, "notBefore");
  if (argv == json.end() || !argv->is_array() || !boot || !not_before) return std::nullopt;
  for (const auto& arg : *argv) {
    if (!arg.is_string()) return std::nullopt;
    program.argv.push_back(arg.get<std::string>());
  }
  program.not_before = {*boot, *not_before};
  const auto pid = count_of(json, "processId");
  const auto ticks = count_of(json, "startTicks");
  const auto process_boot = text_of(json, "processBootId");
  if (pid && ticks && process_boot && *pid > 0 && *pid <= static_cast<std::uint64_t>(INT32_MAX)) {
    program.process = platform::ProcessIdentity{static_cast<pid_t>(*pid), *ticks, *process_boot};
  }
  return program;
}

// The watch of the note's program while it runs. A note written before the start (the launcher ended
// before it could name the process) looks for it by its arguments among the processes started since.
std::optional<platform::ProcessWatch> watch_program(const NotedProgram& program) {
  if (program.process) return platform::ProcessWatch::open(*program.process);
  if (program.not_before.boot_id.empty() || program.argv.empty()) return std::nullopt;
  for (const auto& process : platform::find_processes(program.argv, program.not_before)) {
    if (auto watch = platform::ProcessWatch::open(process)) return watch;
  }
  return std::nullopt;
}

// The job that a note of an install describes; what makes it none.
std::expected<InstallJob, std::string> install_job_of(const Json& note) {
  InstallJob job;
  for (auto [key, text] :
       {std::pair{"gameId", &job.game_id}, std::pair{"releaseId", &job.release_id},
        std::pair{"applicationVersion", &job.application_version}, std::pair{"innoAppId", &job.inno_app_id},
        std::pair{"entryExecutable", &job.entry_executable}}) {
    auto found = text_of(note, key);
    if (!found) {
      // Built by appending: g++ 12's optimiser mistakes "\"" + a string for an overlapping copy.
      std::string why = "\"";
      why += key;
      why += "\" is not a text";
      return std::unexpected(std::move(why));
    }
    *text = std::move(*found);
  }
  const auto folder = text_of(note, "installFolder");
  if (!folder) return std::unexpected("\"installFolder\" is not a text");
  const auto files = note.find("files");
  if (files == note.end()) return std::unexpected("\"files\" is missing");
  auto manifest = files_manifest_from_json(*files);
  if (!manifest) return std::unexpected("\"files\": " + manifest.error().text());
  // The install wrote its list only once it passed as files.json passes, each path in its one normal form: any
  // other list is no note of its, and a path in it that leads out of the install folder must not be looked at.
  if (auto valid = validate_files_manifest(*manifest, job.application_version); !valid) {
    return std::unexpected("\"files\": " + valid.error().text());
  }
  for (const auto& file : manifest->files) {
    if (!is_normalized_relative_path(file.relative_path)) {
      return std::unexpected("\"files\": " + std::string(kFilesManifestEntryInvalid));
    }
  }
  job.install_folder = *folder;
  job.verified_files = files_manifest_entry_to_verified_file(manifest->files);
  return job;
}

// A note that the launcher writes, as read: the game, the program it names, and for an install the job.
struct Note {
  std::string game_id;
  std::optional<NotedProgram> program;  // none in a note written before notes named their program
  std::optional<InstallJob> install;    // none in an uninstall's note
};

// The note that `json` holds; what makes it none that the launcher writes.
std::expected<Note, std::string> note_of(const Json& json) {
  if (!json.is_object()) return std::unexpected("not a JSON object");
  const auto kind = text_of(json, "kind");
  if (!kind) return std::unexpected("\"kind\" is not a text");
  Note note;
  note.game_id = text_of(json, "gameId").value_or("");
  if (note.game_id.empty()) return std::unexpected("\"gameId\" is not a text");
  note.program = program_of(json);
  if (json.contains("program") && !note.program) return std::unexpected("\"program\" is not a program");
  if (*kind == "uninstall") return note;
  if (*kind != "install") return std::unexpected("\"kind\" is neither \"install\" nor \"uninstall\"");
  auto job = install_job_of(json);
  if (!job) return std::unexpected(std::move(job.error()));
  note.install = std::move(*job);
  return note;
}

// The error `error` met at `path`, named by it: the path to mend, or a note whose game may not be known.
InstallationError met_at(const fs::path& path, const InstallationError& error) {
  return InstallationError::message(error.text() + "：" + path.string());
}

// What acting on a note left undone: its error, and whether the note stays for the next start to try again
// (its outcome is known, but could not be recorded yet).
struct Undone {
  InstallationError error;
  bool keep_note = false;
};

std::unexpected<Undone> undone(InstallationError error, bool keep_note) {
  return std::unexpected(Undone{std::move(error), keep_note});
}

// Acts on one note whose program has ended; nothing to do is success.
std::expected<void, Undone> finish(Note note, store::LocalStore& store, const platform::Registry& registry,
                                   std::chrono::system_clock::time_point now, const FileOps& ops) {
  if (auto& job = note.install) {
    job->now = [now] { return now; };
    job->ops = ops;
    // An installer that failed, or whose result is not the release noted, whole, leaves nothing to record.
    // What proves neither (a folder that cannot be read or reached, a link or mount point in it) keeps the note
    // for a start that can tell.
    auto checked = check_registered_installation(*job, registry);
    if (!checked) {
      if (checked.error().mismatch) return {};
      // An OS error that names no path of its own is named by the folder it was met in.
      InstallationError& error = checked.error().error;
      const bool unnamed = error.kind == InstallationError::Kind::os && error.detail.empty();
      return undone(unnamed ? met_at(job->install_folder, error) : error, true);
    }
    if (auto recorded = record_checked_installation(*job, *checked, store); !recorded) {
      return undone(recorded.error(), true);
    }
    return {};
  }
  auto loaded = load_installation_record(store, note.game_id);
  if (!loaded) return undone(loaded.error(), true);
  if (!*loaded) return {};
  // A registration that cannot be read may be one the uninstaller left: a start that can read it decides.
  auto gone = installation_gone(**loaded, registry);
  if (!gone) return undone(gone.error(), true);
  if (!*gone) return {};
  if (auto finished = finish_removed_installation(**loaded, store); !finished) {
    return undone(finished.error(), finished.error().kind == InstallationError::Kind::database);
  }
  return {};
}

// The note at `path`; nothing when nothing is there any more. Anything at its name but a regular file (a link,
// which is not followed, even to a note: a FIFO, a socket, a folder, a device), a note that cannot be read (a
// failure of the system, a length past that of any note, a text that is not JSON, as a note cut short is) or
// is not one the launcher writes (JSON of another shape, a field missing or of another type, a kind the
// launcher does not know, a files list the install would not have written) is an error: it may be the only
// trace of an installer's run, or of a launcher that writes notes this one cannot read, so it is never deleted.
std::expected<std::optional<Note>, InstallationError> read_note(const fs::path& path) {
  auto text = platform::read_regular_file(path, kMaxNoteBytes, platform::Links::refuse);
  if (!text && text.error() == std::errc::no_such_file_or_directory) return std::nullopt;
  if (!text) return std::unexpected(InstallationError::os(text.error()));
  auto json = base::parse_strict_json(*text);
  if (!json) return fail_message(std::move(json.error().message));
  auto note = note_of(*json);
  if (!note) return fail_message("not an operation note: " + note.error());
  return std::move(*note);
}

// Deletes the note; nothing there is success.
std::expected<void, InstallationError> remove_note(const fs::path& path) {
  std::error_code error;
  if (!fs::remove(path, error)) {
    if (error) return std::unexpected(InstallationError::os(error));
    return {};
  }
  if (auto flushed = platform::flush_folder(path.parent_path()); !flushed) {
    return std::unexpected(InstallationError::os(flushed.error()));
  }
  return {};
}

// Acts on the note read from `path` and deletes it, unless what it tells could not be recorded yet, which a
// later try may record. An action done whose note cannot be deleted gives that error: the note is acted on
// again.
std::expected<void, InstallationError> act_on(const fs::path& path, Note note, store::LocalStore& store,
                                              const platform::Registry& registry,
                                              std::chrono::system_clock::time_point now, const FileOps& ops) {
  auto done = finish(std::move(note), store, registry, now, ops);
  if (!done && done.error().keep_note) return std::unexpected(std::move(done.error().error));
  auto removed = remove_note(path);
  if (!done) return std::unexpected(std::move(done.error().error));
  if (!removed) return std::unexpected(met_at(path, removed.error()));
  return {};
}

constexpr std::string_view kUnreadableSuffix = ".unreadable";

// Moves the note at `path`, which cannot be read, out of its game's way: the game's next operation writes its
// note under the same name, and a note that may never be readable must not hold its game busy. Its new name
// says why, and is one no note takes (nor the listing reads again); nothing deletes it. A link is moved as a
// link, its target left where it is. Gives that name. Not flushed: a rename lost to a power cut only shows the
// note again at the next start.
std::expected<fs::path, InstallationError> set_aside(const fs::path& path) {
  constexpr int kNamesTried = 100;
  for (int attempt = 1; attempt <= kNamesTried; ++attempt) {
    fs::path aside = path;
    aside += kUnreadableSuffix;
    if (attempt > 1) {
      aside += ".";
      aside += std::to_string(attempt);
    }
    auto renamed = platform::rename_no_replace(path, aside);
    if (renamed) return aside;
    if (renamed.error() != std::errc::file_exists) return std::unexpected(InstallationError::os(renamed.error()));
  }
  return std::unexpected(InstallationError::os_errno(EEXIST));
}

// The failures to report for the note at `path` that could not be read (`error`), once it is set aside: the
// error named by the note's new path, or, where it could not be moved, by its path with why.
std::vector<InstallationError> set_aside_unreadable(const fs::path& path, const InstallationError& error) {
  auto aside = set_aside(path);
  if (aside) return {met_at(*aside, error)};
  return {met_at(path, error), met_at(path, aside.error())};
}

}  // namespace

fs::path operation_notes_folder(const fs::path& data_dir) {
  if (data_dir.empty()) return {};
  return data_dir / "operation-notes";
}

NotedProgram program_to_start(std::vector<std::string> argv) {
  return {std::move(argv), platform::boot_instant_now().value_or(platform::BootInstant{}), std::nullopt};
}

std::expected<void, InstallationError> note_install(const InstallJob& job, const NotedProgram& program) {
  if (job.notes_folder.empty()) return {};
  FilesManifest files{1, job.application_version, {}};
  for (const auto& file : job.verified_files) {
    files.files.push_back({file.relative_path, static_cast<std::uint64_t>(file.size), file.sha256});
  }
  const Json note{{"kind", "install"},
                  {"gameId", job.game_id},
                  {"releaseId", job.release_id},
                  {"applicationVersion", job.application_version},
                  {"innoAppId", job.inno_app_id},
                  {"entryExecutable", job.entry_executable},
                  {"installFolder", job.install_folder.native()},
                  {"files", files_manifest_to_json(files)},
                  {"program", program_json(program)}};
  return write_note(job.notes_folder, job.game_id, note);
}

std::expected<void, InstallationError> note_uninstall(const fs::path& notes_folder, std::string_view game_id,
                                                      const NotedProgram& program) {
  if (notes_folder.empty()) return {};
  return write_note(notes_folder, game_id,
                    Json{{"kind", "uninstall"}, {"gameId", game_id}, {"program", program_json(program)}});
}

void close_operation_note(const fs::path& notes_folder, std::string_view game_id,
                          const std::expected<void, InstallationError>& outcome) {
  if (notes_folder.empty()) return;
  if (!outcome && outcome.error().kind == InstallationError::Kind::database) return;
  (void)remove_note(note_path(notes_folder, game_id));
}

std::expected<void, InstallationError> finish_operation_note(const fs::path& note, store::LocalStore& store,
                                                             const platform::Registry& registry,
                                                             std::chrono::system_clock::time_point now,
                                                             const FileOps& ops) {
  auto read = read_note(note);
  if (!read) return std::unexpected(set_aside_unreadable(note, read.error()).front());
  if (!*read) return {};
  return act_on(note, std::move(**read), store, registry, now, ops);
}

namespace {

// A note found at start: one whose program still runs comes with a watch on that program.
struct FoundNote {
  fs::path path;
  Note note;
  std::optional<platform::ProcessWatch> process;
};

// Reads every note in `notes_folder`; what cannot be listed goes to `failures`, and so does what cannot be
// read, once set aside.
std::vector<FoundNote> read_notes(const fs::path& notes_folder,
                                  std::vector<std::pair<std::string, InstallationError>>& failures) {
  std::vector<FoundNote> found;
  if (notes_folder.empty()) return found;
  std::error_code error;
  std::vector<fs::path> notes;
  for (fs::directory_iterator entry(notes_folder, error); !error && entry != fs::directory_iterator();
       entry.increment(error)) {
    if (entry->path().extension() == kNoteSuffix) notes.push_back(entry->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) {
    failures.emplace_back("", met_at(notes_folder, InstallationError::os(error)));
  }
  for (auto& path : notes) {
    auto note = read_note(path);
    if (!note) {
      for (auto& failure : set_aside_unreadable(path, note.error())) failures.emplace_back("", std::move(failure));
      continue;
    }
    if (!*note) continue;  // gone since the listing
    auto process = (*note)->program ? watch_program(*(*note)->program) : std::nullopt;
    found.push_back({std::move(path), std::move(**note), std::move(process)});
  }
  return found;
}

}  // namespace

InterruptedOperations finish_interrupted_operations(const fs::path& notes_folder, store::LocalStore& store,
                                                    const platform::Registry& registry,
                                                    std::chrono::system_clock::time_point now, const FileOps& ops) {
  InterruptedOperations found;
  for (auto& note : read_notes(notes_folder, found.failures)) {
    std::string game_id = note.note.game_id;
    if (note.process) {
      found.running.push_back({std::move(game_id), note.path, std::move(*note.process)});
    } else if (auto done = act_on(note.path, std::move(note.note), store, registry, now, ops); !done) {
      found.failures.emplace_back(std::move(game_id), done.error());
    }
  }
  return found;
}

std::expected<void, std::error_code> start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
  return {};
}

void recover_operation_notes(const InstallationContext& context, std::chrono::system_clock::time_point now,
                             std::function<void(const std::string& game_id, const InstallationError& error)> tell,
                             const ThreadStart& start) {
  std::vector<std::pair<std::string, InstallationError>> failures;
  auto notes = read_notes(operation_notes_folder(context.native.data_dir), failures);
  for (const auto& [game, error] : failures) tell(game, error);
  for (auto& found : notes) {
    const std::string game_id = found.note.game_id;
    auto mark = OperationMark::acquire(context.running_games, game_id, kGameBusy);
    if (!mark) continue;  // nothing runs yet at start, and each game has one note
    // Shared with the thread, which alone drops the mark once the program has ended and its note is acted on.
    struct Watch {
      fs::path note;
      std::optional<platform::ProcessWatch> process;
      OperationMark mark;
    };
    auto watch = std::make_shared<Watch>(Watch{found.path, std::move(found.process), std::move(*mark)});
    auto started = start([watch, store = context.store, registry = context.registry, events = context.events,
                          clock = context.proofs.now, ops = context.file_ops, tell, game_id, now]() mutable {
      base::run_guarded("finishing the installer or uninstaller of " + game_id, [&] {
        auto at = now;
        if (watch->process) {
          (void)watch->process->wait();
          at = clock ? clock() : std::chrono::system_clock::now();
        }
        auto done = finish_operation_note(watch->note, *store, *registry, at, ops);
        if (!done) tell(game_id, done.error());
        emit_recorded_installation_state(*store, events, game_id);
      });
      watch.reset();
    });
    if (started) continue;
    // Nothing watches the program, and its note is not acted on here: an install's is checked by reading the
    // whole version, which the caller must not wait for. The game stays busy and its note stays until the
    // next start, which watches the program again or acts on the note once it has ended.
    std::move(watch->mark).keep();
    tell(game_id, InstallationError::os(started.error()));
  }
}

}  // namespace launcher::installation
