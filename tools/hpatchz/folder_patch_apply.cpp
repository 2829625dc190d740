// Applying folder patches: the whole patch is read and checked into a plan first, then the old files are
// proven, and only then is the new version written.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "base/sha256.hpp"
#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/regular_file.hpp"
#include "tools/hpatchz/folder_patch.hpp"
#include "tools/hpatchz/patch_format.hpp"

namespace tools::hpatch {
namespace {

// Size of the copy buffer: a piece longer than 1 MiB is copied in chunks, e.g. a 2.5 MiB piece as
// 1 MiB, 1 MiB and 0.5 MiB.
constexpr std::size_t kCopyBlock = 1 << 20;

// Wraps a cause and a message so that any function returning an expected with ApplyError can
// return it directly.
std::unexpected<ApplyError> refuse(ApplyFailure cause, std::string message) {
  return std::unexpected(ApplyError{cause, std::move(message)});
}

// "<what>: <error>：<path>".
std::unexpected<ApplyError> refuse_at(ApplyFailure cause, std::string_view what, const std::error_code& error,
                                      const std::filesystem::path& path) {
  return refuse(cause, std::string(what) + ": " + error.message() + "：" + path.string());
}

// One checked piece of a new file; old_index is meaningful only for a range piece and is 0 for a
// literal.
struct PlanPiece {
  bool literal;
  std::uint32_t old_index;
  std::uint64_t offset;  // in the old file, or in the patch file for a literal
  std::uint64_t length;
};

// A new file as planned; read_pieces guarantees that the piece lengths add up to exactly `size`.
struct PlanFile {
  std::string path;
  std::uint32_t mode;
  std::uint64_t size;
  std::vector<PlanPiece> pieces;
};

// An old file the patch reads; prove_old_files compares its size and digest before anything is
// written.
struct PlanOld {
  std::string path;
  std::uint64_t size;
  base::Sha256Digest digest;
};

struct PlanFolder {
  std::string path;
  std::uint32_t mode;
};

// The whole patch as read and checked; root_mode keeps its default only until read_plan sets it.
struct Plan {
  std::uint32_t root_mode = 0755;
  std::vector<PlanOld> old_files;
  std::vector<PlanFolder> folders;
  std::vector<PlanFile> files;
};

// Sequential reads of the patch file that tell a short file (a bad patch) from a failed read.
class PatchReader {
 public:
  // `path_` is held by reference and is used only for messages, so the path passed in must outlive
  // the reader.
  PatchReader(int fd, std::uint64_t size, const std::filesystem::path& path) : fd_(fd), size_(size), path_(path) {}

  std::uint64_t position() const { return position_; }
  bool at_end() const { return position_ == size_; }

  std::expected<void, ApplyError> bytes(char* into, std::size_t count) {
    // Comparing with the bytes remaining, rather than adding `count` to the position, cannot
    // overflow; position_ never passes size_, so the subtraction cannot wrap.
    if (count > size_ - position_) return refuse(ApplyFailure::kBadFormat, "the patch ends early");
    auto read = platform::read_all_at(fd_, std::span(into, count), static_cast<off_t>(position_));
    if (!read) return refuse_at(ApplyFailure::kUnreadablePatch, "cannot read the patch", read.error(), path_);
    // A short read means the file is shorter than its recorded size, which is reported as a bad
    // patch rather than a read error.
    if (*read != count) return refuse(ApplyFailure::kBadFormat, "the patch ends early");
    position_ += count;
    return {};
  }
  // Literal bytes are skipped here, not read; Writer copies them later from the patch at the
  // recorded offset.
  std::expected<void, ApplyError> skip(std::uint64_t count) {
    if (count > size_ - position_) return refuse(ApplyFailure::kBadFormat, "the patch ends early");
    position_ += count;
    return {};
  }
  // Assembles a little-endian integer byte by byte, e.g. the bytes 01 02 00 00 read as a u32 give
  // 0x0201 = 513.
  template <typename T>
  std::expected<T, ApplyError> number() {
    unsigned char raw[sizeof(T)];
    if (auto read = bytes(reinterpret_cast<char*>(raw), sizeof raw); !read) return std::unexpected(read.error());
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(raw[i]) << (8 * i);
    return value;
  }
  // A text that must be a safe path.
  std::expected<std::string, ApplyError> path() {
    auto length = number<std::uint32_t>();
    if (!length) return std::unexpected(length.error());
    // The length is checked before the string is allocated, so a corrupt length cannot cause a
    // huge allocation.
    if (*length > kMaxPathLength) return refuse(ApplyFailure::kBadFormat, "a path in the patch is too long");
    std::string text(*length, '\0');
    if (auto read = bytes(text.data(), text.size()); !read) return std::unexpected(read.error());
    // An unsafe path gets its own cause, kUnsafePath, not kBadFormat.
    if (!is_safe_patch_path(text)) return refuse(ApplyFailure::kUnsafePath, "unsafe path in the patch: " + text);
    return text;
  }

