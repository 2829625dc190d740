/*
 * Keeps a Windows-style registry in folders and files. Each hive has a root with one folder per
 * view, and each key is a folder named by the lowercase, percent-encoded key name. That folder
 * holds `.name` with the original spelling, `.values` with a JSON list of name, type and hex data,
 * and optionally a `.denied` mark. Files are replaced through a temporary sibling and a rename.
 * New keys appear through a staged folder renamed without replacement, and deleted keys are first
 * renamed aside. Value edits hold an exclusive `flock` on the key's folder around their read and
 * write. Helpers build and decode UTF-16LE and little-endian value data.
 */
#include "platform/registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"
#include "platform/regular_file.hpp"

namespace platform {
namespace {

// The file names start with '.', which key-name encoding never produces, so they cannot clash with
// a subkey folder.
constexpr const char* kValuesFile = ".values";
constexpr const char* kNameFile = ".name";
constexpr const char* kDeniedFile = ".denied";
// Bound on a key name before encoding; encoding can triple it, so the encoded size is checked
// against NAME_MAX separately.
constexpr std::size_t kMaxKeyNameBytes = 255;

struct HiveModes {
  mode_t folder;
  mode_t file;
};

std::error_code errno_code(int error) { return {error, std::generic_category()}; }
std::unexpected<std::error_code> fail_errno(int error) { return std::unexpected(errno_code(error)); }
// Reads `errno` when called, so it must come right after the failing call, before anything else
// can change it.
std::unexpected<std::error_code> fail_last() { return fail_errno(errno); }

// Standard UTF-8 encoding for code points up to 0x10FFFF; for example U+00E9 becomes the bytes c3
// a9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Code points above 0xFFFF become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, which gives
// 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00, written low byte first.
void append_utf16le(std::vector<std::byte>& out, char32_t cp) {
  const auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::byte>(u & 0xff));
    out.push_back(static_cast<std::byte>((u >> 8) & 0xff));
  };
  if (cp < 0x10000) {
    unit(cp);
  } else {
    cp -= 0x10000;
    unit(0xd800 + (cp >> 10));
    unit(0xdc00 + (cp & 0x3ff));
  }
}

// Invalid UTF-8 sequences become U+FFFD. The text ends with one NUL unit, as registry string data
// carries.
void append_utf16le_text(std::vector<std::byte>& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = base::decode_utf8(text, i);
    append_utf16le(out, sequence.valid ? sequence.code_point : U'\uFFFD');
    i += sequence.length;
  }
  append_utf16le(out, 0);
}

// Folds only ASCII letters; other bytes, including any byte of a multi-byte sequence, compare
// exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive, and lengths must match, since `ranges::equal` compares sizes too.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// An empty name passes, and so do names with backslashes; only NUL bytes and invalid UTF-8 are
// refused.
bool valid_value_name(std::string_view name) { return name.find('\0') == std::string_view::npos && base::is_valid_utf8(name); }

