#include "launcher/installation/switch_recovery.hpp"

#include "launcher/installation/direct_patch.hpp"
#include "launcher/installation/installation_record.hpp"
#include "launcher/installation/operation_mark.hpp"
#include "launcher/installation/rollback.hpp"
#include "launcher/installation/rollback_metadata.hpp"
#include "launcher/installation/switch_intent.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/installation_records.hpp"
#include "platform/entry_status.hpp"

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

std::unexpected<Error> missing() { return std::unexpected(Error::os_errno(ENOENT)); }

std::unexpected<Error> in_the_way() { return std::unexpected(Error::os_errno(EEXIST)); }

std::expected<void, Error> move(const fs::path& from, const fs::path& to, const FileOps& ops) {
  if (auto moved = ops.rename_no_replace(from, to); !moved) return std::unexpected(Error::os(moved.error()));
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
  return write_rollback_metadata(folder, record_from_rollback_metadata(metadata, metadata.verified_at), metadata.files,
                                 ops);
}

// The update: I, staging, rollback (the old version once parked) and failed (the new one while the save's
// own recovery puts the old one back). The old version leaves the install folder only for rollback, and the
// new one enters it only from staging, after the old one's rollback data are written.
std::expected<void, Error> recover_update(store::LocalStore& store, const Paths& p, const SwitchIntent& intent,
                                          const FileOps& ops) {
  bool installed = present(p.install);
  bool parked = present(p.rollback);
  if (!installed && parked) {
    if (auto stripped = strip_rollback_data(p.rollback, ops); !stripped) return stripped;
    if (auto moved = move(p.rollback, p.install, ops); !moved) return moved;
    installed = true;
    parked = false;
  }
  if (!installed) return missing();
  if (parked) {
    // The new version is in place: it is recorded, and the old one keeps its rollback data.
    if (present(p.staging)) return in_the_way();
    if (auto kept = keep_rollback_data(p.rollback, intent.leaving, ops); !kept) return kept;
    if (auto saved = save_installation_record(store, arriving_record(intent)); !saved) return saved;
  } else if (auto stripped = strip_rollback_data(p.install, ops); !stripped) {
    return stripped;  // the old version is in place and its record was never changed
  }
  for (const auto& folder : {p.staging, p.failed}) {
    if (auto removed = remove_managed_directory(folder, ops); !removed) return removed;
  }
  return {};
}

// The rollback: I, staging (where the leaving version waits) and rollback (the arriving version before the
// switch, the leaving one with its rollback data after it). The leaving version's rollback data are written
// before it enters rollback, and the arriving one's are deleted once it is in place, so the data in
// rollback tell the two moments apart.
std::expected<void, Error> recover_rollback(store::LocalStore& store, const Paths& p, const SwitchIntent& intent,
                                            const FileOps& ops) {
  bool installed = present(p.install);
  bool waiting = present(p.staging);
  bool kept = present(p.rollback);
  if (!installed) {
    if (!waiting) return missing();
    if (auto stripped = strip_rollback_data(p.staging, ops); !stripped) return stripped;
    if (auto moved = move(p.staging, p.install, ops); !moved) return moved;
    installed = true;
    waiting = false;
  }
  if (waiting) {
    // The arriving version is in place: park the leaving one as the switch would have.
    if (kept) return in_the_way();
    if (auto stripped = strip_rollback_data(p.install, ops); !stripped) return stripped;
    if (auto written = keep_rollback_data(p.staging, intent.leaving, ops); !written) return written;
    if (auto moved = move(p.staging, p.rollback, ops); !moved) return moved;
    kept = true;
  }
  if (!kept) return missing();
  bool switched = false;
  auto held = read_rollback_metadata(p.rollback / kRollbackMetadataName);
  if (held && *held == intent.leaving) {
    switched = true;
  } else if (held && *held == intent.arriving) {
    switched = false;
  } else if (!held && held.error().kind == Error::Kind::os && held.error().code == std::errc::no_such_file_or_directory) {
    // Only the arriving version comes back into rollback without its data (from the install folder, where
    // they were deleted).
    if (auto written = keep_rollback_data(p.rollback, intent.arriving, ops); !written) return written;
  } else {
    return fail_message(std::string(kRollbackMetadataMismatch));
  }
  if (auto stripped = strip_rollback_data(p.install, ops); !stripped) return stripped;
  return save_installation_record(store, switched ? arriving_record(intent) : leaving_record(intent));
}

bool belongs_to(const SwitchIntent& intent, const services::InstallationRecord& record) {
  for (const RollbackMetadata* m : {&intent.leaving, &intent.arriving}) {
    if (m->game_id != record.game_id || m->install_location != record.install_location) return false;
  }
  return true;
}

}  // namespace

std::expected<void, InstallationError> recover_interrupted_switch(store::LocalStore& store, std::string_view game_id,
                                                                  const FileOps& ops, SwitchGate* gate) {
  auto loaded = load_installation_record(store, game_id);
  if (!loaded) return std::unexpected(loaded.error());
  if (!*loaded) return {};
  const services::InstallationRecord& record = **loaded;
  auto area = patch_workspace_path(record.install_location, game_id);
  if (!area || !present(*area / kSwitchIntentName)) return {};
  // A work area that is not the game's is left alone, as every operation leaves it.
  if (!check_workspace_marker(*area, game_id)) return {};
  auto phase = SwitchPhase::begin(gate);
  if (!phase) return fail_message(std::string(kLauncherClosing));

  auto intent = read_switch_intent(*area);
  if (!intent) return std::unexpected(intent.error());
  if (!*intent) return {};
  const std::string_view unrestored =
      (*intent)->kind == SwitchKind::update ? kSwitchFailedUnrestored : kRollbackSwitchFailedUnrestored;
  const auto fail = [&](const Error& error) {
    return std::unexpected(Error::unrecoverable(std::string(unrestored) + error.text()));
  };
  if (!belongs_to(**intent, record)) return fail(Error::message(std::string(kRollbackMetadataMismatch)));
  if (auto clean = reject_links_in_work_area(*area); !clean) return std::unexpected(clean.error());

  const Paths paths{folder_path(record.install_location), *area, *area / kStagingFolderName,
                    *area / kRollbackFolderName, *area / kFailedFolderName};
  auto done = (*intent)->kind == SwitchKind::update ? recover_update(store, paths, **intent, ops)
                                                    : recover_rollback(store, paths, **intent, ops);
  if (!done) return fail(done.error());
  if (auto removed = remove_switch_intent(*area, ops); !removed) return removed;
  return {};
}

std::expected<void, InstallationError> recover_before_launch(const std::shared_ptr<services::RunningGames>& games,
                                                             store::LocalStore& store, std::string_view game_id) {
  auto mark = OperationMark::acquire(games, std::string(game_id), {});
  if (!mark) return {};
  return recover_interrupted_switch(store, game_id);
}

std::vector<std::pair<std::string, InstallationError>> recover_interrupted_switches(store::LocalStore& store,
                                                                                    const FileOps& ops) {
  std::vector<std::pair<std::string, InstallationError>> failures;
  auto records = services::list_installation_records(store);
  if (!records) {
    failures.emplace_back("", InstallationError::message(records.error()));
    return failures;
  }
  for (const auto& record : *records) {
    if (auto recovered = recover_interrupted_switch(store, record.game_id, ops); !recovered) {
      failures.emplace_back(record.game_id, recovered.error());
    }
  }
  return failures;
}

}  // namespace launcher::installation