 private:
  int fd_;
  std::uint64_t size_;
  const std::filesystem::path& path_;
  std::uint64_t position_ = 0;
};

// Declares `var` from an expected-returning read and returns its error at once; after it, `*var`
// is the value.
#define PATCH_READ(var, expr)              \
  auto var = (expr);                       \
  if (!var) return std::unexpected(std::move(var).error())

// Reads one file's pieces. A literal records its place in the patch and is skipped; a range is
// checked against its listed old file. The running total must never exceed the file's size and
// must equal it at the end: for size 10, a literal of 4 and a range of 6 pass, while one more byte
// is refused.
std::expected<void, ApplyError> read_pieces(PatchReader& in, const Plan& plan, PlanFile& file) {
  PATCH_READ(count, in.number<std::uint32_t>());
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < *count; ++i) {
    PATCH_READ(kind, in.number<std::uint8_t>());
    PlanPiece piece{};
    if (*kind == kLiteralPiece) {
      PATCH_READ(length, in.number<std::uint64_t>());
      piece = {true, 0, in.position(), *length};
      if (auto skipped = in.skip(*length); !skipped) return skipped;
    } else if (*kind == kRangePiece) {
      PATCH_READ(index, in.number<std::uint32_t>());
      PATCH_READ(offset, in.number<std::uint64_t>());
      PATCH_READ(length, in.number<std::uint64_t>());
      if (*index >= plan.old_files.size()) return refuse(ApplyFailure::kBadFormat, "a piece names no listed old file");
      const std::uint64_t old_size = plan.old_files[*index].size;
      // Offset is checked first so that `old_size - offset` cannot wrap, e.g. old size 100, offset
      // 90, length 20: 20 > 10, so the piece is refused.
      if (*offset > old_size || *length > old_size - *offset) {
        return refuse(ApplyFailure::kBadFormat, "a piece reaches past the end of its old file");
      }
      piece = {false, *index, *offset, *length};
    } else {
      return refuse(ApplyFailure::kBadFormat, "unknown piece kind");
    }
    // Because total never exceeds file.size, this subtraction cannot wrap either.
    if (piece.length > file.size - total) return refuse(ApplyFailure::kBadFormat, "pieces longer than their file");
    total += piece.length;
    file.pieces.push_back(piece);
  }
  if (total != file.size) return refuse(ApplyFailure::kBadFormat, "pieces shorter than their file: " + file.path);
  return {};
}

// A new entry must not repeat a path, and no folder of the new version may be one of its files.
std::expected<void, ApplyError> check_layout(const Plan& plan) {
  // The sets hold views into the plan's strings, which outlive them. Every prefix of a path that
  // ends before a slash is looked up among the files: a file "a" with a folder "a/b" is refused,
  // and a folder "a" with a file "a" is a repeated path.
  std::set<std::string_view> files;
  std::set<std::string_view> all;
  for (const auto& file : plan.files) files.insert(file.path);
  auto check = [&](std::string_view path) -> std::expected<void, ApplyError> {
    if (!all.insert(path).second) return refuse(ApplyFailure::kBadFormat, "repeated path: " + std::string(path));
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      if (files.contains(path.substr(0, slash))) {
        return refuse(ApplyFailure::kBadFormat, "a file stands where a folder must be: " + std::string(path));
      }
    }
    return {};
  };
  for (const auto& folder : plan.folders) {
    if (auto checked = check(folder.path); !checked) return checked;
  }
  for (const auto& file : plan.files) {
    if (auto checked = check(file.path); !checked) return checked;
  }
  // Old paths are checked on their own, since an old file and a new file may share a path.
  std::set<std::string_view> old;
  for (const auto& file : plan.old_files) {
    if (!old.insert(file.path).second) return refuse(ApplyFailure::kBadFormat, "repeated old path: " + file.path);
  }
  return {};
}

