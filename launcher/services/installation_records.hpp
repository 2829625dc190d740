// The installations table, one row per installed application, and the files proven to belong to each.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "launcher/store/local_store.hpp"

namespace launcher::services {

// One file of an installation, as verified_files keeps it.
struct VerifiedFile {
  std::string relative_path;  // inside the install folder, "/" as separator
  std::int64_t size = 0;      // bytes, never negative
  std::string sha256;         // 64 lower-case hex digits

  bool operator==(const VerifiedFile&) const = default;
};

struct InstallationRecord {
  std::string game_id;
  std::string release_id;
  std::string installed_version;
  std::string install_location;
  std::string entry_executable;
  std::string inno_app_id;
  std::int64_t verified_at = 0;
  // The installation's files in byte order of relative_path. Empty where only the rows were read
  // (list_installation_records).
  std::vector<VerifiedFile> verified_files;

  bool operator==(const InstallationRecord&) const = default;
};

// Every installation row without its files, ordered by game id; fails with the database's error text.
// Holds the store's lock for the one query.
std::expected<std::vector<InstallationRecord>, std::string> list_installation_records(store::LocalStore& store);

}  // namespace launcher::services
