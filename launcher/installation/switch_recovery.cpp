#include "launcher/installation/switch_recovery.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "base/files.hpp"
#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/installation_records.hpp"
#include "platform/entry_status.hpp"
#include "platform/test_steps.hpp"

namespace launcher::installation {
namespace {

namespace fs = std::filesystem;
using Error = InstallationError;

struct Paths {
  fs::path install, area, staging, rollback, failed;
};

// Anything at the path, a link included; an entry that cannot be examined counts as there, so that
// nothing is renamed over it.
bool present(const fs::path& path) {
  auto status = platform::entry_status(path);
  return status || status.error() != std::errc::no_such_file_or_directory;
}

std::unexpected<Error> missing(const fs::path& path) {
  return fail_os_at(std::make_error_code(std::errc::no_such_file_or_directory), path);
}

std::unexpected<Error> in_the_way(const fs::path& path) {
  return fail_os_at(std::make_error_code(std::errc::file_exists), path);
}

// The switch phase of a recovery begins only once the version that is to end in place has been read and
// found whole, so that a closing launcher waits for the renames and the record, never for that read.
class RecoveryPhase {
 public:
  explicit RecoveryPhase(SwitchGate* gate) : gate_(gate) {}
  std::expected<void, Error> begin() {
    auto phase = SwitchPhase::begin(gate_);
    if (!phase) {
      refused_ = true;
      return std::unexpected(Error::launcher_closing());
    }
    held_.emplace(std::move(*phase));
    return {};
  }
  void end() { held_.reset(); }
  bool refused() const { return refused_; }