// Reads the sections in the order of the layout, so each range piece can be checked against the
// old files read before it; the layout is checked only after the whole patch has been read.
std::expected<Plan, ApplyError> read_plan(platform::RegularFile& patch, const std::filesystem::path& path) {
  PatchReader in(patch.descriptor(), patch.size(), path);
  Plan plan;
  char magic[kPatchMagic.size()];
  // A patch too short for the magic is reported as "not a folder patch"; only a failed read keeps
  // kUnreadablePatch.
  if (auto read = in.bytes(magic, sizeof magic); !read || std::string_view(magic, sizeof magic) != kPatchMagic) {
    if (!read && read.error().cause == ApplyFailure::kUnreadablePatch) return std::unexpected(read.error());
    return refuse(ApplyFailure::kBadFormat, "not a folder patch");
  }
  PATCH_READ(version, in.number<std::uint32_t>());
  if (*version != kPatchFormatVersion) return refuse(ApplyFailure::kBadFormat, "unsupported patch version");
  PATCH_READ(root_mode, in.number<std::uint32_t>());
  // Only the bits in kModeMask are kept from every recorded mode.
  plan.root_mode = *root_mode & kModeMask;

  PATCH_READ(old_count, in.number<std::uint32_t>());
  for (std::uint32_t i = 0; i < *old_count; ++i) {
    PATCH_READ(path, in.path());
    PATCH_READ(old_size, in.number<std::uint64_t>());
    PlanOld old{std::move(*path), *old_size, {}};
    if (auto read = in.bytes(reinterpret_cast<char*>(old.digest.data()), old.digest.size()); !read) {
      return std::unexpected(read.error());
    }
    plan.old_files.push_back(std::move(old));
  }
  PATCH_READ(folder_count, in.number<std::uint32_t>());
  for (std::uint32_t i = 0; i < *folder_count; ++i) {
    PATCH_READ(path, in.path());
    PATCH_READ(mode, in.number<std::uint32_t>());
    plan.folders.push_back({std::move(*path), *mode & kModeMask});
  }
  PATCH_READ(file_count, in.number<std::uint32_t>());
  for (std::uint32_t i = 0; i < *file_count; ++i) {
    PATCH_READ(path, in.path());
    PATCH_READ(mode, in.number<std::uint32_t>());
    PATCH_READ(file_size, in.number<std::uint64_t>());
    PlanFile file{std::move(*path), *mode & kModeMask, *file_size, {}};
    if (auto pieces = read_pieces(in, plan, file); !pieces) return std::unexpected(pieces.error());
    plan.files.push_back(std::move(file));
  }
  // Nothing may follow the last file.
  if (!in.at_end()) return refuse(ApplyFailure::kBadFormat, "trailing bytes after the last file");
  if (auto layout = check_layout(plan); !layout) return std::unexpected(layout.error());
  return plan;
}

// Splits at each "/", e.g. "a/b/c" into {"a", "b", "c"} and "a" into {"a"}; the result always has
// at least one element.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.emplace_back(path.substr(start));
  return parts;
}

// The folder at `parts` below the open folder `root`, walked one name at a time and never through a link.
std::expected<platform::FileDescriptor, std::error_code> open_below(int root, std::span<const std::string> parts,
                                                                    bool create) {
  platform::FileDescriptor folder;
  int at = root;
  for (const auto& name : parts) {
    auto next = platform::open_folder_at(at, name, create, 0700);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
    at = folder.get();
  }
  if (!folder) {
    auto again = platform::open_file_at(root, ".", O_RDONLY | O_DIRECTORY);
    if (!again) return std::unexpected(again.error());
    folder = std::move(*again);
  }
  return folder;
}

// The regular file at `path` below `root`, opened for reading without following any link: anything else
// there (a FIFO, a socket, a device, a folder) is refused at once, never waited on or read.
std::expected<platform::FileDescriptor, std::error_code> open_old_file(int root, const std::string& path) {
  // All parts but the last are the parent folders; the last is the file name.
  const auto parts = split_path(path);
  auto folder = open_below(root, std::span(parts).first(parts.size() - 1), false);
  if (!folder) return std::unexpected(folder.error());
  return platform::open_regular_at(folder->get(), parts.back(), O_RDONLY, platform::Links::refuse);
}

