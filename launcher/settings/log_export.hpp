// The redacted export of the launcher's log folder, and showing an exported file in the file manager.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/settings/build_info.hpp"

namespace launcher::settings {

inline constexpr std::string_view kSuggestedExportName = "orvalesk-launcher.log";

// The rejection of `export_redacted_logs` when its blocking task ends abnormally.
inline constexpr std::string_view kLogExportWaitFailed = "无法等待日志导出。";

// Shows a save dialog that suggests `suggested_name` and returns the chosen path, or nothing when the user
// cancelled or no dialog could be shown. Blocks its caller.
using SavePathPicker = std::function<std::optional<std::filesystem::path>(std::string_view suggested_name)>;

// Shows `file` selected in the desktop's file manager. Fails when no file manager took the request.
using FileRevealer = std::function<std::expected<void, std::string>(const std::filesystem::path& file)>;

// How much of a log file the export holds at a time; a longer line is read twice rather than held whole.
inline constexpr std::size_t kLogExportPieceBytes = 1 << 20;

// Writes the export to `target` (created, or replaced; a ".log" file of `log_dir` itself is refused as
// if it could not be created, so no log is lost; a character device such as /dev/null is taken, a FIFO,
// socket or block device refused, and so is a file the user may not write): the header line of `build`,
// then every line of every file in `log_dir` whose extension is exactly ".log" (links followed; folders,
// FIFOs, sockets, devices and links leading nowhere skipped), in listing order, each through
// common::redact_log_line() and ended by "\n" ("\r\n" ends become "\n"). A missing `log_dir` gives the
// header alone. Never blocks on what stands at a name. Each log file is read up to the size it had when it
// was opened, whatever that is, in pieces of `piece_bytes` (at least 4), so memory stays bounded by a few
// pieces. The export is written to a new file beside `target` that replaces it only once all of it is
// written (the file replaced keeps its permissions; a link at `target` is followed); a device is written
// directly. Rejects "无法创建日志导出文件。" or "无法写入导出日志。" followed by "：" and `target`,
// "无法读取日志目录。" followed by "：" and `log_dir`, or "无法读取日志文件。" followed by "：" and the file
// that could not be read (also one that is not valid UTF-8), or `log_dir` when its listing broke off; a
// failed export leaves no new file, and what was at `target` stays as it was.
std::expected<void, std::string> write_redacted_export(const std::filesystem::path& target,
                                                       const std::filesystem::path& log_dir, const BuildInfo& build,
                                                       std::size_t piece_bytes = kLogExportPieceBytes);

// Body of `export_redacted_logs`, run on a blocking-pool thread: asks for the target with `pick` and
// writes the export there. Result: the target's path as a JSON string, or null when nothing was chosen
// (no file is created then).
std::expected<nlohmann::ordered_json, std::string> export_redacted_logs(const std::filesystem::path& log_dir,
                                                                const BuildInfo& build, const SavePathPicker& pick);

// Body of `reveal_exported_log`: `path` must be absolute and name an existing file (links followed), else
// "导出日志不存在。". Shows it with `reveal`; when that fails, opens its folder with the system's opener
// instead (a failing opener is logged in `log_dir`). Rejects "无法在资源管理器中定位日志。" when neither
// works. Result: null.
std::expected<nlohmann::ordered_json, std::string> reveal_exported_log(const std::string& path, const FileRevealer& reveal,
                                                                       const std::filesystem::path& log_dir);

}  // namespace launcher::settings
