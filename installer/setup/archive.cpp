/*
 * Writes and reads the setup archive's flat binary layout. write_archive checks every path with
 * check_paths and then appends fields with put. read_archive walks the same fields with Reader,
 * which consumes a string_view front to back and hands out views into the input. Afterwards it
 * requires that no bytes remain and runs check_paths on the result. Both directions share
 * is_archive_path, so a path the writer refuses is also refused when planted in raw bytes.
 */
#include "installer/setup/archive.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <set>

namespace installer {
namespace {

// Its eight bytes put the entry count at offset 8.
constexpr std::string_view kMagic = "QTSETUP1";

template <class T>
void put(std::string& out, T value) {
  // Byte i holds bits 8i to 8i+7, so a u16 0x0102 appends 0x02 then 0x01, little-endian on any
  // host.
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
}

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  template <class T>
  bool get(T& value) {
    // Short input fails without consuming anything and leaves `value` unchanged.
    if (data_.size() < sizeof(T)) return false;
    std::uint64_t v = 0;
    // Going through unsigned char keeps bytes above 0x7F from sign-extending into the high bits.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[i])) << (8 * i);
    value = static_cast<T>(v);
    data_.remove_prefix(sizeof(T));
    return true;
  }
  // `out` points into the reader's input, so that input must outlive it.
  bool take(std::uint64_t size, std::string_view& out) {
    if (data_.size() < size) return false;
    out = data_.substr(0, size);
    data_.remove_prefix(size);
    return true;
  }
  bool done() const { return data_.empty(); }

 private:
  std::string_view data_;
};

// Every folder an entry lies in, and the entries themselves, must not collide: "a" and "a/b" cannot both
// be files.
std::expected<void, std::string> check_paths(std::span<const ArchiveEntry> entries) {
  // Both sets hold views of the entries' path strings, which live through the whole call.
  std::set<std::string_view> files;
  std::set<std::string_view> folders;
  for (const auto& entry : entries) {
    if (!is_archive_path(entry.path)) return std::unexpected(fmt::format("bad path in archive: \"{}\"", entry.path));
    if (!files.insert(entry.path).second) return std::unexpected(fmt::format("{} occurs twice", entry.path));
    const std::string_view path = entry.path;
    // Each prefix ending before a slash is a folder: "a/b/c" adds "a" and "a/b".
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      folders.insert(path.substr(0, slash));
    }
  }
  // Folders are compared only after all entries are in, so the clash is found whichever of "a" and
  // "a/b" comes first.
  for (auto folder : folders) {
    if (files.contains(folder)) return std::unexpected(fmt::format("{} is a file and a folder", folder));
  }
  return {};
}

}  // namespace

bool is_archive_path(std::string_view path) {
  // The 0xFFFF cap matches the u16 length field that write_archive stores.
  if (path.empty() || path.size() > 0xFFFF || path.starts_with('/') || path.ends_with('/')) return false;
  for (const unsigned char c : path) {
    if (c < 0x20 || c == 0x7F || c == '\\') return false;
  }
  std::size_t start = 0;
  // The <= bound lets the final component be examined, after which start is size + 1; in "a//b"
  // the second part is empty, so the path is refused.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::expected<std::string, std::string> write_archive(std::span<const ArchiveEntry> entries) {
  if (auto checked = check_paths(entries); !checked) return std::unexpected(checked.error());
  std::string out(kMagic);
  put<std::uint32_t>(out, static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    put<std::uint16_t>(out, static_cast<std::uint16_t>(entry.path.size()));
    out += entry.path;
    put<std::uint8_t>(out, entry.program ? 1 : 0);
    put<std::uint64_t>(out, entry.bytes.size());
    out += entry.bytes;
  }
  return out;
}

std::expected<std::vector<ArchiveEntry>, std::string> read_archive(std::string_view data) {
  Reader reader(data);
  std::string_view magic;
  std::uint32_t count = 0;
  // The magic is compared before the count is read, so any other eight leading bytes count as not
  // an archive.
  if (!reader.take(kMagic.size(), magic) || magic != kMagic || !reader.get(count)) {
    return std::unexpected("not a setup archive");
  }
  std::vector<ArchiveEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t path_size = 0;
    std::uint8_t kind = 0;
    std::uint64_t size = 0;
    std::string_view path;
    ArchiveEntry entry;
    // A kind above 1 is refused instead of being read as a program.
    if (!reader.get(path_size) || !reader.take(path_size, path) || !reader.get(kind) || kind > 1 ||
        !reader.get(size) || !reader.take(size, entry.bytes)) {
      return std::unexpected(fmt::format("archive entry {} is damaged", i));
    }
    entry.path = std::string(path);
    entry.program = kind == 1;
    entries.push_back(std::move(entry));
  }
  // Trailing bytes fail the read, so the count must account for the whole input.
  if (!reader.done()) return std::unexpected("archive has bytes after its last entry");
  // Paths from raw bytes pass the same checks as written ones, catching "/a", duplicates and
  // file-folder clashes.
  if (auto checked = check_paths(entries); !checked) return std::unexpected(checked.error());
  return entries;
}

}  // namespace installer