// Where the old files and the patch are, for the messages.
struct Sources {
  const std::filesystem::path& old_dir;
  const std::filesystem::path& patch_file;
};

// Stops at the first old file that cannot be opened or differs. Size is compared before hashing,
// so a file of the wrong size is never read.
std::expected<void, ApplyError> prove_old_files(int old_root, const Plan& plan, const Sources& sources) {
  for (const auto& old : plan.old_files) {
    const auto at = sources.old_dir / old.path;
    auto file = open_old_file(old_root, old.path);
    if (!file) return refuse_at(ApplyFailure::kOldFileMismatch, "cannot open an old file", file.error(), at);
    auto info = platform::file_status(file->get());
    if (!info) return refuse_at(ApplyFailure::kOldFileMismatch, "cannot read an old file", info.error(), at);
    if (static_cast<std::uint64_t>(info->st_size) != old.size) {
      return refuse(ApplyFailure::kOldFileMismatch, "old file size differs: " + old.path);
    }
    base::Sha256 hasher;
    if (auto read = platform::sha256_file(file->get(), hasher); !read) {
      return refuse_at(ApplyFailure::kOldFileMismatch, "cannot read an old file", read.error(), at);
    }
    if (hasher.finish() != old.digest) return refuse(ApplyFailure::kOldFileMismatch, "old file SHA-256 differs: " + old.path);
  }
  return {};
}

// Writes the new version into the open, empty output folder.
class Writer {
 public:
  // The copy buffer is allocated once and reused for every piece.
  Writer(int patch, int old_root, int out, const Plan& plan, const Sources& sources)
      : patch_(patch), old_root_(old_root), out_(out), plan_(plan), sources_(sources), buffer_(kCopyBlock) {}

  // Folders are made first so that empty ones exist too, then the files; modes are set last,
  // because a restrictive folder mode set earlier could stop files from being written inside it.
  std::expected<void, ApplyError> run() {
    for (const auto& folder : plan_.folders) {
      const auto parts = split_path(folder.path);
      if (auto made = open_below(out_, parts, true); !made) return write_failure(folder.path, made.error());
    }
    for (const auto& file : plan_.files) {
      if (auto written = write_file(file); !written) return written;
    }
    return set_folder_modes();
  }

 private:
  static std::unexpected<ApplyError> write_failure(const std::string& path, std::error_code code) {
    return refuse(ApplyFailure::kWriteFailed, "cannot write " + path + ": " + code.message());
  }

  // Parent folders that are not listed are created as needed. O_EXCL with O_NOFOLLOW fails on
  // anything already at that name, including a link. The file starts at 0600 and gets its recorded
  // mode only once its content is written; the result of close is checked as well.
  std::expected<void, ApplyError> write_file(const PlanFile& file) {
    const auto parts = split_path(file.path);
    auto folder = open_below(out_, std::span(parts).first(parts.size() - 1), true);
    if (!folder) return write_failure(file.path, folder.error());
    auto out = platform::open_file_at(folder->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                      0600);
    if (!out) return write_failure(file.path, out.error());
    for (const auto& piece : file.pieces) {
      if (auto copied = copy_piece(out->get(), piece, file.path); !copied) return copied;
    }
    if (auto mode = platform::set_file_mode(out->get(), file.mode); !mode) return write_failure(file.path, mode.error());
    if (auto closed = out->close(); !closed) return write_failure(file.path, closed.error());
    return {};
  }

