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
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/sha256.hpp"
#include "base/utf8.hpp"
#include "platform/file.hpp"
#include "platform/paths.hpp"

namespace platform {
namespace {

constexpr const char* kValuesFile = ".values";
constexpr const char* kNameFile = ".name";
constexpr const char* kDeniedFile = ".denied";
constexpr std::size_t kMaxKeyNameBytes = 255;

std::error_code errno_code(int error) { return {error, std::generic_category()}; }
std::unexpected<std::error_code> fail_errno(int error) { return std::unexpected(errno_code(error)); }
std::unexpected<std::error_code> fail_last() { return fail_errno(errno); }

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

void append_utf16le_text(std::vector<std::byte>& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto sequence = base::decode_utf8(text, i);
    append_utf16le(out, sequence.valid ? sequence.code_point : U'\uFFFD');
    i += sequence.length;
  }
  append_utf16le(out, 0);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool valid_value_name(std::string_view name) { return name.find('\0') == std::string_view::npos && base::is_valid_utf8(name); }

int open_folder_at(int at, const char* name) {
  return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::expected<std::string, std::error_code> read_small_file_at(int dir, const char* name) {
  FileDescriptor fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return fail_last();
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail_last();
  if (!S_ISREG(info.st_mode)) return fail_errno(EIO);
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last();
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// Writes `content` to a temporary sibling, flushes it, renames it over `name` and flushes the folder, so
// a reader or a crash sees the old file or the new one, never a part.
std::expected<void, std::error_code> replace_file_at(int dir, const char* name, std::string_view content) {
  static std::atomic<unsigned> serial{0};
  const std::string temporary =
      std::string(".tmp-") + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  FileDescriptor fd(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail_last();
  const auto abandon = [&](int error) {
    ::unlinkat(dir, temporary.c_str(), 0);
    return fail_errno(error);
  };
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (::renameat(dir, temporary.c_str(), dir, name) != 0) return abandon(errno);
  ::fsync(dir);
  return {};
}

bool exists_at(int dir, const char* name) {
  struct stat info;
  return ::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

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

std::string_view last_name(std::string_view path) {
  const std::size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Opens the folder of the key at `names` below `root`, creating missing ones when `create` is set.
std::expected<FileDescriptor, std::error_code> open_key_folder(const std::filesystem::path& root,
                                                   const std::vector<std::string>& names, std::string_view path,
                                                   bool create) {
  if (create) {
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
  }
  FileDescriptor current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return fail_last();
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
      const std::string staging = ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
      if (::mkdirat(current.get(), staging.c_str(), 0755) != 0 && errno != EEXIST) return fail_last();
      FileDescriptor staged(open_folder_at(current.get(), staging.c_str()));
      if (staged.get() < 0) return fail_last();
      if (auto written = replace_file_at(staged.get(), kNameFile, original); !written) return std::unexpected(written.error());
      if (::renameat2(current.get(), staging.c_str(), current.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ::unlinkat(staged.get(), kNameFile, 0);
        ::unlinkat(current.get(), staging.c_str(), AT_REMOVEDIR);
        if (error != EEXIST) return fail_errno(error);
      } else {
        ::fsync(current.get());
      }
      next = open_folder_at(current.get(), name.c_str());
    }
    if (next < 0) return fail_errno(errno == ENOTDIR || errno == ELOOP ? ENOENT : errno);
    current = FileDescriptor(next);
  }
  return current;
}

std::string hex_of(std::span<const std::byte> data) {
  return base::to_hex(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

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

std::string serialise_values(const std::vector<RegistryValue>& values) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& value : values)
    list.push_back({{"name", value.name}, {"type", value.type}, {"data", hex_of(value.data)}});
  return nlohmann::ordered_json{{"values", std::move(list)}}.dump(1) + "\n";
}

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

std::expected<RegistryRoots, base::Error> default_registry_roots() {
  if (const char* root = std::getenv(std::string(kRegistryRootVariable).c_str()); root && root[0] == '/')
    return RegistryRoots{std::filesystem::path(root) / "user", std::filesystem::path(root) / "machine"};
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  return RegistryRoots{*data / "registry-hive", "/var/lib/registry-hive"};
}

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
  if (encoded.size() > NAME_MAX) return fail_errno(ENAMETOOLONG);
  return encoded;
}

std::expected<std::vector<RegistryValue>, std::error_code> RegistryKey::read_values() const {
  auto text = read_small_file_at(fd_.get(), kValuesFile);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<RegistryValue>{};
    return std::unexpected(text.error());
  }
  auto values = parse_values(*text);
  if (!values) return fail_errno(EIO);
  return std::move(*values);
}

std::expected<RegistryValue, std::error_code> RegistryKey::value(std::string_view name) const {
  auto values = read_values();
  if (!values) return std::unexpected(values.error());
  for (auto& value : *values)
    if (same_name(value.name, name)) return std::move(value);
  return fail_errno(ENOENT);
}

std::expected<std::vector<RegistryValue>, std::error_code> RegistryKey::values() const { return read_values(); }

std::expected<std::vector<std::string>, std::error_code> RegistryKey::subkeys() const {
  FileDescriptor listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return fail_last();
  DIR* dir = ::fdopendir(listing.get());
  if (!dir) return fail_last();
  listing.release();
  std::vector<std::pair<std::string, std::string>> found;  // folder name, key name
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    FileDescriptor sub(open_folder_at(::dirfd(dir), entry->d_name));
    if (sub.get() < 0) continue;
    auto name = read_small_file_at(sub.get(), kNameFile);
    found.emplace_back(entry->d_name, name ? *name : std::string(entry->d_name));
  }
  ::closedir(dir);
  std::ranges::sort(found);
  std::vector<std::string> names;
  for (auto& [folder, name] : found) names.push_back(std::move(name));
  return names;
}

std::expected<void, std::error_code> RegistryKey::set_value(std::string_view name, std::uint32_t type,
                                                            std::span<const std::byte> data) {
  if (!writable_) return fail_errno(EACCES);
  if (!valid_value_name(name)) return fail_errno(EINVAL);
  if (::flock(fd_.get(), LOCK_EX) != 0) return fail_last();
  auto values = read_values();
  std::expected<void, std::error_code> result;
  if (!values) {
    result = std::unexpected(values.error());
  } else {
    auto found = std::ranges::find_if(*values, [&](const RegistryValue& v) { return same_name(v.name, name); });
    RegistryValue value{std::string(name), type, std::vector<std::byte>(data.begin(), data.end())};
    if (found == values->end()) values->push_back(std::move(value));
    else *found = std::move(value);
    result = replace_file_at(fd_.get(), kValuesFile, serialise_values(*values));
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
    result = replace_file_at(fd_.get(), kValuesFile, serialise_values(*values));
  }
  ::flock(fd_.get(), LOCK_UN);
  return result;
}

std::filesystem::path Registry::view_folder(RegistryHive hive, RegistryView view) const {
  const auto& root = hive == RegistryHive::current_user ? roots_.user : roots_.machine;
  return root / (view == RegistryView::bits64 ? "64" : "32");
}

std::expected<RegistryKey, std::error_code> Registry::open_key(RegistryHive hive, RegistryView view,
                                                               std::string_view path, bool writable) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  auto folder = open_key_folder(view_folder(hive, view), *names, path, false);
  if (!folder) return std::unexpected(folder.error());
  if (exists_at(folder->get(), kDeniedFile)) return fail_errno(EACCES);
  return RegistryKey(std::move(*folder), writable);
}

std::expected<RegistryKey, std::error_code> Registry::create_key(RegistryHive hive, RegistryView view,
                                                                 std::string_view path) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  auto folder = open_key_folder(view_folder(hive, view), *names, path, true);
  if (!folder) return std::unexpected(folder.error());
  if (exists_at(folder->get(), kDeniedFile)) return fail_errno(EACCES);
  return RegistryKey(std::move(*folder), true);
}

std::expected<void, std::error_code> Registry::delete_key(RegistryHive hive, RegistryView view,
                                                          std::string_view path) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  if (names->empty()) return fail_errno(EINVAL);
  const std::string leaf = names->back();
  names->pop_back();
  const std::string_view parent_path =
      path.size() > last_name(path).size() ? path.substr(0, path.size() - last_name(path).size() - 1) : "";
  auto parent = open_key_folder(view_folder(hive, view), *names, parent_path, false);
  if (!parent) return std::unexpected(parent.error());
  FileDescriptor key(open_folder_at(parent->get(), leaf.c_str()));
  if (key.get() < 0) return fail_errno(errno == ENOTDIR || errno == ELOOP ? ENOENT : errno);
  if (exists_at(key.get(), kDeniedFile)) return fail_errno(EACCES);
  // Moved aside first, so the key vanishes in one step; removing what is below it may then take its time.
  static std::atomic<unsigned> serial{0};
  const std::string aside = ".deleted-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
  if (::renameat(parent->get(), leaf.c_str(), parent->get(), aside.c_str()) != 0) return fail_last();
  ::fsync(parent->get());
  std::error_code error;
  std::filesystem::remove_all(view_folder(hive, view) / [&] {
    std::filesystem::path relative;
    for (const auto& name : *names) relative /= name;
    return relative / aside;
  }(), error);
  return {};
}

std::expected<void, std::error_code> Registry::set_key_denied(RegistryHive hive, RegistryView view,
                                                              std::string_view path, bool denied) const {
  auto names = split_key_path(path);
  if (!names) return std::unexpected(names.error());
  auto folder = open_key_folder(view_folder(hive, view), *names, path, false);
  if (!folder) return std::unexpected(folder.error());
  if (!denied) {
    if (::unlinkat(folder->get(), kDeniedFile, 0) != 0 && errno != ENOENT) return fail_last();
    return {};
  }
  return replace_file_at(folder->get(), kDeniedFile, "");
}

std::vector<std::byte> registry_string_bytes(std::string_view text) {
  std::vector<std::byte> out;
  append_utf16le_text(out, text);
  return out;
}

std::vector<std::byte> registry_multi_string_bytes(std::span<const std::string> texts) {
  std::vector<std::byte> out;
  for (const auto& text : texts) append_utf16le_text(out, text);
  append_utf16le(out, 0);
  return out;
}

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
