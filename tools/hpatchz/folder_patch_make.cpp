// Writing folder patches: from files in memory, or from two folders on disk.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/sha256.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "tools/hpatchz/folder_patch.hpp"
#include "tools/hpatchz/patch_format.hpp"

namespace tools::hpatch {
namespace {

// A common head and tail shorter than this is not worth two range pieces.
constexpr std::size_t kMinimumSharedBytes = 64;
// Both versions are held in memory whole; no file of a version this tool is meant for comes near this.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

// A folder of the new version and the permission bits it is written with; encode adds each folder
// implied by a file path with mode 0755.
struct FolderEntry {
  std::string path;
  unsigned mode;
};

// Little-endian writers for the patch layout: put_u32 emits the low byte first, so 0x01020304
// becomes the bytes 04 03 02 01.
void put_u8(std::string& out, std::uint8_t value) { out.push_back(static_cast<char>(value)); }
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}
// Length-prefixed text: a 32-bit byte count, then the bytes, with no terminator.
void put_text(std::string& out, std::string_view text) {
  put_u32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// One piece of a new file's content: either literal bytes carried inline in the patch, or a range
// of one old file, named by its position in the patch's list of used old files.
struct Piece {
  bool literal;
  std::uint32_t old_index;
  std::uint64_t offset;  // in the old file, or in the new file's content for a literal
  std::uint64_t length;
};

// The pieces of `content` given the old file `old` at the same path: the shared head and tail as ranges,
// the middle as literal bytes.
std::vector<Piece> head_and_tail(std::string_view content, std::string_view old, std::uint32_t old_index) {
  // Head and tail are both bounded by the shorter file, and the tail scan stops at limit - head,
  // so the two never overlap in either file.
  const std::size_t limit = std::min(content.size(), old.size());
  std::size_t head = 0;
  while (head < limit && content[head] == old[head]) ++head;
  std::size_t tail = 0;
  while (tail < limit - head && content[content.size() - 1 - tail] == old[old.size() - 1 - tail]) ++tail;
  // Example: a head of 40 and a tail of 20 give 60 < 64, so the whole content becomes one literal;
  // a head of 50 and a tail of 30 give up to three pieces.
  if (head + tail < kMinimumSharedBytes) return {{true, 0, 0, content.size()}};
  std::vector<Piece> pieces;
  if (head > 0) pieces.push_back({false, old_index, 0, head});
  // Never underflows, since head + tail is at most the shorter size.
  const std::size_t middle = content.size() - head - tail;
  if (middle > 0) pieces.push_back({true, 0, head, middle});
  // The tail range starts at old.size() - tail in the old file; in the new file it follows the
  // middle, because pieces are concatenated in order.
  if (tail > 0) pieces.push_back({false, old_index, old.size() - tail, tail});
  return pieces;
}

// Validates every path, chooses the pieces of each new file, writes the body, and only then the
// header, because the list of used old files is known only once the body is done.
std::expected<std::string, std::string> encode(std::span<const VersionFile> old_files,
                                               std::span<const VersionFile> new_files,
                                               std::vector<FolderEntry> folders, unsigned root_mode) {
  std::unordered_map<std::string, std::size_t> old_by_path;
  std::unordered_map<std::string, std::size_t> old_by_digest;
  for (std::size_t i = 0; i < old_files.size(); ++i) {
    const auto& file = old_files[i];
    if (!is_safe_patch_path(file.path)) return std::unexpected("unsafe old path: " + file.path);
    if (!old_by_path.emplace(file.path, i).second) return std::unexpected("repeated old path: " + file.path);
    // emplace keeps the first old file with a given digest; later files with identical content are
    // not indexed.
    old_by_digest.emplace(base::sha256_hex(file.content), i);
  }

  std::vector<const VersionFile*> ordered;
  std::set<std::string> new_paths;
  std::set<std::string> folder_paths;
  for (const auto& folder : folders) folder_paths.insert(folder.path);
  for (const auto& file : new_files) {
    if (!is_safe_patch_path(file.path)) return std::unexpected("unsafe new path: " + file.path);
    if (!new_paths.insert(file.path).second) return std::unexpected("repeated new path: " + file.path);
    ordered.push_back(&file);
    // Every folder above a file is part of the new version.
    for (auto slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
      // For "a/b/c.txt" this adds "a" and "a/b" with mode 0755 unless a folder of that path is
      // already listed.
      if (folder_paths.insert(file.path.substr(0, slash)).second) folders.push_back({file.path.substr(0, slash), 0755});
    }
  }
  // Runs after the implied folders are added, so files "a" and "a/b" in one version are refused
  // here as a file sharing a folder's path.
  for (const auto& folder : folders) {
    if (!is_safe_patch_path(folder.path)) return std::unexpected("unsafe folder path: " + folder.path);
    if (new_paths.contains(folder.path)) return std::unexpected("a file and a folder share the path " + folder.path);
  }
  // The body lists folders and files in path order, whatever order they were given in.
  std::ranges::sort(ordered, {}, &VersionFile::path);
  std::ranges::sort(folders, {}, &FolderEntry::path);

  // Old files are listed in the order of their first use, and only those used.
  std::vector<std::size_t> used_old;
  // index_of maps an old file's position to its header index; use() returns the existing index or
  // assigns the next one, so the first old file used gets index 0.
  std::map<std::size_t, std::uint32_t> index_of;
  auto use = [&](std::size_t old) {
    auto [at, added] = index_of.emplace(old, static_cast<std::uint32_t>(used_old.size()));
    if (added) used_old.push_back(old);
    return at->second;
  };

  std::string body;
  put_u32(body, static_cast<std::uint32_t>(folders.size()));
  for (const auto& folder : folders) {
    put_text(body, folder.path);
    put_u32(body, folder.mode & kModeMask);
  }
  put_u32(body, static_cast<std::uint32_t>(ordered.size()));
  for (const VersionFile* file : ordered) {
    std::vector<Piece> pieces;
    const std::string_view content = file->content;
    // An empty new file gets no pieces and is written with size 0 and a piece count of 0.
    if (!content.empty()) {
      const auto same = old_by_digest.find(base::sha256_hex(content));
      const auto at_path = old_by_path.find(file->path);
      // Order of preference: the same path with identical content, then any old file with
      // identical content (a move), then head and tail against the non-empty old file at the same
      // path, else one literal.
      if (at_path != old_by_path.end() && old_files[at_path->second].content == content) {
        pieces.push_back({false, use(at_path->second), 0, content.size()});
      } else if (same != old_by_digest.end() && old_files[same->second].content == content) {
        pieces.push_back({false, use(same->second), 0, content.size()});
      } else if (at_path != old_by_path.end() && !old_files[at_path->second].content.empty()) {
        // The index passed here is overwritten by the loop below, which calls use() only for range
        // pieces, so an old file that contributes only literals stays out of the header.
        pieces = head_and_tail(content, old_files[at_path->second].content, 0);
        for (auto& piece : pieces) {
          if (!piece.literal) piece.old_index = use(at_path->second);
        }
      } else {
        pieces.push_back({true, 0, 0, content.size()});
      }
    }
    put_text(body, file->path);
    put_u32(body, file->mode & kModeMask);
    put_u64(body, content.size());
    put_u32(body, static_cast<std::uint32_t>(pieces.size()));
    for (const auto& piece : pieces) {
      // Each piece record is a tag byte, then for a literal its length and bytes, for a range the
      // old index, offset and length.
      put_u8(body, piece.literal ? kLiteralPiece : kRangePiece);
      if (piece.literal) {
        put_u64(body, piece.length);
        body.append(content.substr(piece.offset, piece.length));
      } else {
        put_u32(body, piece.old_index);
        put_u64(body, piece.offset);
        put_u64(body, piece.length);
      }
    }
  }

  // Header: magic, format version, root mode, then each used old file's path, size and raw SHA-256
  // digest, in index order; the body follows directly.
  std::string patch(kPatchMagic);
  put_u32(patch, kPatchFormatVersion);
  put_u32(patch, root_mode & kModeMask);
  put_u32(patch, static_cast<std::uint32_t>(used_old.size()));
  for (std::size_t old : used_old) {
    const auto& file = old_files[old];
    put_text(patch, file.path);
    put_u64(patch, file.content.size());
    const auto digest = base::sha256(file.content);
    patch.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  }
  return patch + body;
}

// The content of one version folder as read from disk; root_mode holds the bits of the root folder
// itself.
struct ReadFolder {
  std::vector<VersionFile> files;
  std::vector<FolderEntry> folders;
  unsigned root_mode = 0755;
};

// Every file and folder below `root`, with its content and permission bits.
std::expected<ReadFolder, std::string> read_folder(const std::filesystem::path& root) {
  struct stat info {};
  // lstat, so a symbolic link given as the root is refused rather than followed.
  if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::unexpected("not a folder: " + root.string());
  ReadFolder out;
  out.root_mode = info.st_mode & kModeMask;
  // entry.depth is taken as the count of enclosing folders below root: resizing drops the names of
  // folders the walk has left before the path is joined.
  std::vector<std::string> above;  // the folder names leading to the current depth
  std::string failure;
  auto walked = platform::walk_tree(root, [&](const platform::TreeEntry& entry) {
    above.resize(entry.depth);
    std::string path;
    for (const auto& name : above) path += name + "/";
    path += entry.name;
    // A folder on another device is not entered here and falls through to the checks below.
    if (entry.is_folder() && !entry.on_other_device()) {
      out.folders.push_back({path, entry.info.st_mode & kModeMask});
      above.emplace_back(entry.name);
      return platform::TreeStep::kEnter;
    }
    // Anything but a regular file, a symbolic link included, stops the whole walk; failure carries
    // the reason, since the walk's own result reports only listing errors.
    if (!entry.is_regular()) {
      failure = "not a plain file: " + path;
      return platform::TreeStep::kStop;
    }
    // Through the door as well: the entry may have been swapped for a FIFO or a device since it was listed.
    auto content = platform::read_regular_file_at(entry.folder_fd, entry.name, kMaxFileBytes, platform::Links::refuse);
    if (!content) {
      // The message ends with the full path after the separator; the tool tests check that ending.
      failure = "cannot read: " + content.error().message() + "：" + (root / path).string();
      return platform::TreeStep::kStop;
    }
    out.files.push_back({path, std::move(*content), static_cast<unsigned>(entry.info.st_mode & kModeMask)});
    return platform::TreeStep::kNext;
  });
  // A listing error is reported before a failure set by the callback.
  if (!walked) return std::unexpected("cannot list " + root.string() + ": " + walked.error().code.message());
  if (!failure.empty()) return std::unexpected(failure);
  return out;
}

}  // namespace

// Accepts only relative paths without NUL or backslash whose slash-separated parts are all
// non-empty and not "." or "..": "a/b" passes; "/tmq", "a//q", "./qq", "../q" and "a/" (empty last
// part) all fail.
bool is_safe_patch_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::string, std::string> make_patch(std::span<const VersionFile> old_files,
                                                   std::span<const VersionFile> new_files) {
  // In-memory versions bring no folder list, so the only folders are those implied by file paths,
  // and the root gets 0755.
  return encode(old_files, new_files, {}, 0755);
}

std::expected<std::string, std::string> make_folder_patch(const std::filesystem::path& old_dir,
                                                          const std::filesystem::path& new_dir) {
  auto old_version = read_folder(old_dir);
  if (!old_version) return std::unexpected(old_version.error());
  auto new_version = read_folder(new_dir);
  if (!new_version) return std::unexpected(new_version.error());
  // Only the new version's folders and root mode enter the patch; the old version supplies only
  // file contents.
  return encode(old_version->files, new_version->files, std::move(new_version->folders), new_version->root_mode);
}

}  // namespace tools::hpatch
