// Reading the installations table: one row per installed application.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "launcher/services/local_store.hpp"

namespace launcher::services {

struct InstallationRecord {
  std::string game_id;
  std::string release_id;
  std::string installed_version;
  std::string install_location;
  std::string entry_executable;
  std::string inno_app_id;
  std::int64_t verified_at = 0;
};

// Every installation row, ordered by game id; fails with the database's error text. Holds the store's
// lock for the one query.
std::expected<std::vector<InstallationRecord>, std::string> list_installation_records(LocalStore& store);

}  // namespace launcher::services
