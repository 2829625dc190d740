/*
 * Measures and clears the launcher's download files under the download and resource-cache folders
 * named in the device settings. walk_cache does the work for both measuring and clearing. It walks
 * the tree and tracks each folder's place in the user/game/release layout. It counts only regular
 * files whose names match the layout, and unlinks them when clearing. get_cache_stats sums four
 * walks, while clear_cache_categories checks the task table for active downloads, clears each
 * requested category over both folders, then deletes the task rows of the categories cleared.
 */
#include "launcher/settings/caches.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/sha256.hpp"
#include "launcher/services/command_error.hpp"
#include "launcher/settings/device_settings.hpp"
#include "launcher/settings/managed_folders.hpp"
#include "platform/file.hpp"

namespace launcher::settings {
namespace {

constexpr std::string_view kPartial = ".partial";

// Returns the sum, or the largest uint64 when a + b would wrap; for example max - 1 plus 5 gives
// max, so totals stop growing instead of wrapping to small numbers.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A name counts as an identifier exactly when validate_identifier accepts it; its error text is
// discarded.
bool is_identifier(std::string_view name) { return services::validate_identifier(name, "").has_value(); }

bool is_alnum_text(std::string_view text) {
  // Empty text is refused; each byte goes to isalnum as unsigned char, so bytes above 127 are
  // valid input to it.
  return !text.empty() && std::ranges::all_of(text, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// "<id>-<64 hex>"
bool is_stem(std::string_view stem) {
  // Needs at least 66 characters: one identifier character, the dash and 64 hex digits. For
  // "setup-" plus 64 hex digits (70 characters), the dash is at index 70 - 65 = 5, the hash is the
  // last 64 characters and "setup" must be an identifier.
  if (stem.size() < 66 || stem[stem.size() - 65] != '-') return false;
  return base::is_sha256_hex(stem.substr(stem.size() - 64)) && is_identifier(stem.substr(0, stem.size() - 65));
}

// Where in the layout a folder lies, counted from the chosen folder.
enum class Level { kBase, kUser, kGame, kRelease, kContentRoot };

std::optional<Level> next_level(Level level, std::string_view name) {
  switch (level) {
    case Level::kBase: return Level::kUser;
    case Level::kUser: return Level::kGame;
    // "content" holds content folders, unless it is a release that happens to carry that id: it is
    // walked as both, files at its top and content folders below.
    case Level::kGame: return name == "content" ? Level::kContentRoot : Level::kRelease;
    case Level::kContentRoot: return Level::kRelease;
    // Release folders hold only files, so nothing below a release is entered.
    case Level::kRelease: return std::nullopt;
  }
  return std::nullopt;
}

CacheWalk walk_cache(const std::filesystem::path& folder, CacheSelection selection, bool clear) {
  struct stat followed {};
  // When stat fails, for example because the folder does not exist, the result is zero bytes and
  // no error.
  if (stat(folder.c_str(), &followed) != 0) return {};
  struct stat own {};
  if (lstat(folder.c_str(), &own) != 0) return {0, "无法读取缓存目录。"};
  // lstat on the chosen folder itself refuses a link there rather than walking through it.
  if (S_ISLNK(own.st_mode)) return {0, "缓存目录是重解析点。"};

  CacheWalk result;
  // levels[d]: the level of the folder whose entries come at depth d. The walk hands a folder's entries
  // over right after the folder itself, so the slot below is always the entered folder's.
  std::vector<Level> levels{Level::kBase};
  const auto fail = [&](std::string message) {
    result.error = std::move(message);
    return platform::TreeStep::kStop;
  };
  auto walked = platform::walk_tree(folder, [&](const platform::TreeEntry& entry) {
    const Level level = levels[entry.depth];
    // Files count only directly in a release or directly in a game's "content" folder.
    const bool files_here = level == Level::kRelease || level == Level::kContentRoot;
    const bool layout_file = files_here && is_layout_file_name(entry.name, selection);
    // Nothing below a release is a layout folder, so deeper folders are skipped.
    const bool layout_folder = level != Level::kRelease && is_identifier(entry.name);
    if (!layout_file && !layout_folder) return platform::TreeStep::kNext;  // not the launcher's: left alone
    // This check comes after the name test, so an unreadable entry stops the walk only when its
    // name fits the layout.
    if (!entry.examined) return fail("无法读取缓存项。");
    // A link or a mount of another device whose name fits the layout stops the whole walk instead
    // of being skipped, and is never followed.
    if (entry.is_link() || entry.on_other_device()) return fail("缓存目录包含重解析点。");
    if (entry.is_folder()) {
      // A folder whose name fits only as a file name is skipped, not entered.
      const auto next = layout_folder ? next_level(level, entry.name) : std::nullopt;
      if (!next) return platform::TreeStep::kNext;
      // Dropping deeper slots before pushing leaves levels[depth + 1] for the folder about to be
      // entered, whatever sibling was entered before.
      levels.resize(entry.depth + 1);
      levels.push_back(*next);
      return platform::TreeStep::kEnter;
    }
    // This skips non-folders that only fit as folder names and layout-named entries that are not
    // regular files, such as FIFOs.
    if (!layout_file || !entry.is_regular()) return platform::TreeStep::kNext;
    // unlinkat works relative to the folder's open descriptor, so the path is not resolved again.
    // A failed delete stops the walk before its size is added.
    if (clear && unlinkat(entry.folder_fd, std::string(entry.name).c_str(), 0) != 0) return fail("无法删除缓存项。");
    result.bytes = saturating_add(result.bytes, static_cast<std::uint64_t>(entry.info.st_size));
    return platform::TreeStep::kNext;
  });
  // When walk_tree itself reports an error, its kind picks one of two messages, and bytes keep
  // what was counted up to then.
  if (!walked) {
    result.error = walked.error().kind == platform::TreeWalkError::Kind::kOpenFolder ? "无法读取缓存目录。"
                                                                                       : "无法读取缓存项。";
  }
  return result;
}

struct CacheFolders {
  std::filesystem::path downloads;
  std::filesystem::path resources;
};

std::expected<CacheFolders, std::string> load_folders(const NativeSupport& native) {
  // The folders come from the settings file, or from the defaults when that file is absent.
  auto settings = load_device_settings(native.settings_path, native.data_dir);
  if (!settings) return std::unexpected(settings.error());
  return CacheFolders{settings->download_directory, settings->resource_cache_directory};
}

std::expected<void, std::string> check_folders(const CacheFolders& folders) {
  for (const auto& folder : {folders.downloads, folders.resources}) {
    // validate_writable_directory is called for both folders with 0, and the first failure is
    // returned; the tests show a missing folder being created by this check.
    if (auto checked = validate_writable_directory(folder, 0); !checked) return std::unexpected(checked.error());
  }
  return {};
}

// One category over both folders; the cache folder is left alone when the download folder's walk failed.
nlohmann::ordered_json clear_category(const CacheFolders& folders, const std::string& category, CacheSelection selection) {
  // The second folder's error, if any, becomes the category's error, and clearedBytes adds the
  // bytes of both walks.
  CacheWalk total = clear_cache_directory(folders.downloads, selection);
  if (!total.error) {
    const CacheWalk second = clear_cache_directory(folders.resources, selection);
    total.bytes = saturating_add(total.bytes, second.bytes);
    total.error = second.error;
  }
  return {{"category", category},
          {"clearedBytes", total.bytes},
          {"error", total.error ? nlohmann::ordered_json(*total.error) : nlohmann::ordered_json()}};
}

}  // namespace

bool is_layout_file_name(std::string_view name, CacheSelection selection) {
  const bool partial = name.ends_with(kPartial);
  // The ".partial" suffix must be present exactly for kTemporary, so a file name belongs to one
  // selection at most.
  if (partial != (selection == CacheSelection::kTemporary)) return false;
  if (partial) name.remove_suffix(kPartial.size());
  if (is_stem(name)) return true;
  const auto dot = name.rfind('.');
  // Otherwise the text after the last dot must be letters and digits and the rest a stem;
  // "setup-<hash>.tar-gz" fails because its extension holds a dash.
  return dot != std::string_view::npos && is_alnum_text(name.substr(dot + 1)) && is_stem(name.substr(0, dot));
}

CacheWalk measure_cache_directory(const std::filesystem::path& folder, CacheSelection selection) {
  return walk_cache(folder, selection, false);
}

CacheWalk clear_cache_directory(const std::filesystem::path& folder, CacheSelection selection) {
  return walk_cache(folder, selection, true);
}

std::expected<bool, std::string> has_active_downloads(store::LocalStore& store) {
  return store.with_connection([](base::sqlite::Connection& db) -> std::expected<bool, std::string> {
    // EXISTS yields one row holding 0 or 1, so a missing row or a failed step is reported as an
    // error.
    auto statement =
        db.prepare("SELECT EXISTS(SELECT 1 FROM download_tasks WHERE state IN ('queued', 'downloading'))");
    if (!statement) return std::unexpected(statement.error().message);
    auto step = statement->step();
    if (!step || *step != base::sqlite::Step::row) return std::unexpected(std::string("no answer"));
    return statement->column_int64(0) != 0;
  });
}

std::expected<nlohmann::ordered_json, std::string> get_cache_stats(const NativeSupport& native) {
  auto folders = load_folders(native);
  if (!folders) return std::unexpected(folders.error());
  if (auto checked = check_folders(*folders); !checked) return std::unexpected(checked.error());
  std::uint64_t counts[4];
  // The order is download temporary, resource temporary, download cached, then resource cached.
  // The results add the first pair and the second pair.
  const std::pair<const std::filesystem::path*, CacheSelection> walks[4] = {
      {&folders->downloads, CacheSelection::kTemporary},
      {&folders->resources, CacheSelection::kTemporary},
      {&folders->downloads, CacheSelection::kCached},
      {&folders->resources, CacheSelection::kCached}};
  for (int i = 0; i < 4; ++i) {
    const CacheWalk walk = measure_cache_directory(*walks[i].first, walks[i].second);
    // Any walk error fails the whole request, and no partial totals are returned.
    if (walk.error) return std::unexpected(*walk.error);
    counts[i] = walk.bytes;
  }
  return nlohmann::ordered_json{{"downloadTemporaryBytes", saturating_add(counts[0], counts[1])},
                        {"resourceCacheBytes", saturating_add(counts[2], counts[3])}};
}

std::expected<nlohmann::ordered_json, std::string> clear_cache_categories(const NativeSupport& native,
                                                                  store::LocalStore& store,
                                                                  const std::vector<std::string>& categories) {
  // Only the two known categories need the active-download check, so a request naming only unknown
  // categories skips it.
  const bool touches_downloads = std::ranges::any_of(
      categories, [](const std::string& c) { return c == "downloadTemporary" || c == "resourceCache"; });
  if (touches_downloads) {
    auto active = has_active_downloads(store);
    // A failed check refuses the request, as active downloads do, so nothing is cleared while the
    // download state is unknown.
    if (!active) return std::unexpected(std::string("无法读取下载状态。"));
    if (*active) return std::unexpected(std::string("存在进行中的下载，暂时不能清理下载缓存。"));
  }
  auto folders = load_folders(native);
  if (!folders) return std::unexpected(folders.error());

  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  bool drop_unfinished = false;
  bool drop_completed = false;
  // If either folder fails the check, every requested category gets that error and nothing is
  // cleared. The task update below still runs with both flags false.
  if (auto checked = check_folders(*folders); !checked) {
    for (const auto& category : categories) {
      entries.push_back({{"category", category}, {"clearedBytes", 0}, {"error", checked.error()}});
    }
  } else {
    for (const auto& category : categories) {
      if (category != "downloadTemporary" && category != "resourceCache") {
        entries.push_back({{"category", category}, {"clearedBytes", 0}, {"error", "未知缓存分类。"}});
        continue;
      }
      const bool temporary = category == "downloadTemporary";
      auto entry = clear_category(*folders, category, temporary ? CacheSelection::kTemporary : CacheSelection::kCached);
      // A category counts as cleared when it finished without error, or when it deleted at least
      // one byte before failing. Its task rows are then dropped.
      const bool cleared = entry["error"].is_null() || entry["clearedBytes"].get<std::uint64_t>() > 0;
      (temporary ? drop_unfinished : drop_completed) |= cleared;
      entries.push_back(std::move(entry));
    }
  }

  auto dropped = store.with_connection([&](base::sqlite::Connection& db) -> bool {
    // ?1 drops every task that is not completed and ?2 every completed one; with both flags 0 no
    // row matches.
    auto statement =
        db.prepare("DELETE FROM download_tasks WHERE (?1 AND state != 'completed') OR (?2 AND state = 'completed')");
    return statement && statement->bind_int64(1, drop_unfinished ? 1 : 0) &&
           statement->bind_int64(2, drop_completed ? 1 : 0) && statement->run();
  });
  // A failed update fails the whole call even after files were deleted, and the entries built
  // above are not returned.
  if (!dropped) return std::unexpected(std::string("无法更新下载缓存状态。"));
  return entries;
}

}  // namespace launcher::settings
