#include "launcher/settings/log_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "base/utf8.hpp"
#include "launcher/common/log_redaction.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/settings/shell_actions.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

// A log file past this is no log of the launcher's; the export reads each whole.
constexpr std::size_t kMaxLogFileBytes = 256u << 20;
constexpr std::string_view kCannotCreate = "无法创建日志导出文件。";
constexpr std::string_view kCannotWrite = "无法写入导出日志。";
constexpr std::string_view kCannotReadFolder = "无法读取日志目录。";
constexpr std::string_view kCannotReadFile = "无法读取日志文件。";

// Device and inode: what a file is, whatever names or links lead to it.
struct FileId {
  dev_t device;
  ino_t inode;
  bool operator==(const FileId&) const = default;
};

// The identities of the files the export reads (links followed, as they are read); those that cannot be
// examined here are left to the listing, which reports them.
std::vector<FileId> log_file_ids(const fs::path& log_dir) {
  std::vector<FileId> ids;
  std::error_code error;
  for (fs::directory_iterator entries(log_dir, error); !error && entries != fs::directory_iterator();
       entries.increment(error)) {
    struct stat info {};
    if (entries->path().extension() == ".log" && ::stat(entries->path().c_str(), &info) == 0) {
      ids.push_back({info.st_dev, info.st_ino});
    }
  }
  return ids;
}

bool is_one_of(int fd, const std::vector<FileId>& files) {
  const auto info = platform::file_status(fd);
  if (!info) return true;  // unknown: treated as a log, never truncated
  return std::ranges::find(files, FileId{info->st_dev, info->st_ino}) != files.end();
}

// Empties a file chosen again; a device such as /dev/null has nothing to empty.
bool truncate_regular(int fd) {
  const auto info = platform::file_status(fd);
  return info && (!S_ISREG(info->st_mode) || platform::resize_file(fd, 0));
}

// The export's target, which the user chose: a regular file, or a character device such as /dev/null that
// takes what is written. Never a FIFO (it would wait for a reader, or for one to read), a socket or a disk.
// Opened without blocking, so that a device that would make a write wait fails it at once instead.
std::optional<platform::FileDescriptor> open_target(const fs::path& target) {
  auto out = platform::open_file(target, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
  if (!out) return std::nullopt;
  const auto info = platform::file_status(out->get());
  if (!info || !(S_ISREG(info->st_mode) || S_ISCHR(info->st_mode))) return std::nullopt;
  return std::move(*out);
}

// Read as a file is read, links followed, through the door: what is no longer a regular file by now is
// refused at once.
std::expected<std::string, std::string> read_log_file(const fs::path& path) {
  auto content = platform::read_regular_file(path, kMaxLogFileBytes);
  if (!content || !base::is_valid_utf8(*content)) return std::unexpected(common::at_path(kCannotReadFile, path));
  return std::move(*content);
}

// The redacted lines of one log file, each ended by "\n".
std::string redact_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += common::redact_log_line(line);
    out += '\n';
  }
  return out;
}

// The ".log" files of the folder that are files (links followed); a link that leads nowhere is no file, and
// an entry whose kind cannot be told (a link into a folder closed to the user, a loop of links) is reported.
std::expected<std::vector<fs::path>, std::string> list_log_files(const fs::path& log_dir) {
  std::vector<fs::path> files;
  std::error_code error;
  if (fs::status(log_dir, error).type() == fs::file_type::not_found) return files;
  fs::directory_iterator entries(log_dir, error);
  if (error) return std::unexpected(common::at_path(kCannotReadFolder, log_dir));
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return std::unexpected(common::at_path(kCannotReadFile, log_dir));
    const auto& entry = *entries;
    if (entry.path().extension() != ".log") continue;
    std::error_code kind_error;
    if (entry.is_regular_file(kind_error)) files.push_back(entry.path());
    if (kind_error && kind_error != std::errc::no_such_file_or_directory) {
      return std::unexpected(common::at_path(kCannotReadFile, entry.path()));
    }
  }
  if (error) return std::unexpected(common::at_path(kCannotReadFile, log_dir));
  return files;
}

// A target that is itself one of the files to export would be truncated before it is read: the launcher's
// own log would be lost. A new ".log" file in the log folder would be read while it is written.
bool among_exported_files(const fs::path& target, const fs::path& log_dir) {
  std::error_code error;
  return target.extension() == ".log" && fs::equivalent(target.parent_path(), log_dir, error);
}

}  // namespace

std::expected<void, std::string> write_redacted_export(const fs::path& target, const fs::path& log_dir,
                                                       const BuildInfo& build) {
  const auto cannot_create = std::unexpected(common::at_path(kCannotCreate, target));
  const auto cannot_write = std::unexpected(common::at_path(kCannotWrite, target));
  if (among_exported_files(target, log_dir)) return cannot_create;
  // A target elsewhere may still be a log file under another name: a link to it, or a hard link. It is
  // opened without truncating, so a target that turns out to be one of the logs loses nothing.
  const auto logs = log_file_ids(log_dir);
  auto out = open_target(target);
  if (!out || is_one_of(out->get(), logs) || !truncate_regular(out->get())) return cannot_create;
  if (!platform::write_all(out->get(), log_export_header(build))) return cannot_write;
  auto files = list_log_files(log_dir);
  if (!files) return std::unexpected(std::move(files).error());
  for (const auto& file : *files) {
    auto text = read_log_file(file);
    if (!text) return std::unexpected(std::move(text).error());
    if (!platform::write_all(out->get(), redact_log_text(*text))) return cannot_write;
  }
  // Closing reports what a delayed write-back found (a full disk on some file systems).
  if (!out->close()) return cannot_write;
  return {};
}

std::expected<nlohmann::ordered_json, std::string> export_redacted_logs(const fs::path& log_dir, const BuildInfo& build,
                                                                const SavePathPicker& pick) {
  const auto target = pick(kSuggestedExportName);
  if (!target) return nullptr;
  auto written = write_redacted_export(*target, log_dir, build);
  if (!written) return std::unexpected(std::move(written).error());
  return common::path_text(*target);
}

std::expected<nlohmann::ordered_json, std::string> reveal_exported_log(const std::string& path, const FileRevealer& reveal,
                                                                       const fs::path& log_dir) {
  const fs::path file(path);
  std::error_code error;
  if (common::holds_nul(path) || !file.is_absolute() || !fs::is_regular_file(file, error)) {
    return std::unexpected("导出日志不存在。");
  }
  if (reveal(file)) return nullptr;
  if (!open_with_system(file.parent_path().string(), log_dir)) return std::unexpected("无法在资源管理器中定位日志。");
  return nullptr;
}

}  // namespace launcher::settings