int open_folder_at(int at, const char* name) {
  // O_NOFOLLOW makes a symbolic link at a key's name fail to open instead of leading elsewhere.
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Who may read a hive: every user the machine hive, as the Windows machine hive is (the setup program writes
// the launcher's own registration there as root, and every user's launcher reads it); the user's hive its
// user alone. Set on every folder and file the registry makes, whatever the umask of the writer.
HiveModes modes_of(RegistryHive hive) {
  return hive == RegistryHive::local_machine ? HiveModes{0755, 0644} : HiveModes{0700, 0600};
}

// Writes `content` to a temporary sibling of mode `mode`, flushes it, renames it over `name` and flushes the
// folder, so a reader or a crash sees the old file or the new one, never a part.
std::expected<void, std::error_code> replace_file_at(int dir, const char* name, std::string_view content, mode_t mode) {
  // The pid and a per-process counter keep temporary names apart between threads and processes.
  // O_EXCL refuses to reuse one that exists.
  static std::atomic<unsigned> serial{0};
  const std::string temporary =
      std::string(".tmp-") + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  auto fd = open_regular_at(dir, temporary, O_WRONLY | O_CREAT | O_EXCL, Links::refuse, mode);
  if (!fd) return std::unexpected(fd.error());
  // Removes the temporary file on every failure after it was created, so no partial sibling is
  // left behind.
  const auto abandon = [&](std::error_code error) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return std::unexpected(error);
  };
  // The mode is set explicitly because the mode given at creation is reduced by the writer's
  // umask.
  if (auto set = set_file_mode(fd->get(), mode); !set) return abandon(set.error());
  if (auto written = write_all(fd->get(), content); !written) return abandon(written.error());
  if (auto flushed = flush_file(fd->get()); !flushed) return abandon(flushed.error());
  // The rename replaces `name` in one step; a reader holds either the old file or the new one.
  if (::renameat(dir, temporary.c_str(), dir, name) != 0) return abandon(errno_code(errno));
  ::fsync(dir);
  return {};
}

// Whether the key whose folder is `dir` is marked denied: anything at the mark's name marks it; only nothing
// there leaves it unmarked, and a mark that cannot be looked for is an error.
std::expected<bool, std::error_code> marked_denied(int dir) {
  struct stat info;
  // AT_SYMLINK_NOFOLLOW counts even a dangling link as a mark.
  if (::fstatat(dir, kDeniedFile, &info, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT) return false;
  return fail_last();
}

// Creates every missing folder of `path` with `mode`; one already there is left as it is.
std::expected<void, std::error_code> make_missing_folders(const std::filesystem::path& path, mode_t mode) {
  // For `/a/b` this creates `/`, `/a` and `/a/b` in turn. An existing folder yields file_exists,
  // which is skipped.
  std::filesystem::path made;
  for (const auto& part : path) {
    made /= part;
    auto created = make_folder(made, mode);
    if (!created && created.error() != std::errc::file_exists) return created;
  }
  return {};
}

// An empty path is the view's root, with no names. `a\b` gives the encoded names of `a` and `b`,
// while an empty part, as in `a\\b` or a trailing backslash, fails with EINVAL.
std::expected<std::vector<std::string>, std::error_code> split_key_path(std::string_view path) {
  std::vector<std::string> encoded;
  if (path.empty()) return encoded;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('\\', start);
    auto name = encode_registry_key_name(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (!name) return std::unexpected(name.error());
    encoded.push_back(std::move(*name));
    if (end == std::string_view::npos) return encoded;
    start = end + 1;
  }
}

// Part after the last backslash, or the whole path when it has none.
std::string_view last_name(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Opens the folder of the key at `names` below `root`, creating missing ones (and `root`) with the hive's
// `modes` when `create` is set. Only nothing at a key's name is a key that is not there (ENOENT): a file or a
// link there, or a folder that cannot be opened, is its own error.
std::expected<FileDescriptor, std::error_code> open_key_folder(const std::filesystem::path& root,
                                                               const std::vector<std::string>& names,
                                                               std::string_view path, bool create, HiveModes modes) {
  // The root itself is opened following links; every key below it is opened with O_NOFOLLOW.
  FileDescriptor current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0 && errno == ENOENT && create) {
    if (auto made = make_missing_folders(root, modes.folder); !made) return std::unexpected(made.error());
    current.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (current.get() < 0) return fail_last();
  // `rest` walks the original path in step with `names`, which were split from it, to give each
  // key's own spelling for its `.name` file.
  std::string_view rest = path;
  for (const auto& name : names) {
    const std::size_t slash = rest.find('\\');
    const std::string_view original = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    int next = open_folder_at(current.get(), name.c_str());
    if (next < 0 && errno == ENOENT && create) {
      // The name is written before the folder appears under its final name, so no reader sees a key
      // without it; a racing creator that wins leaves its own folder and this one is dropped.
      static std::atomic<unsigned> serial{0};
      // The staging name starts with '.', so `subkeys` skips it while it is half made.
      const std::string staging = ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
      // EEXIST is tolerated, so a staging folder of that name left behind earlier is reused.
      if (::mkdirat(current.get(), staging.c_str(), modes.folder) != 0 && errno != EEXIST) return fail_last();
      FileDescriptor staged(open_folder_at(current.get(), staging.c_str()));
      if (staged.get() < 0) return fail_last();
      const auto drop_staged = [&] {
        ::unlinkat(staged.get(), kNameFile, 0);
        ::unlinkat(current.get(), staging.c_str(), AT_REMOVEDIR);
      };
      if (auto set = set_file_mode(staged.get(), modes.folder); !set) {
        drop_staged();
        return std::unexpected(set.error());
      }
      if (auto written = replace_file_at(staged.get(), kNameFile, original, modes.file); !written) {
        drop_staged();
        return std::unexpected(written.error());
      }
      // RENAME_NOREPLACE fails with EEXIST if another creator placed the key first. This staging
      // folder is then dropped and the winner's folder is opened below.
      if (::renameat2(current.get(), staging.c_str(), current.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        drop_staged();
        if (error != EEXIST) return fail_errno(error);
      } else {
        ::fsync(current.get());
      }
      // Opened by its final name in both cases, so the caller gets whichever folder won.
      next = open_folder_at(current.get(), name.c_str());
    }
    if (next < 0) return fail_last();
    current = FileDescriptor(next);
  }
  // With no names this is the view's root folder.
  return current;
}

std::string hex_of(std::span<const std::byte> data) {
  return base::to_hex(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// "0aff" gives the bytes 0a and ff. Odd lengths and any digit outside 0-9 and a-f, uppercase
// included, give nullopt.
std::optional<std::vector<std::byte>> bytes_of_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::byte> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<std::byte>(high * 16 + low));
  }
  return out;
}

// `ordered_json` keeps the fields in the order name, type, data. `dump(1)` indents by one space,
// and the file ends with a newline.
std::string serialise_values(const std::vector<RegistryValue>& values) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& value : values)
    list.push_back({{"name", value.name}, {"type", value.type}, {"data", hex_of(value.data)}});
  return nlohmann::ordered_json{{"values", std::move(list)}}.dump(1) + "\n";
}

// A missing field, a field of the wrong JSON type or bad hex yields nullopt; `read_values` reports
// that as EIO.
std::optional<std::vector<RegistryValue>> parse_values(std::string_view text) {
  try {
    const auto json = nlohmann::json::parse(text);
    std::vector<RegistryValue> values;
    for (const auto& item : json.at("values")) {
      auto data = bytes_of_hex(item.at("data").get<std::string>());
      if (!data) return std::nullopt;
      values.push_back({item.at("name").get<std::string>(), item.at("type").get<std::uint32_t>(), std::move(*data)});
    }
    return values;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

// An absolute path in the variable holds both hives, as `user` and `machine`. An unset, empty or
// relative value falls back to the data home and the system folder.
std::expected<RegistryRoots, base::Error> default_registry_roots() {
  if (const char* root = std::getenv(std::string(kRegistryRootVariable).c_str()); root && root[0] == '/')
    return RegistryRoots{std::filesystem::path(root) / "user", std::filesystem::path(root) / "machine"};
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  return RegistryRoots{*data / "registry-hive", "/var/lib/registry-hive"};
}

// Lowercases ASCII letters and keeps letters, digits, '_' and '-'; every other byte becomes %XX.
// For example "My Key" becomes "my%20key". '%' itself becomes %25, so distinct names never share a
// folder, while names differing only in case do.
std::expected<std::string, std::error_code> encode_registry_key_name(std::string_view name) {
  if (name.empty() || name.find('\\') != std::string_view::npos || !valid_value_name(name)) return fail_errno(EINVAL);
  if (name.size() > kMaxKeyNameBytes) return fail_errno(ENAMETOOLONG);
  std::string encoded;
  for (char c : name) {
    c = ascii_lower(c);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      encoded += c;
    } else {
      constexpr char kDigits[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kDigits[byte >> 4];
      encoded += kDigits[byte & 0xf];
    }
  }
  // Each byte may take three characters, so a name within 255 bytes can still encode past
  // NAME_MAX.
  if (encoded.size() > NAME_MAX) return fail_errno(ENAMETOOLONG);
  return encoded;
}

// A key without a values file has no values. The read is bounded by kMaxRegistryValuesBytes and
// refuses a link.
std::expected<std::vector<RegistryValue>, std::error_code> RegistryKey::read_values() const {
  auto text = read_regular_file_at(fd_.get(), kValuesFile, kMaxRegistryValuesBytes, Links::refuse);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<RegistryValue>{};
    return std::unexpected(text.error());
  }
  auto values = parse_values(*text);
  if (!values) return fail_errno(EIO);
  return std::move(*values);
}

std::expected<void, std::error_code> RegistryKey::write_values(const std::vector<RegistryValue>& values) {
  const std::string text = serialise_values(values);
  // What would be written past the bound could never be read again.
  if (text.size() > kMaxRegistryValuesBytes) return fail_errno(EFBIG);
  return replace_file_at(fd_.get(), kValuesFile, text, file_mode_);
}

// Case-insensitive like Windows value names; the first match wins, and none gives ENOENT.
std::expected<RegistryValue, std::error_code> RegistryKey::value(std::string_view name) const {
  auto values = read_values();
  if (!values) return std::unexpected(values.error());
  for (auto& value : *values)
    if (same_name(value.name, name)) return std::move(value);
  return fail_errno(ENOENT);
}

std::expected<std::vector<RegistryValue>, std::error_code> RegistryKey::values() const { return read_values(); }

std::expected<std::vector<std::string>, std::error_code> RegistryKey::subkeys() const {
  // Reopening "." gives the listing its own descriptor, so `closedir` does not close `fd_`.
  FileDescriptor listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return fail_last();
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return fail_last();
  // From here the DIR owns the descriptor and `closedir` closes it.
  listing.release();
  const auto close_dir = [](DIR* d) { ::closedir(d); };
  std::unique_ptr<DIR, decltype(close_dir)> closing(dir, close_dir);
  std::vector<std::pair<std::string, std::string>> found;  // folder name, key name
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) return fail_last();
      break;
    }
    // Skips `.name`, `.values`, `.denied` and staged or deleted folders, whose names all start
    // with '.'.
    if (entry->d_name[0] == '.') continue;
    FileDescriptor sub(open_folder_at(::dirfd(dir), entry->d_name));
    if (sub.get() < 0) {
      // Deleted meanwhile (moved aside in one step); anything else at a subkey's name is no subkey's folder.
      if (errno == ENOENT) continue;
      return fail_last();
    }
    auto name = read_regular_file_at(sub.get(), kNameFile, kMaxKeyNameBytes, Links::refuse);
    // A folder without `.name` is listed under its folder name.
    if (!name && name.error() != std::errc::no_such_file_or_directory) return std::unexpected(name.error());
    found.emplace_back(entry->d_name, name ? *name : std::string(entry->d_name));
  }
  // Pairs sort by folder name first, so the order follows the encoded lowercase names, not the
  // spellings returned.
  std::ranges::sort(found);
  std::vector<std::string> names;
  for (auto& [folder, name] : found) names.push_back(std::move(name));
  return names;
}

