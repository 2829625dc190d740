/*
 * Reads every installations row through the store's with_connection, so the query runs under the
 * store's lock, and turns each row into an InstallationRecord whose file list stays empty.
 */
#include "launcher/services/installation_records.hpp"

namespace launcher::services {

std::expected<std::vector<InstallationRecord>, std::string> list_installation_records(store::LocalStore& store) {
  return store.with_connection(
      [](base::sqlite::Connection& db) -> std::expected<std::vector<InstallationRecord>, std::string> {
        auto statement = db.prepare(
            "SELECT game_id, release_id, installed_version, install_location, entry_executable, inno_app_id, "
            "verified_at FROM installations ORDER BY game_id");
        if (!statement) return std::unexpected(statement.error().message);
        std::vector<InstallationRecord> records;
        for (;;) {
          auto step = statement->step();
          if (!step) return std::unexpected(step.error().message);
          // Returning at done is the only way out of the loop on success; a table with no rows
          // gives an empty vector, not an error.
          if (*step == base::sqlite::Step::done) return records;
          records.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                             statement->column_text(3), statement->column_text(4), statement->column_text(5),
                             statement->column_int64(6), {}});
        }
      });
}

}  // namespace launcher::services
