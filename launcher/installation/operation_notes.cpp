#include "launcher/installation/operation_notes.hpp"

#include <fcntl.h>

#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "base/strict_json.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "launcher/installation/install.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/uninstall.hpp"
#include "platform/entry_status.hpp"
#include "platform/file.hpp"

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

std::expected<void, InstallationError> write_note(const fs::path& folder, std::string_view game_id, const Json& note) {
  std::string text;
  try {
    text = note.dump();
  } catch (const std::exception& error) {
    return fail_message(error.what());
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(InstallationError::os(error));
  auto replaced = platform::replace_file(note_path(folder, game_id), text, ".tmp", 0600);
  if (!replaced) return std::unexpected(InstallationError::os(replaced.error().code));
  return {};
}

std::optional<std::string> text_of(const Json& note, const char* key) {
  const auto found = note.find(key);
  if (found == note.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The job that a note of an install describes; nothing when it is not one.
std::optional<InstallJob> install_job_of(const Json& note, std::chrono::system_clock::time_point now) {
  InstallJob job;
  const auto game = text_of(note, "gameId");
  const auto release = text_of(note, "releaseId");
  const auto version = text_of(note, "applicationVersion");
  const auto app_id = text_of(note, "innoAppId");
  const auto entry = text_of(note, "entryExecutable");
  const auto folder = text_of(note, "installFolder");
  const auto files = note.find("files");
  if (!game || !release || !version || !app_id || !entry || !folder || files == note.end()) return std::nullopt;
  auto manifest = files_manifest_from_json(*files);
  if (!manifest) return std::nullopt;
  job.game_id = *game;
  job.release_id = *release;
  job.application_version = *version;
  job.inno_app_id = *app_id;
  job.entry_executable = *entry;
  job.install_folder = *folder;
  job.verified_files = files_manifest_entry_to_verified_file(manifest->files);
  job.now = [now] { return now; };
  return job;
}

// Acts on one note; nothing to do is success.
std::expected<void, InstallationError> finish(const Json& note, store::LocalStore& store,
                                              const platform::Registry& registry,
                                              std::chrono::system_clock::time_point now) {
  const auto kind = text_of(note, "kind");
  const auto game = text_of(note, "gameId");
  if (!kind || !game) return {};
  if (*kind == "install") {
    const auto job = install_job_of(note, now);
    // An installer that failed, or whose result is not the release noted, leaves nothing to record.
    if (job) (void)record_registered_installation(*job, store, registry);
    return {};
  }
  if (*kind == "uninstall") {
    auto loaded = load_installation_record(store, *game);
    if (!loaded) return std::unexpected(loaded.error());
    if (*loaded && installation_gone(**loaded, registry)) return finish_removed_installation(**loaded, store);
  }
  return {};
}

}  // namespace

fs::path operation_notes_folder(const fs::path& data_dir) {
  if (data_dir.empty()) return {};
  return data_dir / "operation-notes";
}

std::expected<void, InstallationError> note_install(const InstallJob& job) {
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
                  {"files", files_manifest_to_json(files)}};
  return write_note(job.notes_folder, job.game_id, note);
}

std::expected<void, InstallationError> note_uninstall(const fs::path& notes_folder, std::string_view game_id) {
  if (notes_folder.empty()) return {};
  return write_note(notes_folder, game_id, Json{{"kind", "uninstall"}, {"gameId", game_id}});
}

void drop_operation_note(const fs::path& notes_folder, std::string_view game_id) {
  if (notes_folder.empty()) return;
  std::error_code error;
  if (fs::remove(note_path(notes_folder, game_id), error)) (void)platform::flush_folder(notes_folder);
}

std::vector<std::pair<std::string, InstallationError>> finish_interrupted_operations(
    const fs::path& notes_folder, store::LocalStore& store, const platform::Registry& registry,
    std::chrono::system_clock::time_point now) {
  std::vector<std::pair<std::string, InstallationError>> failures;
  if (notes_folder.empty()) return failures;
  std::error_code error;
  std::vector<fs::path> notes;
  for (const auto& entry : fs::directory_iterator(notes_folder, error)) {
    if (entry.path().extension() == kNoteSuffix) notes.push_back(entry.path());
  }
  for (const auto& path : notes) {
    auto file = platform::RegularFile::open(path);
    if (!file) continue;
    auto text = platform::read_at_most(file->descriptor(), kMaxNoteBytes);
    if (text) {
      auto note = base::parse_strict_json(*text);
      if (note && note->is_object()) {
        if (auto done = finish(*note, store, registry, now); !done) {
          failures.emplace_back(text_of(*note, "gameId").value_or(""), done.error());
          continue;
        }
      }
    }
    if (fs::remove(path, error)) (void)platform::flush_folder(notes_folder);
  }
  return failures;
}

}  // namespace launcher::installation