  // A literal is read from the patch and a range from its old file, both at absolute offsets. A
  // short read of an old file after it was proven means it changed, which is reported as
  // kOldFileMismatch.
  std::expected<void, ApplyError> copy_piece(int out, const PlanPiece& piece, const std::string& path) {
    int source = patch_;
    if (!piece.literal) {
      auto old = old_file(piece.old_index);
      if (!old) return std::unexpected(old.error());
      source = *old;
    }
    std::uint64_t done = 0;
    while (done < piece.length) {
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), piece.length - done));
      auto read = platform::read_all_at(source, std::span(buffer_.data(), chunk), static_cast<off_t>(piece.offset + done));
      if (!read || *read != chunk) {
        if (piece.literal && !read) {
          return refuse_at(ApplyFailure::kUnreadablePatch, "cannot read the patch", read.error(), sources_.patch_file);
        }
        if (piece.literal) {
          return refuse(ApplyFailure::kUnreadablePatch, "cannot read the patch：" + sources_.patch_file.string());
        }
        return refuse(ApplyFailure::kOldFileMismatch, "old file changed while in use: " + plan_.old_files[piece.old_index].path);
      }
      if (auto written = platform::write_all(out, std::string_view(buffer_.data(), chunk)); !written) {
        return write_failure(path, written.error());
      }
      done += chunk;
    }
    return {};
  }

  // The old file, kept open while consecutive pieces read it.
  std::expected<int, ApplyError> old_file(std::uint32_t index) {
    // The file is opened again only when this piece names a different old file than the piece
    // before.
    if (open_index_ == index) return open_old_.get();
    const auto& old = plan_.old_files[index];
    auto file = open_old_file(old_root_, old.path);
    if (!file) {
      return refuse_at(ApplyFailure::kOldFileMismatch, "cannot open an old file", file.error(),
                       sources_.old_dir / old.path);
    }
    open_old_ = std::move(*file);
    open_index_ = index;
    return open_old_.get();
  }

  // Deepest first, so that a folder without write or search rights is closed only after its contents.
  std::expected<void, ApplyError> set_folder_modes() {
    std::vector<const PlanFolder*> folders;
    for (const auto& folder : plan_.folders) folders.push_back(&folder);
    std::ranges::stable_sort(folders, std::greater{}, [](const PlanFolder* f) { return std::ranges::count(f->path, '/'); });
    for (const PlanFolder* folder : folders) {
      auto open = open_below(out_, split_path(folder->path), false);
      if (!open) return write_failure(folder->path, open.error());
      if (auto mode = platform::set_file_mode(open->get(), folder->mode); !mode) return write_failure(folder->path, mode.error());
    }
    if (auto mode = platform::set_file_mode(out_, plan_.root_mode); !mode) return write_failure(".", mode.error());
    return {};
  }

  int patch_;
  int old_root_;
  int out_;
  const Plan& plan_;
  const Sources& sources_;
  std::vector<char> buffer_;
  platform::FileDescriptor open_old_;
  std::optional<std::uint32_t> open_index_;
};

}  // namespace

// Steps run in this order: open the old folder, check that the output path is free, read and check
// the whole plan, prove the old files, and only then create the output folder and write into it.
std::expected<void, ApplyError> apply_folder_patch(const std::filesystem::path& old_dir,
                                                   const std::filesystem::path& patch_file,
                                                   const std::filesystem::path& out_dir) {
  auto old_root = platform::open_file(old_dir, O_RDONLY | O_DIRECTORY);
  if (!old_root) return refuse(ApplyFailure::kMissingOldFolder, "old folder: " + old_root.error().message());
  struct stat existing {};
  // lstat counts a link at the output path as existing, even when it dangles.
  if (::lstat(out_dir.c_str(), &existing) == 0) return refuse(ApplyFailure::kOutputExists, "the output folder exists");

  auto patch = platform::RegularFile::open(patch_file);
  if (!patch) return refuse_at(ApplyFailure::kUnreadablePatch, "cannot open the patch", patch.error(), patch_file);
  const Sources sources{old_dir, patch_file};
  auto plan = read_plan(*patch, patch_file);
  if (!plan) return std::unexpected(plan.error());
  if (auto proven = prove_old_files(old_root->get(), *plan, sources); !proven) return proven;

  if (auto made = platform::make_folder(out_dir, 0700); !made) {
    // If the path appeared after the lstat check, or its parent is missing, the failure maps to
    // kOutputExists; any other error maps to kWriteFailed.
    if (made.error() == std::errc::file_exists || made.error() == std::errc::no_such_file_or_directory) {
      return refuse(ApplyFailure::kOutputExists, "cannot create the output folder: " + made.error().message());
    }
    return refuse(ApplyFailure::kWriteFailed, "cannot create the output folder: " + made.error().message());
  }
  // The output folder is opened without following a link, so that writes go into the folder just
  // made.
  auto out = platform::open_file(out_dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  std::expected<void, ApplyError> written =
      out ? Writer(patch->descriptor(), old_root->get(), out->get(), *plan, sources).run()
          : refuse(ApplyFailure::kWriteFailed, "cannot open the output folder: " + out.error().message());
  if (!written) {
    // Nothing half-built stays behind; the caller sees only the error.
    (void)platform::remove_tree(out_dir);
  }
  return written;
}

}  // namespace tools::hpatch
