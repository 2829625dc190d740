#include "launcher/settings/log_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/utf8.hpp"
#include "launcher/common/log_redaction.hpp"
#include "launcher/common/path_text.hpp"
#include "launcher/settings/shell_actions.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/regular_file.hpp"
#include "platform/test_steps.hpp"

namespace launcher::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCannotCreate = "无法创建日志导出文件。";
constexpr std::string_view kCannotWrite = "无法写入导出日志。";
constexpr std::string_view kCannotReadFolder = "无法读取日志目录。";
constexpr std::string_view kCannotReadFile = "无法读取日志文件。";
constexpr std::string_view kRedactedLine = "[REDACTED]\n";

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

bool is_one_of(const struct stat& info, const std::vector<FileId>& files) {
  return std::ranges::find(files, FileId{info.st_dev, info.st_ino}) != files.end();
}

// Where the export goes. A character device the user chose (such as /dev/null) takes it as it is written;
// for anything else it goes into a new file beside the chosen one, which replaces what is there only once
// the whole export is written and flushed, so a failed export leaves the chosen file as it was (or none).
class ExportOutput {
 public:
  ExportOutput() = default;
  ExportOutput(const ExportOutput&) = delete;
  ExportOutput& operator=(const ExportOutput&) = delete;
  // An export that was not committed leaves no file behind.
  ~ExportOutput() {
    if (!temporary_.empty()) (void)platform::remove_file_at_if_same(folder_.get(), temporary_, temporary_id_);
  }

  // False for what the export may not write: a file the user may not write, one of the logs (`logs`),
  // anything but a regular file or a character device (a FIFO would wait for a reader), or a folder where
  // no new file can be made.
  bool open(const fs::path& target, const std::vector<FileId>& logs) {
    // The chosen file is opened neither created nor cut, only to prove it may be written and to tell what
    // it is; without blocking, so that a device that would make a write wait fails it at once instead.
    auto existing = platform::open_file(target, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    std::optional<mode_t> mode;
    place_ = target;
    if (existing) {
      const auto info = platform::file_status(existing->get());
      if (!info || is_one_of(*info, logs)) return false;
      if (S_ISCHR(info->st_mode)) {
        fd_ = std::move(*existing);
        return true;
      }
      if (!S_ISREG(info->st_mode)) return false;
      // A link is followed, as writing to it would: the file it leads to is the one replaced.
      std::error_code error;
      place_ = fs::canonical(target, error);
      if (error) return false;
      mode = info->st_mode & 0777;
    } else if (existing.error() != std::errc::no_such_file_or_directory) {
      return false;
    }
    auto folder = platform::open_folder_below(folder_path(), {}, false);
    if (!folder) return false;
    folder_ = std::move(*folder);
    std::random_device entropy;
    for (int attempt = 0; attempt < 16 && !fd_; ++attempt) {
      // Hidden, and no ".log" file, so it is never taken for a log when the target is in the log folder.
      std::string name = "." + std::string(kSuggestedExportName) + "-";
      for (int i = 0; i < 8; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[entropy() % 36];
      auto file =
          platform::open_regular_at(folder_.get(), name, O_WRONLY | O_CREAT | O_EXCL, platform::Links::refuse, 0666);
      if (!file && file.error() == std::errc::file_exists) continue;
      if (!file) return false;
      auto id = platform::identity_of(file->get());
      if (!id) {
        (void)platform::remove_file_at(folder_.get(), name);
        return false;
      }
      fd_ = std::move(*file);
      temporary_ = std::move(name);
      temporary_id_ = *id;
    }
    // The file replaced keeps its permissions: one kept private stays private.
    return fd_ && (!mode || platform::set_file_mode(fd_.get(), *mode));
  }

  bool write(std::string_view bytes) { return platform::write_all(fd_.get(), bytes).has_value(); }

  // Puts the export in place; false when it could not be completed. Closing reports what a delayed
  // write-back found (a full disk on some file systems).
  bool commit() {
    if (temporary_.empty()) return fd_.close().has_value();
    if (!platform::flush_file_data(fd_.get()) || !fd_.close()) return false;
    if (!platform::rename_file(folder_path() / temporary_, place_)) return false;
    temporary_.clear();
    return platform::flush_folder(folder_path()).has_value();
  }

 private:
  fs::path folder_path() const { return place_.has_parent_path() ? place_.parent_path() : fs::path("."); }

  platform::FileDescriptor fd_;
  fs::path place_;                   // the name the new file takes
  platform::FileDescriptor folder_;  // the folder of the new file
  std::string temporary_;            // the new file's name there until it is in place; empty for a device
  platform::FileIdentity temporary_id_;
};

// Where a step of the export failed: reading a log file, or writing the export.
enum class Fault { read, write };

// One log file, read in pieces up to the size it had when it was opened: a launcher that goes on appending
// to it meanwhile cannot keep the export running.
class LogReader {
 public:
  LogReader(platform::RegularFile file, std::size_t piece_bytes)
      : file_(std::move(file)),
        piece_bytes_(piece_bytes),
        buffer_(std::make_unique_for_overwrite<char[]>(piece_bytes)) {}

  std::uint64_t size() const { return file_.size(); }

  // At most one piece from `offset` on, never past the size at opening. A file found shorter than that
  // (something cut it) cannot be read as it stood.
  std::expected<std::string_view, Fault> piece_at(std::uint64_t offset) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes_, size() - offset));
    const auto got = platform::read_all_at(file_.descriptor(), {buffer_.get(), wanted}, static_cast<off_t>(offset));
    if (!got || *got < wanted) return std::unexpected(Fault::read);
    return std::string_view(buffer_.get(), wanted);
  }

 private:
  platform::RegularFile file_;
  std::size_t piece_bytes_;
  std::unique_ptr<char[]> buffer_;
};