std::expected<void, std::error_code> RegistryKey::set_value(std::string_view name, std::uint32_t type,
                                                            std::span<const std::byte> data) {
  if (!writable_) return fail_errno(EACCES);
  if (!valid_value_name(name)) return fail_errno(EINVAL);
  // The exclusive lock on the key's folder serialises each read, change and write against other
  // writers of this key, also in other processes.
  if (::flock(fd_.get(), LOCK_EX) != 0) return fail_last();
  auto values = read_values();
  std::expected<void, std::error_code> result;
  if (!values) {
    result = std::unexpected(values.error());
  } else {
    auto found = std::ranges::find_if(*values, [&](const RegistryValue& v) { return same_name(v.name, name); });
    RegistryValue value{std::string(name), type, std::vector<std::byte>(data.begin(), data.end())};
    // An existing case-insensitive match keeps its place but takes the new spelling, type and
    // data.
    if (found == values->end()) values->push_back(std::move(value));
    else *found = std::move(value);
    result = write_values(*values);
  }
  ::flock(fd_.get(), LOCK_UN);
  return result;
}

std::expected<void, std::error_code> RegistryKey::delete_value(std::string_view name) {
  if (!writable_) return fail_errno(EACCES);
  if (::flock(fd_.get(), LOCK_EX) != 0) return fail_last();
  auto values = read_values();
  std::expected<void, std::error_code> result;
  if (!values) {
    result = std::unexpected(values.error());
  } else if (std::erase_if(*values, [&](const RegistryValue& v) { return same_name(v.name, name); }) == 0) {
    result = fail_errno(ENOENT);
  } else {
    result = write_values(*values);
  }
  ::flock(fd_.get(), LOCK_UN);
  return result;
}