 private:
  SwitchGate* gate_;
  std::optional<SwitchPhase> held_;
  bool refused_ = false;
};

std::expected<void, Error> move(const fs::path& from, const fs::path& to, const FileOps& ops) {
  if (auto moved = ops.rename_no_replace(from, to); !moved) return fail_rename(moved.error(), from, to);
  return {};
}

// The install folder carries no rollback data of its own.
std::expected<void, Error> strip_rollback_data(const fs::path& folder, const FileOps& ops) {
  if (auto removed = delete_file_if_present(folder, kRollbackMetadataTemporaryName, ops); !removed) return removed;
  return delete_file_if_present(folder, kRollbackMetadataName, ops);
}

// Leaves exactly `metadata` as the rollback data of `folder`.
std::expected<void, Error> keep_rollback_data(const fs::path& folder, const RollbackMetadata& metadata,
                                              const FileOps& ops) {
  auto held = read_rollback_metadata(folder / kRollbackMetadataName);
  if (held && *held == metadata) return delete_file_if_present(folder, kRollbackMetadataTemporaryName, ops);
  return write_rollback_metadata(folder, metadata, ops);
}

// What a recovery leaves to delete once the installation is settled and its note gone: the folders a switch
// leaves in the work area beside the two versions (the one not kept, or nothing). Deleting a whole version
// takes seconds, which a closing launcher must not wait for; cut short, it leaves folders of the launcher's
// own, which go at the latest with the work area.
using Leftovers = std::vector<fs::path>;

// The update's end with the new version in place: the old one, when parked, keeps its rollback data, and the
// new one is recorded.
std::expected<Leftovers, Error> finish_update(store::LocalStore& store, const Paths& p, const SwitchIntent& intent,
                                              const FileOps& ops) {
  if (present(p.rollback)) {
    if (auto kept = keep_rollback_data(p.rollback, intent.leaving, ops); !kept) return std::unexpected(kept.error());
  }
  if (auto saved = save_installation_record(store, arriving_record(intent)); !saved) {
    return std::unexpected(saved.error());
  }
  return Leftovers{p.staging, p.failed};
}

// The version a switch moved in is damaged in place (a file changed after the switch checked it), while the
// one it replaced is whole in `leaving`: true when the switch can be undone with nothing lost, the install
// folder holding nothing but the arriving version's files, rollback data and the uninstaller's (no link,
// nothing of the user's).
bool arriving_version_can_go(const Paths& p, const SwitchIntent& intent, const fs::path& leaving) {
  if (!reject_managed_reparse_points(p.install)) return false;
  auto beside = entries_beside_version(p.install, intent.arriving.files);
  return beside && beside->empty() && verify_listed_files(leaving, intent.leaving.files);
}

// The update's counterpart also needs no folder waiting where the new version is to go.
bool new_version_can_go(const Paths& p, const SwitchIntent& intent) {
  return !present(p.failed) && arriving_version_can_go(p, intent, p.rollback);
}

// The update: I, staging, rollback (the old version once parked) and failed (the new one while the save's
// own recovery puts the old one back). The old version leaves the install folder only for rollback, and the
// new one enters it only from staging (or from failed), after the old one's rollback data are written.
// Which version ends in place is settled, and that version checked, before anything moves.
std::expected<Leftovers, Error> recover_update(store::LocalStore& store, const Paths& p, const SwitchIntent& intent,
                                               const FileOps& ops, RecoveryPhase& phase) {
  const bool installed = present(p.install);
  const bool parked = present(p.rollback);
  // With both there, the new version is in place and the old one parked beside it...
  if (installed && parked) {
    if (present(p.staging)) return in_the_way(p.staging);
    if (auto whole = verify_listed_files(p.install, intent.arriving.files); !whole) {
      // ...unless the new one is damaged and the old one whole: then the update is undone, the new version
      // set aside as the update's own restore sets it aside. The old one is recorded first: the record may
      // name the new one already, and a recovery cut short from here on finds the old one to keep.
      if (!new_version_can_go(p, intent)) return std::unexpected(whole.error());
      if (auto begun = phase.begin(); !begun) return std::unexpected(begun.error());
      if (auto saved = save_installation_record(store, leaving_record(intent)); !saved) {
        return std::unexpected(saved.error());
      }
      if (auto moved = move(p.install, p.failed, ops); !moved) return std::unexpected(moved.error());
      if (auto stripped = strip_rollback_data(p.rollback, ops); !stripped) return std::unexpected(stripped.error());
      if (auto moved = move(p.rollback, p.install, ops); !moved) return std::unexpected(moved.error());
      return Leftovers{p.staging, p.failed};
    }
    if (auto begun = phase.begin(); !begun) return std::unexpected(begun.error());
    return finish_update(store, p, intent, ops);
  }
  // Otherwise the old version stays in place, or comes back from rollback...
  auto old_whole = installed ? verify_listed_files(p.install, intent.leaving.files)
                   : parked  ? verify_listed_files(p.rollback, intent.leaving.files)
                             : std::expected<void, Error>(missing(p.install));
  if (old_whole) {
    if (auto begun = phase.begin(); !begun) return std::unexpected(begun.error());
    if (!installed) {
      if (auto stripped = strip_rollback_data(p.rollback, ops); !stripped) return std::unexpected(stripped.error());
      if (auto moved = move(p.rollback, p.install, ops); !moved) return std::unexpected(moved.error());
    }
    // The old version is in place and its record was never changed.
    if (auto stripped = strip_rollback_data(p.install, ops); !stripped) return std::unexpected(stripped.error());
    return Leftovers{p.staging, p.failed};
  }
  // ...unless it is gone or damaged (a power cut can empty files that nothing had flushed): then the new
  // version, checked and flushed before the note, goes in place instead, and the old one, if any, is parked
  // as the update parks it. Nothing that held a version is deleted.
  std::optional<fs::path> arriving;
  for (const auto& folder : {p.staging, p.failed, p.install}) {
    if (present(folder) && verify_listed_files(folder, intent.arriving.files)) {
      arriving = folder;
      break;
    }
  }
  if (!arriving) return std::unexpected(old_whole.error());
  if (auto begun = phase.begin(); !begun) return std::unexpected(begun.error());
  if (*arriving != p.install) {
    if (installed) {
      if (auto moved = move(p.install, p.rollback, ops); !moved) return std::unexpected(moved.error());
    }
    if (auto moved = move(*arriving, p.install, ops); !moved) return std::unexpected(moved.error());
  }
  return finish_update(store, p, intent, ops);
}

// The rollback: I, staging (where the leaving version waits) and rollback (the arriving version before the
// switch, the leaving one with its rollback data after it). The leaving version's rollback data are written
// before it enters rollback, and the arriving one's are deleted once it is in place, so the data in
// rollback tell the two moments apart. The states and what the recovery does in each are the rollback table
// of README.md, row for row and in the same words.

enum class Folder { install, staging, rollback };

// One of the note's two versions; as what rollback data say, `none` is no rollback folder or one without data.
enum class Version { leaving, arriving, none };

// One change of a recovery: a rename that replaces nothing, the rollback data deleted from a folder
// (strip_rollback_data), or left as exactly one version's (keep_rollback_data).
struct Step {
  enum class Kind { move, strip, keep_data } kind;
  Folder folder;  // moved, stripped of rollback data, or given them
  Folder to;      // where a move puts it
  Version data;   // whose rollback data keep_data leaves there