// The length of `text` up to the end of its last whole UTF-8 sequence: all of it when it is valid UTF-8,
// less an incomplete sequence at its end when `more` may complete it. Nothing when it is not valid UTF-8.
std::optional<std::size_t> whole_utf8(std::string_view text, bool more) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const auto sequence = base::decode_utf8(text, at);
    if (!sequence.valid) return more && at + sequence.length == text.size() ? std::optional(at) : std::nullopt;
    at += sequence.length;
  }
  return at;
}

// Whether a line given in pieces holds a redaction word (in any letter case), also one cut by a piece's end.
class WordSearch {
 public:
  void feed(std::string_view piece) {
    if (found_) return;
    const std::size_t from = window_.size();
    window_ += piece;
    for (std::size_t i = from; i < window_.size(); ++i) {
      if (window_[i] >= 'A' && window_[i] <= 'Z') window_[i] = static_cast<char>(window_[i] - 'A' + 'a');
    }
    found_ = std::ranges::any_of(common::kRedactionWords,
                                 [&](std::string_view word) { return window_.find(word) != std::string::npos; });
    const std::size_t kept = std::ranges::max(common::kRedactionWords, {}, &std::string_view::size).size() - 1;
    if (window_.size() > kept) window_.erase(0, window_.size() - kept);
  }
  bool found() const { return found_; }
  // Ready for the next line; the room taken stays for it.
  void reset() {
    window_.clear();
    found_ = false;
  }

 private:
  std::string window_;  // the end of the last piece, lower-cased, then the piece being searched
  bool found_ = false;
};

// What the export of the log files reuses from piece to piece and line to line, so that its memory stays that
// of a few pieces however many lines it meets.
struct Scratch {
  WordSearch words;
  std::string text;  // what is written next
};

// A line of the log, redacted, with its "\n", added to `text`; false when it is not valid UTF-8.
bool add_line(std::string_view line, bool ended_by_newline, std::string& text) {
  if (!base::is_valid_utf8(line)) return false;
  if (ended_by_newline && line.ends_with('\r')) line.remove_suffix(1);
  text += common::redact_log_line(line);
  text += '\n';
  return true;
}

