#include "shell/page_storage.hpp"

#include <cstddef>
#include <vector>

#include "base/sqlite.hpp"
#include "platform/database_files.hpp"
#include "platform/registry.hpp"

namespace shell {

std::filesystem::path web_view_data_dir(const std::filesystem::path& web_data_dir) {
  return web_data_dir / "webview";
}

std::filesystem::path web_view_cache_dir(const std::filesystem::path& web_data_dir) {
  return web_data_dir / "webview-cache";
}

std::filesystem::path local_storage_database(const std::filesystem::path& web_data_dir) {
  // WebKitGTK keeps the local storage of an origin in one SQLite file named after its scheme, host and port
  // (0 for none).
  return web_view_data_dir(web_data_dir) / "localstorage" / "app_localhost_0.localstorage";
}

std::optional<std::string> saved_local_storage_item(const std::filesystem::path& web_data_dir, std::string_view key) {
  // A table ItemTable (key TEXT, value BLOB) whose values are UTF-16LE text.
  const auto path = local_storage_database(web_data_dir);
  // Read before the window exists: a FIFO there must not hold the start.
  if (!platform::check_database_files(path)) return std::nullopt;
  auto db = base::sqlite::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!db) return std::nullopt;
  auto query = db->prepare("SELECT value FROM ItemTable WHERE key = ?1");
  if (!query || !query->bind_text(1, key)) return std::nullopt;
  const auto step = query->step();
  if (!step || *step != base::sqlite::Step::row) return std::nullopt;
  const std::vector<std::byte> value = query->column_blob(0);
  return platform::utf16le_to_utf8(value);
}

}  // namespace shell
