/*
 * Stores the note of a folder switch as one JSON object in the work area and reads it back for
 * recovery. write_switch_intent serialises the kind, verifiedAt and both versions' rollback
 * metadata, and write, read and remove each first check that whatever sits at the note's name is a
 * regular file that is not a mount root. read_switch_intent bounds the size before parsing
 * strictly, and intent_from_json refuses any shape that write_switch_intent does not produce. The
 * two record helpers turn a read note into the record of either outcome.
 */
#include "launcher/installation/switch_intent.hpp"

#include "base/strict_json.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/installation/work_area.hpp"
#include "launcher/services/answer_reading.hpp"
#include "platform/entry_status.hpp"
#include "platform/regular_file.hpp"
#include "platform/file.hpp"

namespace launcher::installation {
namespace {

using Json = nlohmann::ordered_json;

// A note is small, but it lies in a folder the user can write.
constexpr std::size_t kMaxIntentBytes = 2 * kMaxRollbackMetadataBytes + 4096;

constexpr std::string_view kUpdateWord = "update";
constexpr std::string_view kRollbackWord = "rollback";

// Every shape error gives the same text, without the note's path.
std::unexpected<InstallationError> invalid() { return fail_message(std::string(kRollbackMetadataInvalid)); }

// Only a regular file at one of the note's names is something a switch left there; a folder, a FIFO or a
// link is refused before it is read, written through or waited for.
std::expected<void, InstallationError> check_note_entry(const std::filesystem::path& path) {
  auto status = platform::entry_status(path);
  if (!status) {
    // No entry is acceptable here: a write creates one, and a read then finds nothing.
    if (status.error() == std::errc::no_such_file_or_directory) return {};
    return fail_os_at(status.error(), path);
  }
  // A regular file that is a mount root is refused like any other type.
  if (status->type == platform::EntryType::regular && !status->mount_root) return {};
  return std::unexpected(InstallationError::unrecoverable(std::string(kManagedPathTypeInvalid) + path.string()));
}

std::expected<SwitchIntent, InstallationError> intent_from_json(const Json& json) {
  if (!json.is_object()) return invalid();
  SwitchIntent intent;
  const auto kind = json.find("kind");
  // kind must be a string and exactly one of the two words; anything else is invalid.
  if (kind == json.end() || !kind->is_string()) return invalid();
  if (kind->get<std::string>() == kUpdateWord) {
    intent.kind = SwitchKind::update;
  } else if (kind->get<std::string>() == kRollbackWord) {
    intent.kind = SwitchKind::rollback;
  } else {
    return invalid();
  }
  // verifiedAt is required and must be a signed integer.
  const auto verified_at = services::answer_reading::required_signed(json, "verifiedAt");
  if (!verified_at) return invalid();
  intent.verified_at = *verified_at;
  // Fills both versions through pointers into intent; a missing member is invalid, and a metadata
  // error is passed on with its own text.
  for (auto [key, into] : {std::pair{"leaving", &intent.leaving}, {"arriving", &intent.arriving}}) {
    const auto member = json.find(key);
    if (member == json.end()) return invalid();
    auto metadata = rollback_metadata_from_json(*member);
    if (!metadata) return std::unexpected(metadata.error());
    *into = std::move(*metadata);
  }
  return intent;
}

}  // namespace

services::InstallationRecord arriving_record(const SwitchIntent& intent) {
  // The arriving version takes the note's verified_at, whereas leaving_record keeps the leaving
  // version's own.
  return record_from_rollback_metadata(intent.arriving, intent.verified_at);
}

services::InstallationRecord leaving_record(const SwitchIntent& intent) {
  return record_from_rollback_metadata(intent.leaving, intent.leaving.verified_at);
}

std::expected<void, InstallationError> write_switch_intent(const std::filesystem::path& work_area,
                                                           const SwitchIntent& intent, const FileOps& ops) {
  std::string text;
  try {
    const Json json{{"kind", intent.kind == SwitchKind::update ? kUpdateWord : kRollbackWord},
                    {"verifiedAt", intent.verified_at},
                    {"leaving", rollback_metadata_to_json(intent.leaving)},
                    {"arriving", rollback_metadata_to_json(intent.arriving)}};
    // dump throws on strings that are not UTF-8; the exception's text becomes the failure.
    text = json.dump();
  } catch (const std::exception& error) {
    return fail_message(error.what());
  }
  const auto path = work_area / kSwitchIntentName;
  // The temporary name is checked as well as the final one, so neither holds a folder, FIFO or
  // link when the note is written.
  for (const auto& name : {path, std::filesystem::path(path.native() + std::string(kNoteTemporarySuffix))}) {
    if (auto usable = check_note_entry(name); !usable) return usable;
  }
  if (auto written = ops.write_note(path, text); !written) return fail_os_at(written.error(), path);
  return {};
}

std::expected<std::optional<SwitchIntent>, InstallationError> read_switch_intent(const std::filesystem::path& work_area) {
  const auto path = work_area / kSwitchIntentName;
  if (auto usable = check_note_entry(path); !usable) return std::unexpected(usable.error());
  // A note that is there but cannot be read is named by its path: the user learns which file stands in the
  // way, and the note stays for a later try.
  auto file = platform::RegularFile::open(path, platform::Links::refuse);
  if (!file) {
    // A note that vanished between the check and the open counts as no note.
    if (file.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    return fail_os_at(file.error(), path);
  }
  const auto past_bound = [&] { return fail_message(common::at_path(kRollbackMetadataInvalid, path)); };
  // A note beyond the bound is refused by its size before anything is read.
  if (file->size() > kMaxIntentBytes) return past_bound();
  auto text = file->read(kMaxIntentBytes);
  // The read is bounded too, so a file that grew after the size check fails with the same bounded
  // error.
  if (!text && text.error() == std::errc::file_too_large) return past_bound();
  if (!text) return fail_os_at(text.error(), path);
  auto json = base::parse_strict_json(*text);
  // Text that is not strict JSON is invalid without its path.
  if (!json) return invalid();
  auto intent = intent_from_json(*json);
  if (!intent) return std::unexpected(intent.error());
  return std::optional<SwitchIntent>(std::move(*intent));
}

std::expected<void, InstallationError> remove_switch_intent(const std::filesystem::path& work_area, const FileOps& ops) {
  const auto path = work_area / kSwitchIntentName;
  // Removal checks the entry type first, so only a regular file is ever removed.
  if (auto usable = check_note_entry(path); !usable) return usable;
  if (auto removed = ops.remove_note(path); !removed) return fail_os_at(removed.error(), path);
  return {};
}

}  // namespace launcher::installation
