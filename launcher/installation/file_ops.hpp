// The file and folder changes of the patch update and the rollback, behind one seam: the real calls, or a
// form that fails a chosen call, so that every recovery path can be run on real folders.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/folder.hpp"

namespace launcher::installation {

inline constexpr std::string_view kNoteTemporarySuffix = ".tmp";

// The kinds of change; a fault picks its call by kind and count. A folder_flush is the flush of the folders
// that a rename or a deletion changed, asked with the folder's path once the change has been made.
enum class FileOp { rename, write, remove_file, remove_tree, copy, create_folder, note, remove_folder, flush, folder_flush };

// True for the error of a rename or a deletion that took place but whose folder could not be flushed
// afterwards: a crash may still undo the change, and nothing may take it as not made either. Such an error
// reads and compares as the system error of the flush.
bool change_unflushed(const std::error_code& error);

class FileOps {
 public:
  using Result = std::expected<void, std::error_code>;
  // Asked before every call: an error makes that call fail with it, without touching the disk.
  using Fault = std::function<std::optional<std::error_code>(FileOp op, const std::filesystem::path& path)>;

  FileOps() = default;
  explicit FileOps(Fault fault) : fault_(std::move(fault)) {}

  // Renames `from` to `to` (files or whole folders) unless something is at `to`: EEXIST then, nothing moved.
  // An empty folder at `to` counts too, where a plain rename would silently replace it. Both folders the
  // rename touched are flushed afterwards, as for rename_replacing.
  Result rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Renames the file `from` over the file `to` in one step (a rename kind of call), then flushes the
  // folder of `to` and, when it differs, that of `from`, so that a later step can rely on the move; a flush
  // that fails is the error, change_unflushed().
  Result rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Writes `bytes` as the regular file `path`, created or truncated, and flushes it to disk; what stands
  // there otherwise is neither followed nor waited for (platform::open_regular_for_writing).
  Result write_file(const std::filesystem::path& path, std::string_view bytes) const;
  // Deletes the file `path` and flushes its folder, so that a later step can rely on its absence (a flush
  // that fails is the error, change_unflushed()); a link is deleted, never followed; EISDIR for a folder,
  // ENOENT when nothing is there.
  Result remove_file(const std::filesystem::path& path) const;
  // Deletes the file `name` of the open folder `folder` only while that name still names the file `proven`
  // (platform::remove_file_at_if_same, a "remove_file" kind of call asked with the file's `path`): true once
  // deleted; false, nothing deleted, when the name names another file, nothing, or a mount. The folder is not
  // flushed: a caller removing many flushes each folder once.
  std::expected<bool, std::error_code> remove_proven_file(int folder, std::string_view name,
                                                          const platform::FileIdentity& proven,
                                                          const std::filesystem::path& path) const;
  // Removes the folder `path` with everything below it, never following a link nor entering a mount.
  Result remove_tree(const std::filesystem::path& path) const;
  // Removes the empty folder `path` and flushes its parent (a flush that fails is the error,
  // change_unflushed()); ENOTEMPTY when anything is in it.
  Result remove_empty_folder(const std::filesystem::path& path) const;
  // Flushes the folder `root` as platform::flush_tree does, each of its files and folders a "flush" kind of
  // call asked with its own path: `root` first, before anything is flushed, the others just before their
  // flush. `reached`, when given, is set to where a failure stopped it: the entry it could not look at or
  // flush, the folder it could not open or read, or `root` when its own flush failed.
  Result flush_tree(const std::filesystem::path& root, std::filesystem::path* reached = nullptr) const;
  // Flushes the entries of the folder `path` (a "folder_flush" kind of call), as after a change in it that
  // this seam did not make.
  Result flush_folder(const std::filesystem::path& path) const;
  // Copies the regular file `from` to the new file `to`, keeping its permission bits.
  Result copy_file(const std::filesystem::path& from, const std::filesystem::path& to) const;
  // Creates the folder `path` (its parent must exist); EEXIST when something is there.
  Result create_folder(const std::filesystem::path& path) const;
  // Puts the note `bytes` in place as the file `path` so that a crash leaves the old note or the new one,
  // flushed with its folder: written first as `path` + kNoteTemporarySuffix, a temporary file as
  // write_file opens it (a "note" kind of call, apart from the counts of the other kinds). A failed flush
  // of the folder once the note is in place is change_unflushed().
  Result write_note(const std::filesystem::path& path, std::string_view bytes) const;
  // Deletes the note `path` and flushes its folder (its failure change_unflushed()); nothing there is
  // success, a folder EISDIR (a "note" kind of call).
  Result remove_note(const std::filesystem::path& path) const;

 private:
  std::optional<std::error_code> injected(FileOp op, const std::filesystem::path& path) const {
    return fault_ ? fault_(op, path) : std::nullopt;
  }
  Fault fault_;
};

// A fault that fails the `n`-th call (counted from 1, from the fault's creation on) of `op` with `code`;
// every other call runs. Copies of the fault share one count.
FileOps::Fault fail_nth_call(FileOp op, int n, std::error_code code = std::make_error_code(std::errc::io_error));
// The same over the calls of every kind together: a cut at the `n`-th change, whatever it is.
FileOps::Fault fail_nth_change(int n, std::error_code code = std::make_error_code(std::errc::io_error));

}  // namespace launcher::installation
