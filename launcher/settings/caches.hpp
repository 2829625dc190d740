// What the launcher's downloads take on disk, and clearing it. Only files of the launcher's own layout
// count: <folder>/<user>/<game>/<release>/<resource>-<sha256>[.ext][.partial] and
// <folder>/<user>/<game>/content/<content>/<asset>-<sha256>[.ext][.partial]. Anything else in a folder the
// user chose is the user's own and is neither counted nor touched.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "launcher/settings/native_support.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::settings {

enum class CacheSelection {
  kTemporary,  // unfinished downloads (".partial")
  kCached,     // finished downloads
};

struct CacheWalk {
  std::uint64_t bytes = 0;           // counted, or deleted when clearing, up to where the walk stopped
  std::optional<std::string> error;  // why it stopped early
};

// True for a file name of the layout: "<id>-<64 hex>", an optional ".<letters and digits>", and for
// temporary files ".partial" after that.
bool is_layout_file_name(std::string_view name, CacheSelection selection);

// Sums the sizes of the selected files under `folder` (0 when the folder does not exist). Stops at a link
// or a foreign mount on the layout's path ("缓存目录是重解析点。", "缓存目录包含重解析点。") or an
// entry that cannot be read ("无法读取缓存目录。", "无法读取缓存项。").
CacheWalk measure_cache_directory(const std::filesystem::path& folder, CacheSelection selection);
// As measure_cache_directory(), deleting each selected file ("无法删除缓存项。" when one cannot be);
// folders stay.
CacheWalk clear_cache_directory(const std::filesystem::path& folder, CacheSelection selection);

// Whether any task of any user is queued or downloading.
std::expected<bool, std::string> has_active_downloads(store::LocalStore& store);

// Body of `get_cache_stats`: {downloadTemporaryBytes, resourceCacheBytes} of the folders in the settings
// file.
std::expected<nlohmann::ordered_json, std::string> get_cache_stats(const NativeSupport& native);

// Body of `clear_cache_categories`: clears "downloadTemporary" and "resourceCache" in request order,
// refusing while downloads are active, then drops the task rows of the categories cleared.
std::expected<nlohmann::ordered_json, std::string> clear_cache_categories(const NativeSupport& native,
                                                                  store::LocalStore& store,
                                                                  const std::vector<std::string>& categories);

}  // namespace launcher::settings
