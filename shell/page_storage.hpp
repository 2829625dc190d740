// What the main view's pages keep in their local storage, read from the files WebKit left in the data
// folder: for the few choices of the pages that the program must know before any page runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The folder under AppOptions::web_data_dir where the main view's web context keeps its data.
std::filesystem::path web_view_data_dir(const std::filesystem::path& web_data_dir);
// The folder under AppOptions::web_data_dir where it keeps its caches.
std::filesystem::path web_view_cache_dir(const std::filesystem::path& web_data_dir);

// The SQLite database below `web_data_dir` that holds the local storage of kAppOrigin's pages.
std::filesystem::path local_storage_database(const std::filesystem::path& web_data_dir);

// The text that the pages of kAppOrigin keep under `key` in their local storage, as the last run left it
// below `web_data_dir` (AppOptions::web_data_dir); nullopt when there is none or it cannot be read (also at
// once for anything but a regular file where the storage belongs). Writes nothing; meant for the start,
// before the web view opens the same storage.
std::optional<std::string> saved_local_storage_item(const std::filesystem::path& web_data_dir, std::string_view key);

}  // namespace shell