// A line longer than a piece, from `start`: read once to learn where it ends, whether it is valid UTF-8 and
// whether it holds a redaction word anywhere, then, unless it is redacted whole, once more to mask its
// addresses piece by piece. Never held whole. The offset of the next line.
std::expected<std::uint64_t, Fault> export_long_line(LogReader& log, std::uint64_t start, ExportOutput& out,
                                                     Scratch& scratch) {
  WordSearch& words = scratch.words;
  words.reset();
  std::uint64_t end = start;  // where its text ends: before its "\n" or "\r\n", or at the file's end
  std::uint64_t next = start;
  char last = 0;
  for (std::uint64_t at = start;;) {
    const auto piece = log.piece_at(at);
    if (!piece) return std::unexpected(piece.error());
    const std::size_t newline = piece->find('\n');
    const std::string_view body = piece->substr(0, newline);
    const bool ends = newline != std::string_view::npos || at + piece->size() == log.size();
    const auto whole = whole_utf8(body, !ends);
    if (!whole || (*whole == 0 && !ends)) return std::unexpected(Fault::read);
    words.feed(body.substr(0, *whole));
    if (*whole > 0) last = body[*whole - 1];
    if (ends) {
      end = at + body.size();
      next = newline == std::string_view::npos ? end : end + 1;
      if (newline != std::string_view::npos && last == '\r') --end;
      break;
    }
    at += *whole;
  }
  if (words.found()) {
    if (!out.write(kRedactedLine)) return std::unexpected(Fault::write);
    return next;
  }
  common::AddressQueryMask mask;
  std::string& text = scratch.text;
  for (std::uint64_t at = start; at < end;) {
    const auto piece = log.piece_at(at);
    if (!piece) return std::unexpected(piece.error());
    const std::string_view part =
        piece->substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece->size(), end - at)));
    // Checked by the first reading; what fails here changed in between.
    const auto whole = whole_utf8(part, at + part.size() < end);
    if (!whole || *whole == 0) return std::unexpected(Fault::read);
    text.clear();
    mask.feed(part.substr(0, *whole), text);
    if (!out.write(text)) return std::unexpected(Fault::write);
    at += *whole;
  }
  if (!out.write("\n")) return std::unexpected(Fault::write);
  return next;
}

// Every line of one log file, redacted, to `out`: the lines that a piece holds whole at once, a longer one
// by export_long_line().
std::expected<void, Fault> export_log_file(LogReader& log, ExportOutput& out, Scratch& scratch) {
  std::string& text = scratch.text;
  for (std::uint64_t at = 0; at < log.size();) {
    const auto piece = log.piece_at(at);
    if (!piece) return std::unexpected(piece.error());
    text.clear();
    std::size_t done = 0;
    for (std::size_t newline; (newline = piece->find('\n', done)) != std::string_view::npos; done = newline + 1) {
      if (!add_line(piece->substr(done, newline - done), true, text)) return std::unexpected(Fault::read);
    }
    // A final piece without "\n" is a line too; a line cut by the piece's end is read again with the next.
    if (at + piece->size() == log.size() && done < piece->size()) {
      if (!add_line(piece->substr(done), false, text)) return std::unexpected(Fault::read);
      done = piece->size();
    }
    if (!out.write(text)) return std::unexpected(Fault::write);
    if (done > 0) {
      at += done;
      continue;
    }
    const auto next = export_long_line(log, at, out, scratch);
    if (!next) return std::unexpected(next.error());
    at = *next;
  }
  return {};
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

// A target that is itself one of the files to export would be replaced by the export: the launcher's own
// log would be lost. A new ".log" file in the log folder would be exported by the next export.
bool among_exported_files(const fs::path& target, const fs::path& log_dir) {
  std::error_code error;
  return target.extension() == ".log" && fs::equivalent(target.parent_path(), log_dir, error);
}

}  // namespace

std::expected<void, std::string> write_redacted_export(const fs::path& target, const fs::path& log_dir,
                                                       const BuildInfo& build, std::size_t piece_bytes) {
  const auto cannot_create = std::unexpected(common::at_path(kCannotCreate, target));
  const auto cannot_write = std::unexpected(common::at_path(kCannotWrite, target));
  if (among_exported_files(target, log_dir)) return cannot_create;
  // A target elsewhere may still be a log file under another name: a link to it, or a hard link.
  ExportOutput out;
  if (!out.open(target, log_file_ids(log_dir))) return cannot_create;
  if (!out.write(log_export_header(build))) return cannot_write;
  auto files = list_log_files(log_dir);
  if (!files) return std::unexpected(std::move(files).error());
  Scratch scratch;
  for (const auto& file : *files) {
    // Read as a file is read, links followed, through the door: what is no longer a regular file by now is
    // refused at once.
    auto opened = platform::RegularFile::open(file);
    if (!opened) return std::unexpected(common::at_path(kCannotReadFile, file));
    platform::test_step("log-export-file-opened");
    LogReader log(std::move(*opened), std::max<std::size_t>(piece_bytes, 4));
    const auto exported = export_log_file(log, out, scratch);
    if (!exported && exported.error() == Fault::read) return std::unexpected(common::at_path(kCannotReadFile, file));
    if (!exported) return cannot_write;
  }
  if (!out.commit()) return cannot_write;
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
