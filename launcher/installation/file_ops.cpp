/*
 * Implements FileOps: each method first asks the optional fault hook with its kind of call and
 * path, returning an injected error without touching the disk, then calls the platform function
 * and, for renames and deletions, flushes the changed folders. A flush that fails after its change
 * was made is re-tagged into a private error category, so change_unflushed can tell callers that
 * the change exists but may not survive a crash, while value and message stay those of the system
 * error. fail_nth_call and fail_nth_change build hooks that fail one chosen call by a shared
 * count.
 */
#include "launcher/installation/file_ops.hpp"

#include <fcntl.h>

#include <memory>

#include "platform/file.hpp"

namespace launcher::installation {
namespace {

// Carries system errno values under its own identity: message and default_error_condition forward
// to the system category, so text and comparisons with std::errc stay the same and only the
// category object differs.
class UnflushedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "unflushed change"; }
  std::string message(int value) const override { return std::system_category().message(value); }
  std::error_condition default_error_condition(int value) const noexcept override {
    return std::system_category().default_error_condition(value);
  }
};

// A function-local static gives one instance; change_unflushed compares categories by identity, so
// every tagged error must use this object.
const UnflushedCategory& unflushed_category() {
  static const UnflushedCategory category;
  return category;
}

// The change has been made; a folder that cannot be flushed leaves it to chance whether a crash undoes it.
FileOps::Result as_unflushed(FileOps::Result flushed) {
  // A success passes through unchanged; a failure keeps its value, so an EIO from the flush
  // becomes EIO in the unflushed category.
  if (flushed) return flushed;
  return std::unexpected(std::error_code(flushed.error().value(), unflushed_category()));
}

// A move between folders changes both.
FileOps::Result flush_parents(const FileOps& ops, const std::filesystem::path& from, const std::filesystem::path& to) {
  // The destination folder is flushed first; when both paths share a folder it is flushed once,
  // and when the first flush fails the source folder is not flushed.
  if (auto flushed = ops.flush_folder(to.parent_path()); !flushed) return as_unflushed(flushed);
  if (from.parent_path() == to.parent_path()) return {};
  return as_unflushed(ops.flush_folder(from.parent_path()));
}

// Deletes the entry `path`, never a folder (std::filesystem::remove would take an empty one).
FileOps::Result unlink_entry(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link to a folder is deleted as an entry, while a
  // real folder gives is_a_directory before anything is removed.
  if (std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  // remove returns false without an error when nothing was there; that case becomes ENOENT so
  // absence is reported as a failure.
  if (!std::filesystem::remove(path, error) && !error) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (error) return std::unexpected(error);
  return {};
}

}  // namespace

bool change_unflushed(const std::error_code& error) { return error.category() == unflushed_category(); }

FileOps::Result FileOps::rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const {
  // The hook is asked before the rename, so an injected fault moves nothing and asks for no folder
  // flush.
  if (auto fault = injected(FileOp::rename, from)) return std::unexpected(*fault);
  // A failed rename is returned as it is, untagged, and nothing is flushed.
  if (auto moved = platform::rename_no_replace(from, to); !moved) return moved;
  return flush_parents(*this, from, to);
}

FileOps::Result FileOps::rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) const {
  if (auto fault = injected(FileOp::rename, from)) return std::unexpected(*fault);
  if (auto moved = platform::rename_file(from, to); !moved) return moved;
  return flush_parents(*this, from, to);
}

FileOps::Result FileOps::write_file(const std::filesystem::path& path, std::string_view bytes) const {
  if (auto fault = injected(FileOp::write, path)) return std::unexpected(*fault);
  auto file = platform::open_regular_for_writing(path, 0644);
  if (!file) return std::unexpected(file.error());
  if (auto written = platform::write_all(file->get(), bytes); !written) return written;
  // The data is flushed before closing, and a failure of the close itself becomes the result.
  if (auto flushed = platform::flush_file(file->get()); !flushed) return flushed;
  return file->close();
}

FileOps::Result FileOps::remove_file(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_file, path)) return std::unexpected(*fault);
  if (auto removed = unlink_entry(path); !removed) return removed;
  // Goes through flush_folder, which asks the hook as folder_flush, so a fault can strike after
  // the deletion and give an unflushed error.
  return as_unflushed(flush_folder(path.parent_path()));
}

std::expected<bool, std::error_code> FileOps::remove_proven_file(int folder, std::string_view name,
                                                                 const platform::FileIdentity& proven,
                                                                 const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_file, path)) return std::unexpected(*fault);
  return platform::remove_file_at_if_same(folder, name, proven);
}

FileOps::Result FileOps::remove_tree(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_tree, path)) return std::unexpected(*fault);
  return platform::remove_tree(path);
}

FileOps::Result FileOps::remove_empty_folder(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::remove_folder, path)) return std::unexpected(*fault);
  if (auto removed = platform::remove_empty_folder(path); !removed) return removed;
  return as_unflushed(flush_folder(path.parent_path()));
}

// The hook is handed to platform::flush_tree as a per-path callback, so an injected fault stops
// the walk at that entry.
FileOps::Result FileOps::flush_tree(const std::filesystem::path& root, std::filesystem::path* reached) const {
  return platform::flush_tree(
      root,
      [this](const std::filesystem::path& path) -> Result {
        if (auto fault = injected(FileOp::flush, path)) return std::unexpected(*fault);
        return {};
      },
      reached);
}

FileOps::Result FileOps::flush_folder(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::folder_flush, path)) return std::unexpected(*fault);
  return platform::flush_folder(path);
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
  // Only a failure at the folder-flush step is tagged unflushed, as by then the note is in place;
  // failures at earlier steps are plain errors.
  if (!replaced && replaced.error().step == platform::ReplaceStep::kFlushFolder) {
    return as_unflushed(std::unexpected(replaced.error().code));
  }
  if (!replaced) return std::unexpected(replaced.error().code);
  return {};
}

FileOps::Result FileOps::remove_note(const std::filesystem::path& path) const {
  if (auto fault = injected(FileOp::note, path)) return std::unexpected(*fault);
  auto removed = unlink_entry(path);
  // A note already gone counts as removed, so removing it twice succeeds.
  if (!removed && removed.error() == std::errc::no_such_file_or_directory) return {};
  if (!removed) return removed;
  // Calls platform::flush_folder directly, not flush_folder, so no folder_flush fault is asked
  // here; only the "note" fault above applies.
  return as_unflushed(platform::flush_folder(path.parent_path()));
}

namespace {

// The counter lives in a shared_ptr so that copies of the std::function share it. Example:
// fail_nth_call(FileOp::rename, 2) lets the first rename run and fails the second, whatever writes
// come between; later renames run again, as the count has passed n.
FileOps::Fault fail_nth(std::optional<FileOp> op, int n, std::error_code code) {
  auto count = std::make_shared<int>(0);
  return [op, n, code, count](FileOp called, const std::filesystem::path&) -> std::optional<std::error_code> {
    // When a kind is set and the call is another kind, short-circuiting skips the increment, so
    // only matching calls advance the count; with no kind every call counts.
    if ((op && called != *op) || ++*count != n) return std::nullopt;
    return code;
  };
}

}  // namespace

FileOps::Fault fail_nth_call(FileOp op, int n, std::error_code code) { return fail_nth(op, n, code); }

FileOps::Fault fail_nth_change(int n, std::error_code code) { return fail_nth(std::nullopt, n, code); }

}  // namespace launcher::installation
