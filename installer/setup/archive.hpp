// The archive the launcher's setup program carries: the files of the launcher's program folder, each with
// its relative path and whether it is a program. The layout is "QTSETUP1", the entry count (u32), and per
// entry its path length (u16), path (UTF-8, "/"-separated), kind (u8: 1 program, 0 data), size (u64) and
// bytes; integers little-endian.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace installer {

struct ArchiveEntry {
  std::string path;  // relative, "/"-separated
  bool program = false;
  std::string_view bytes;
};

// True for a relative path of non-empty components, none "." or "..", without NUL, "\" or control bytes.
bool is_archive_path(std::string_view path);

// The archive of `entries`. Fails on a path that is_archive_path() refuses or that occurs twice.
std::expected<std::string, std::string> write_archive(std::span<const ArchiveEntry> entries);

// The entries of `data`, whose bytes point into `data`. Fails on any breach of the layout: a short or
// overlong archive, a bad path, a path twice, or an entry that is also the folder of another.
std::expected<std::vector<ArchiveEntry>, std::string> read_archive(std::string_view data);

}  // namespace installer
