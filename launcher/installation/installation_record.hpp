// Reading and replacing an installation record together with its verified files.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "launcher/installation/installation_error.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::installation {

// The prefix of the database error that refuses a verified file path which is not in its normal form.
inline constexpr std::string_view kInvalidParameterPrefix = "invalid parameter name: ";
inline constexpr std::string_view kVerifiedPathNotNormalized = "verified file path must be a normalized relative path";

// The record of `game_id` with its verified files in byte order of their paths, read under one hold of
// the store's lock; nothing when the game has no record. A failed statement, or a column of another type
// or NULL, gives the database error.
std::expected<std::optional<services::InstallationRecord>, InstallationError> load_installation_record(
    store::LocalStore& store, std::string_view game_id);

// Writes `record` (inserted, or replacing every column of the game's row) and replaces its verified files
// with record.verified_files, all in one transaction: on any failure the previous record and its files
// stay exactly as they were. Every path must be in normal form (is_normalized_relative_path) before the
// database is touched, else a database error of SQLITE_MISUSE with kInvalidParameterPrefix +
// kVerifiedPathNotNormalized.
std::expected<void, InstallationError> save_installation_record(store::LocalStore& store,
                                                                const services::InstallationRecord& record);

// Deletes the game's record; its verified files go with it (ON DELETE CASCADE). No record is no error.
std::expected<void, InstallationError> delete_installation_record(store::LocalStore& store, std::string_view game_id);

}  // namespace launcher::installation