std::filesystem::path Registry::view_folder(RegistryHive hive, RegistryView view) const {
  const auto& root = hive == RegistryHive::current_user ? roots_.user : roots_.machine;
  // Each hive root holds one folder per view, `64` or `32`.
  return root / (view == RegistryView::bits64 ? "64" : "32");
}

std::expected<RegistryKey, std::error_code> Registry::open_key(RegistryHive hive, RegistryView view,
                                                               std::string_view path, bool writable) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  // Never creates anything; a missing key is ENOENT. `writable` is only recorded in the returned
  // key.
  auto folder = open_key_folder(view_folder(hive, view), *names, path, false, modes_of(hive));
  if (!folder) return std::unexpected(folder.error());
  auto denied = marked_denied(folder->get());
  if (!denied) return std::unexpected(denied.error());
  if (*denied) return fail_errno(EACCES);
  return RegistryKey(std::move(*folder), writable, modes_of(hive).file);
}

// Creates any missing keys on the path; the returned key is always writable unless the key is
// marked denied.
std::expected<RegistryKey, std::error_code> Registry::create_key(RegistryHive hive, RegistryView view,
                                                                 std::string_view path) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  auto folder = open_key_folder(view_folder(hive, view), *names, path, true, modes_of(hive));
  if (!folder) return std::unexpected(folder.error());
  auto denied = marked_denied(folder->get());
  if (!denied) return std::unexpected(denied.error());
  if (*denied) return fail_errno(EACCES);
  return RegistryKey(std::move(*folder), true, modes_of(hive).file);
}

