// Folder patches in our own format: everything needed to turn one folder (the old version) into another
// (the new version). A patch lists the old files it reads, each with its size and SHA-256, the folders of
// the new version, and every new file with its permission bits as a sequence of pieces: literal bytes,
// or a byte range of one of the listed old files. An unchanged or moved file is one range covering a
// whole old file.
//
// Layout (integers little-endian; a text is a u32 length and that many bytes, at most 4096):
//   "ORVLPTCH"  u32 format version (1)  u32 mode of the new folder itself
//   u32 old file count,  each: text path, u64 size, 32 bytes SHA-256
//   u32 folder count,    each: text path, u32 mode
//   u32 file count,      each: text path, u32 mode, u64 size, u32 piece count, each piece:
//       u8 0 (literal): u64 length, the bytes
//       u8 1 (range):   u32 old file index, u64 offset, u64 length
// Nothing may follow the last file. Paths are relative, "/" separated, made of plain names.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tools::hpatch {

// Why a patch could not be applied; the tool exits with the number.
enum class ApplyFailure : int {
  kMissingOldFolder = 2,  // the old folder is missing or not a folder
  kOutputExists = 3,      // something is at the output path already (or its parent is missing)
  kUnreadablePatch = 4,   // the patch file is not a regular file, or cannot be opened or read
  kBadFormat = 5,         // not a patch of this format, or inconsistent
  kUnsafePath = 6,        // a path in the patch is absolute, has "..", "." or an empty component
  kOldFileMismatch = 7,   // an old file the patch reads is missing, a link, not a regular file, unreadable,
                          // or differs in size or SHA-256
  kWriteFailed = 8,       // the new version could not be written
};

struct ApplyError {
  ApplyFailure cause;
  std::string message;
};

// One file of a version held in memory.
struct VersionFile {
  std::string path;  // relative, "/" separated
  std::string content;
  unsigned mode = 0644;
};

// True when `path` is relative and made of plain names: not empty, no leading "/", no empty, "." or ".."
// component, no NUL and no "\".
bool is_safe_patch_path(std::string_view path);

// The patch that turns the files `old_files` into `new_files` (folders are those that hold new files).
// Fails on an unsafe or repeated path.
std::expected<std::string, std::string> make_patch(std::span<const VersionFile> old_files,
                                                   std::span<const VersionFile> new_files);

// The patch that turns `old_dir` into `new_dir`, empty folders and permission bits included. Fails when
// either folder holds a link or anything but plain files and folders, or cannot be read.
std::expected<std::string, std::string> make_folder_patch(const std::filesystem::path& old_dir,
                                                          const std::filesystem::path& new_dir);

// Builds the new version from `old_dir` and `patch_file` in `out_dir`, which must not exist yet (its
// parent must). The whole patch is checked before anything is written, and every old file it reads is
// proven by size and SHA-256 first. Nothing is written outside `out_dir`, no link is followed below the
// two folders, and each file and folder gets exactly its recorded permission bits (0777 at most). A patch
// or old file that is not a regular file is refused at once, never waited on; a refusal's message names
// the path. On a failure after `out_dir` was made, it is removed again.
std::expected<void, ApplyError> apply_folder_patch(const std::filesystem::path& old_dir,
                                                   const std::filesystem::path& patch_file,
                                                   const std::filesystem::path& out_dir);

}  // namespace tools::hpatch
