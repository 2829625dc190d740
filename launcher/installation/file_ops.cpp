#include "launcher/installation/file_ops.hpp"

#include <fcntl.h>

#include <memory>

#include "platform/file.hpp"

namespace launcher::installation {
namespace {

// A rename that has happened stays one even when its folders cannot be flushed; the flush only narrows the
// time in which a crash could undo it. A move between folders changes both.
void flush_parents(const std::filesystem::path& from, const std::filesystem::path& to) {
  (void)platform::flush_folder(to.parent_path());
  if (from.parent_path() != to.parent_path()) (void)platform::flush_folder(from.parent_path());
}

// Deletes the entry `path`, never a folder (std::filesystem::remove would take an empty one).
FileOps::Result unlink_entry(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (!std::filesystem::remove(path, error) && !error) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace

FileOps::Result FileOps::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (auto fault = injected(FileOp::rename, from)) return std::unexpected(*fault);
  if (auto moved = platform::rename_no_replace(from, to); !moved) return moved;
  flush_parents(from, to);
  return {};
}

FileOps::Result FileOps::rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (auto fault = injected(FileOp::rename, from)) return std::unexpected(*fault);
  if (auto moved = platform::rename_file(from, to); !moved) return moved;
  flush_parents(from, to);
  return {};
}

FileOps::Result FileOps::write_file(const std::filesystem::path& path, std::string_view bytes) const {
  if (auto fault = injected(FileOp::write, path)) return std::unexpected(*fault);
  auto file = platform::open_regular_for_writing(path, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = platform::write_all(file->get(), bytes); !written) return written;
  if (auto flushed = platform::flush_file(file->get()); !flushed) return flushed;
  return file->close();
}

FileOps::Result FileOps::remove_file(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_file, path)) return std::unexpected(*fault);
  if (auto removed = unlink_entry(path); !removed) return removed;
  // As with a rename, the flush only narrows the time in which a crash could undo the deletion.
  (void)platform::flush_folder(path.parent_path());
  return {};
}

FileOps::Result FileOps::remove_tree(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_tree, path)) return std::unexpected(*fault);
  return platform::remove_tree(path);
}

FileOps::Result FileOps::remove_empty_folder(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_folder, path)) return std::unexpected(*fault);
  if (auto removed = platform::remove_empty_folder(path); !removed) return removed;
  (void)platform::flush_folder(path.parent_path());
  return {};
}

FileOps::Result FileOps::flush_tree(const std::filesystem::path& root) const {
  return platform::flush_tree(root, [this](const std::filesystem::path& path) -> Result {
    if (auto fault = injected(FileOp::flush, path)) return std::unexpected(*fault);
    return {};
  });
}

FileOps::Result FileOps::copy_file(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (auto fault = injected(FileOp::copy, from)) return std::unexpected(*fault);
  return platform::copy_file_keeping_mode(from, to);
}

FileOps::Result FileOps::create_folder(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::create_folder, path)) return std::unexpected(*fault);
  return platform::make_folder(path, 0755);
}

FileOps::Result FileOps::write_note(const std::filesystem::path& path, std::string_view bytes) const {
  if (auto fault = injected(FileOp::note, path)) return std::unexpected(*fault);
  auto replaced = platform::replace_file(path, bytes, kNoteTemporarySuffix, 0600);
  if (!replaced) return std::unexpected(replaced.error().code);
  return {};
}

FileOps::Result FileOps::remove_note(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::note, path)) return std::unexpected(*fault);
  auto removed = unlink_entry(path);
  if (!removed && removed.error() == std::errc::no_such_file_or_directory) return {};
  if (!removed) return removed;
  return platform::flush_folder(path.parent_path());
}

namespace {

FileOps::Fault fail_nth(std::optional<FileOp> op, int n, std::error_code code) {
  auto count = std::make_shared<int>(0);
  return [op, n, code, count](FileOp called, const std::filesystem::path&) -> std::optional<std::error_code> {
    if ((op && called != *op) || ++*count != n) return std::nullopt;
    return code;
  };
}

}  // namespace

FileOps::Fault fail_nth_call(FileOp op, int n, std::error_code code) { return fail_nth(op, n, code); }

FileOps::Fault fail_nth_change(int n, std::error_code code) { return fail_nth(std::nullopt, n, code); }

}  // namespace launcher::installation