  static Step move(Folder from, Folder to) { return {Kind::move, from, to, Version::leaving}; }
  static Step strip(Folder folder) { return {Kind::strip, folder, Folder::install, Version::leaving}; }
  static Step keep(Folder folder, Version data) { return {Kind::keep_data, folder, Folder::install, data}; }
};

// What the recovery finds: which of the three folders are there, and what the rollback data in rollback say.
struct Found {
  bool install = false, staging = false, rollback = false;
  Version data = Version::none;
  bool operator==(const Found&) const = default;
};

enum class RollbackState {
  as_before,          // the note written, nothing moved; or the switch's own restore done
  leaving_set_aside,  // the leaving version moved out to staging
  arriving_in_place,  // the arriving version moved in, the leaving one waiting in staging
  as_after,           // both moves done, the leaving version parked with its data; the record may lag
  arriving_put_back,  // on the way back: the arriving version in rollback again, without its data
  leaving_put_back,   // on the way back: the leaving version in place again, the arriving one without its data
  arriving_waiting,   // no switch leaves it: staging taken for the arriving version, the leaving one parked
};

// What follows when the version expected in place is not whole.
enum class Otherwise {
  refuse,  // that check's error; nothing moves
  // The leaving version, to come back, is damaged while the arriving one waits whole in rollback (checked and
  // flushed before the note): the rollback is finished instead, the damaged version parked as the switch
  // parks it.
  forward,
  // The arriving version in place is damaged while the leaving one is whole in `other` and the install folder
  // holds nothing else (arriving_version_can_go): the rollback is undone. The arriving version goes back to
  // rollback, where it keeps the rollback data it was checked against and no longer matches, so that a later
  // rollback to it is refused.
  back,
};

// A state, what the recovery finds there, and what it does: with the version expected in place whole, its
// steps and then the record; otherwise the moves of `otherwise` (once its check of `other` passes), then the
// steps and the record of the row `then`.
struct RollbackRow {
  RollbackState state;
  Found found;
  Folder expected_in;
  Version expected;
  std::vector<Step> steps;
  Version recorded;
  Otherwise otherwise;
  Folder other;
  std::vector<Step> moves;
  RollbackState then;
};

const std::vector<RollbackRow>& rollback_table() {
  using enum RollbackState;
  using enum Folder;
  using enum Version;
  using enum Otherwise;
  // clang-format off
  static const std::vector<RollbackRow> rows = {
      // state              found: install, staging, rollback, data   expected in place
      //   whole: steps                                                                     recorded
      //   not whole: otherwise, other, moves                                               then as
      {as_before,          {true,  false, true,  arriving},           install, leaving,
         {Step::strip(install)},                                                            leaving,
         forward, rollback, {Step::move(install, staging), Step::move(rollback, install)},  arriving_in_place},
      {leaving_set_aside,  {false, true,  true,  arriving},           staging, leaving,
         {Step::strip(staging), Step::move(staging, install), Step::strip(install)},        leaving,
         forward, rollback, {Step::move(rollback, install)},                                arriving_in_place},
      {arriving_in_place,  {true,  true,  false, none},               install, arriving,
         {Step::strip(install), Step::keep(staging, leaving), Step::move(staging, rollback),
          Step::strip(install)},                                                            arriving,
         back,    staging,  {Step::move(install, rollback)},                                arriving_put_back},
      {as_after,           {true,  false, true,  leaving},            install, arriving,
         {Step::strip(install)},                                                            arriving,
         back,    rollback, {Step::move(rollback, staging), Step::move(install, rollback)}, arriving_put_back},
      {arriving_put_back,  {false, true,  true,  none},               staging, leaving,
         {Step::strip(staging), Step::move(staging, install), Step::keep(rollback, arriving),
          Step::strip(install)},                                                            leaving,
         forward, rollback, {Step::move(rollback, install)},                                arriving_in_place},
      {leaving_put_back,   {true,  false, true,  none},               install, leaving,
         {Step::keep(rollback, arriving), Step::strip(install)},                            leaving,
         forward, rollback, {Step::move(install, staging), Step::move(rollback, install)},  arriving_in_place},
      {arriving_waiting,   {false, true,  true,  leaving},            staging, arriving,
         {Step::strip(staging), Step::move(staging, install), Step::strip(install)},        arriving,
         refuse,  staging,  {},                                                             arriving_waiting},
  };
  // clang-format on
  return rows;
}

const RollbackRow& rollback_row(RollbackState state) {
  return *std::ranges::find(rollback_table(), state, &RollbackRow::state);
}

const fs::path& folder_of(const Paths& p, Folder folder) {
  switch (folder) {
    case Folder::install:
      return p.install;
    case Folder::staging:
      return p.staging;
    case Folder::rollback:
      break;
  }
  return p.rollback;
}

const RollbackMetadata& data_of(const SwitchIntent& intent, Version version) {
  return version == Version::leaving ? intent.leaving : intent.arriving;
}

// What the rollback data in `rollback` say; data that name neither version, or cannot be read, are
// kRollbackMetadataMismatch.
std::expected<Version, Error> rollback_data_say(const fs::path& rollback, const SwitchIntent& intent) {
  auto held = read_rollback_metadata(rollback / kRollbackMetadataName);
  if (held && *held == intent.leaving) return Version::leaving;
  if (held && *held == intent.arriving) return Version::arriving;
  // Only the arriving version comes back into rollback without its data (from the install folder, where
  // they were deleted).
  if (!held && held.error().kind == Error::Kind::os && held.error().code == std::errc::no_such_file_or_directory) {
    return Version::none;
  }
  return fail_message(std::string(kRollbackMetadataMismatch));
}

// The row of the state on disk. Neither I nor staging, or only one of the three folders, is ENOENT; all
// three are EEXIST; rollback data are read only where they decide the row.
std::expected<const RollbackRow*, Error> find_rollback_row(const Paths& p, const SwitchIntent& intent) {
  Found found{present(p.install), present(p.staging), present(p.rollback), Version::none};
  if (!found.install && !found.staging) return missing(p.install);
  if (found.install && found.staging && found.rollback) return in_the_way(p.staging);
  if (!(found.install && found.staging) && !found.rollback) return missing(p.rollback);
  if (found.rollback) {
    auto says = rollback_data_say(p.rollback, intent);
    if (!says) return std::unexpected(says.error());
    found.data = *says;
  }
  // The seven states left are the table's.
  return &*std::ranges::find(rollback_table(), found, &RollbackRow::found);
}

bool may_go_otherwise(const RollbackRow& row, const Paths& p, const SwitchIntent& intent) {
  const fs::path& other = folder_of(p, row.other);
  switch (row.otherwise) {
    case Otherwise::forward:
      return verify_listed_files(other, intent.arriving.files).has_value();
    case Otherwise::back:
      return arriving_version_can_go(p, intent, other);
    case Otherwise::refuse:
      break;
  }
  return false;
}

std::expected<void, Error> carry_out(std::span<const Step> steps, const Paths& p, const SwitchIntent& intent,
                                     const FileOps& ops) {
  for (const Step& step : steps) {
    const fs::path& at = folder_of(p, step.folder);
    auto done = step.kind == Step::Kind::move    ? move(at, folder_of(p, step.to), ops)
                : step.kind == Step::Kind::strip ? strip_rollback_data(at, ops)
                                                 : keep_rollback_data(at, data_of(intent, step.data), ops);
    if (!done) return done;
  }
  return {};
}

// Which version ends in place is settled, and that version checked, before anything moves; the record comes
// last, as on every path here. Each step leaves a state of the table, so a recovery cut short and run again
// settles it the same way; nothing that held a version is deleted.
std::expected<void, Error> recover_rollback(store::LocalStore& store, const Paths& p, const SwitchIntent& intent,
                                            const FileOps& ops, RecoveryPhase& phase) {
  auto found = find_rollback_row(p, intent);
  if (!found) return std::unexpected(found.error());
  const RollbackRow& row = **found;
  const RollbackRow* settled = &row;
  std::span<const Step> moves;
  if (auto whole = verify_listed_files(folder_of(p, row.expected_in), data_of(intent, row.expected).files); !whole) {
    if (!may_go_otherwise(row, p, intent)) return whole;
    moves = row.moves;
    settled = &rollback_row(row.then);
  }
  if (auto begun = phase.begin(); !begun) return begun;
  if (auto moved = carry_out(moves, p, intent, ops); !moved) return moved;
  if (auto done = carry_out(settled->steps, p, intent, ops); !done) return done;
  return save_installation_record(
      store, settled->recorded == Version::leaving ? leaving_record(intent) : arriving_record(intent));
}

bool belongs_to(const SwitchIntent& intent, const services::InstallationRecord& record) {
  for (const RollbackMetadata* m : {&intent.leaving, &intent.arriving}) {
    if (m->game_id != record.game_id || m->install_location != record.install_location) return false;
  }
  return true;
}

// The game's work area when it holds a switch's note and its marker names the game; a work area that is not
// the game's is left alone, as every operation leaves it.
std::optional<fs::path> noted_work_area(const services::InstallationRecord& record) {
  auto area = patch_workspace_path(record.install_location, record.game_id);
  if (!area || !present(*area / kSwitchIntentName)) return std::nullopt;
  if (!check_workspace_marker(*area, record.game_id)) return std::nullopt;
  return std::move(*area);
}

}  // namespace

std::expected<void, InstallationError> verify_listed_files(const fs::path& folder, const FilesManifest& files) {
  for (const auto& file : files.files) {
    const auto path = base::join_path(folder, file.relative_path);
    auto status = platform::entry_status(path);
    if (!status) {
      if (status.error() == std::errc::no_such_file_or_directory || status.error() == std::errc::not_a_directory) {
        return fail_message(std::string(kDirectoryFileCountMismatch));
      }
      return fail_os_at(status.error(), path);
    }
    if (status->type != platform::EntryType::regular || status->mount_root) {
      return fail_message(std::string(kUnsupportedFileType));
    }
    if (status->size != file.size) return fail_message(std::string(kFileSizeMismatch));
  }
  return verify_each_file(folder, files.files);
}

std::expected<void, InstallationError> recover_interrupted_switch(store::LocalStore& store, std::string_view game_id,
                                                                  const FileOps& ops, SwitchGate* gate) {
  auto loaded = load_installation_record(store, game_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  const services::InstallationRecord& record = **loaded;
  const auto area = noted_work_area(record);
  if (!area) return {};

  auto intent = read_switch_intent(*area);
  if (!intent) return std::unexpected(intent.error());
  if (!*intent) return {};
  const std::string_view unrestored =
      (*intent)->kind == SwitchKind::update ? kSwitchFailedUnrestored : kRollbackSwitchFailedUnrestored;
  const auto fail = [&](const Error& error) {
    return std::unexpected(Error::unrecoverable(std::string(unrestored) + error.text()));
  };
  // Nothing of this installation failed: the note is simply not one its switches write.
  if (!belongs_to(**intent, record)) return fail_message(std::string(kRollbackMetadataInvalid));
  if (auto clean = reject_links_in_work_area(*area); !clean) return std::unexpected(clean.error());

  const Paths paths{folder_path(record.install_location), *area, *area / kStagingFolderName,
                    *area / kRollbackFolderName, *area / kFailedFolderName};
  // Tests hold a recovery here, where it begins to read the version it keeps.
  platform::test_step("recovery-reading-version");
  RecoveryPhase phase(gate);
  std::expected<Leftovers, Error> done = Leftovers{};
  if ((*intent)->kind == SwitchKind::update) {
    done = recover_update(store, paths, **intent, ops, phase);
  } else if (auto rolled = recover_rollback(store, paths, **intent, ops, phase); !rolled) {
    done = std::unexpected(rolled.error());
  }
  if (!done) return phase.refused() ? std::unexpected(done.error()) : fail(done.error());
  if (auto removed = remove_switch_intent(*area, ops); !removed) return removed;
  phase.end();
  for (const auto& folder : *done) {
    if (auto removed = remove_managed_directory(folder, ops); !removed) return removed;
  }
  return {};
}

std::expected<void, InstallationError> recover_before_launch(const std::shared_ptr<services::RunningGames>& games,
                                                             store::LocalStore& store, std::string_view game_id) {
  auto mark = OperationMark::claim(games, std::string(game_id));
  if (!mark) {
    // The launch itself would be refused as busy; the installation may be half-switched until then.
    if (mark.error() == services::RunningGames::Claim::kBusy) return fail_message(std::string(kGameBusy));
    return {};
  }
  return recover_interrupted_switch(store, game_id);
}

std::expected<std::vector<InterruptedSwitch>, InstallationError> claim_interrupted_switches(
    const std::shared_ptr<services::RunningGames>& games, store::LocalStore& store) {
  auto records = services::list_installation_records(store);
  if (!records) return std::unexpected(InstallationError::message(records.error()));
  std::vector<InterruptedSwitch> claimed;
  for (const auto& record : *records) {
    if (!noted_work_area(record)) continue;
    if (auto mark = OperationMark::acquire(games, record.game_id, {})) {
      claimed.push_back({record.game_id, std::move(*mark)});
    }
  }
  return claimed;
}

}  // namespace launcher::installation