std::expected<void, std::error_code> Registry::delete_key(RegistryHive hive, RegistryView view,
                                                          std::string_view path) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  // The view's root cannot be deleted.
  if (names->empty()) return fail_errno(EINVAL);
  const std::string leaf = names->back();
  names->pop_back();
  // For `a\b\c` the last name is `c`, so the parent is the first 5 - 1 - 1 = 3 characters, `a\b`.
  // For a single name the parent is the root.
  const std::string_view parent_path =
      path.size() > last_name(path).size() ? path.substr(0, path.size() - last_name(path).size() - 1) : "";
  auto parent = open_key_folder(view_folder(hive, view), *names, parent_path, false, modes_of(hive));
  if (!parent) return std::unexpected(parent.error());
  FileDescriptor key(open_folder_at(parent->get(), leaf.c_str()));
  if (key.get() < 0) return fail_last();
  // Only a mark on the key itself refuses the delete; marks on its subkeys do not.
  auto denied = marked_denied(key.get());
  if (!denied) return std::unexpected(denied.error());
  if (*denied) return fail_errno(EACCES);
  // Moved aside first, so the key vanishes in one step; removing what is below it may then take its time.
  static std::atomic<unsigned> serial{0};
  const std::string aside = ".deleted-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  // The aside name starts with '.', so the key leaves `subkeys` listings at the moment of this
  // rename.
  if (::renameat(parent->get(), leaf.c_str(), parent->get(), aside.c_str()) != 0) return fail_last();
  ::fsync(parent->get());
  std::error_code error;
  // Errors from the removal are discarded: once the rename succeeded the key is gone, and any
  // leftover is hidden by its dotted name.
  std::filesystem::remove_all(view_folder(hive, view) / [&] {
    std::filesystem::path relative;
    for (const auto& name : *names) relative /= name;
    return relative / aside;
  }(), error);
  return {};
}

// Needs the key to exist. Clearing a mark that is absent succeeds; setting one writes an empty
// `.denied` file.
std::expected<void, std::error_code> Registry::set_key_denied(RegistryHive hive, RegistryView view,
                                                              std::string_view path, bool denied) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  auto folder = open_key_folder(view_folder(hive, view), *names, path, false, modes_of(hive));
  if (!folder) return std::unexpected(folder.error());
  if (!denied) {
    if (::unlinkat(folder->get(), kDeniedFile, 0) != 0 && errno != ENOENT) return fail_last();
    return {};
  }
  return replace_file_at(folder->get(), kDeniedFile, "", modes_of(hive).file);
}

// "A" gives the bytes 41 00 00 00: one unit and the terminating NUL.
std::vector<std::byte> registry_string_bytes(std::string_view text) {
  std::vector<std::byte> out;
  append_utf16le_text(out, text);
  return out;
}

// Each string carries its own NUL, and one more ends the list; ["a","b"] gives the units a, 0, b,
// 0, 0.
std::vector<std::byte> registry_multi_string_bytes(std::span<const std::string> texts) {
  std::vector<std::byte> out;
  for (const auto& text : texts) append_utf16le_text(out, text);
  append_utf16le(out, 0);
  return out;
}

// Low byte first; 0x12345678 gives 78 56 34 12.
std::vector<std::byte> registry_dword_bytes(std::uint32_t value) {
  std::vector<std::byte> out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xff));
  return out;
}

std::vector<std::byte> registry_qword_bytes(std::uint64_t value) {
  std::vector<std::byte> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xff));
  return out;
}

// A trailing odd byte is ignored. A surrogate without its partner becomes U+FFFD. NUL units are
// kept as '\0' characters in the result.
std::string utf16le_to_utf8(std::span<const std::byte> bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t k) {
    return static_cast<char32_t>(std::to_integer<unsigned>(bytes[2 * k]) |
                                 (std::to_integer<unsigned>(bytes[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    if (u >= 0xd800 && u <= 0xdbff && k + 1 < units && unit(k + 1) >= 0xdc00 && unit(k + 1) <= 0xdfff) {
      append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (unit(k + 1) - 0xdc00));
      ++k;
    } else if (u >= 0xd800 && u <= 0xdfff) {
      append_utf8(out, 0xfffd);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace platform
