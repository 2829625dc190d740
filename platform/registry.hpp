// A file-backed registry of keys and typed values, in place of the Windows registry that installers write
// their uninstall entries into. Two hives (the user's and the machine's), each with a 64-bit and a 32-bit
// view. Key and value names compare without ASCII case; values keep their type code and raw bytes, so
// strings are stored as UTF-16LE exactly as Windows keeps them.
//
// On disk, a view is a folder and every key a folder below it, named by `encode_registry_key_name`; a key
// folder holds ".name" (the name as first created), ".values" (all values, replaced atomically) and,
// when the key is marked so, ".denied". Every access goes through an open key, which holds its folder open
// like a handle: a key that is renamed or deleted meanwhile is not confused with another one. Only nothing
// at a key's (or a value's) name is a key (or value) that is not there: anything else in its place, or
// what cannot be read, is an error. The registry's own files are read through the file door
// (platform/regular_file.hpp), so nothing in their place can block a reader or fill its memory.
//
// The machine hive is readable by every user (folders 0755, files 0644), the user's hive by its user alone
// (0700, 0600), whatever the umask of the process that writes them; the folders the registry creates on the
// way to a hive get the hive's folder mode.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "platform/file.hpp"

namespace platform {

enum class RegistryHive { current_user, local_machine };
enum class RegistryView { bits64, bits32 };

// Windows value type codes.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

struct RegistryValue {
  std::string name;  // as it was last set
  std::uint32_t type = kRegNone;
  std::vector<std::byte> data;
};

// Where the two hives keep their files.
struct RegistryRoots {
  std::filesystem::path user;
  std::filesystem::path machine;
};

// The environment variable that moves both hives: when it holds an absolute path, the user hive is its
// "user" folder and the machine hive its "machine" folder.
inline constexpr std::string_view kRegistryRootVariable = "LAUNCHER_REGISTRY_ROOT";

// The hives' folders: as the variable above says, else the user's data folder's "registry-hive" and
// "/var/lib/registry-hive". Fails when the user's data folder cannot be found.
std::expected<RegistryRoots, base::Error> default_registry_roots();

// The folder name of one key name: ASCII letters folded to lower case, then every byte other than a-z,
// 0-9, "_" and "-" written as "%" and two lower-case hex digits, so no name can be ".", "..", hold "/" or
// start with ".". Fails with EINVAL for an empty name, one holding NUL or "\" or one that is not UTF-8,
// and with ENAMETOOLONG for one longer than 255 bytes or whose folder name would be.
std::expected<std::string, std::error_code> encode_registry_key_name(std::string_view name);

// The most that the values of one key take as stored (8 MiB). A key holds a few values of a few hundred
// bytes (an uninstall entry) and Windows keeps a value below 1 MB; stored as hex text, several values of
// that size still fit. A values file longer than this is refused before it is read whole.
inline constexpr std::size_t kMaxRegistryValuesBytes = std::size_t{8} << 20;

// An open key. Reads see the values as they are at the time of the call; writes need a key opened for
// writing (EACCES otherwise). Errors are system error codes: ENOENT for a missing value, EACCES, EINVAL
// for an unusable name, EIO for a values file that does not parse; a values file that cannot be read gives
// its own error: the file door's FileRefusal::not_regular_file for a FIFO, socket or device, EISDIR for a
// folder, ELOOP for a link, EFBIG for one longer than kMaxRegistryValuesBytes, EACCES for one this user may
// not read. A write whose values would pass kMaxRegistryValuesBytes fails with EFBIG; a failed write
// changes nothing.
class RegistryKey {
 public:
  RegistryKey(RegistryKey&&) noexcept = default;
  RegistryKey& operator=(RegistryKey&&) noexcept = default;

  std::expected<RegistryValue, std::error_code> value(std::string_view name) const;
  // Every value, in the order they were first set.
  std::expected<std::vector<RegistryValue>, std::error_code> values() const;
  // The names of the direct subkeys, as they were first created, in byte order of their folder names. Fails
  // when anything but a folder stands at a subkey's name (ENOTDIR), or a subkey or its name cannot be read.
  std::expected<std::vector<std::string>, std::error_code> subkeys() const;

  // Sets (or replaces) a value; the name may be empty (the key's default value) but must be UTF-8 without
  // NUL. Concurrent writers of one key, in any process, are serialised.
  std::expected<void, std::error_code> set_value(std::string_view name, std::uint32_t type,
                                                 std::span<const std::byte> data);
  // Removes a value; ENOENT when there is none.
  std::expected<void, std::error_code> delete_value(std::string_view name);

 private:
  friend class Registry;
  RegistryKey(FileDescriptor fd, bool writable, mode_t file_mode)
      : fd_(std::move(fd)), writable_(writable), file_mode_(file_mode) {}
  std::expected<std::vector<RegistryValue>, std::error_code> read_values() const;
  std::expected<void, std::error_code> write_values(const std::vector<RegistryValue>& values);

  FileDescriptor fd_;
  bool writable_ = false;
  mode_t file_mode_ = 0600;  // of the files it writes: its hive's
};

// The registry over a pair of hive folders. Key paths are key names joined by "\" ("Software\Vendor");
// an empty path is the view's root key. Holds no open files itself; any number of threads may use it.
class Registry {
 public:
  explicit Registry(RegistryRoots roots) : roots_(std::move(roots)) {}

  // Opens an existing key: ENOENT when it (or a key on its path, or the hive's folder) does not exist,
  // EACCES when it is marked denied. Anything else at the name of a key on its path (a file, a link) is
  // ENOTDIR; a folder that cannot be read, or a mark that cannot be looked for, gives its error.
  std::expected<RegistryKey, std::error_code> open_key(RegistryHive hive, RegistryView view, std::string_view path,
                                                       bool writable = false) const;
  // Opens a key for writing, creating it and every missing key on its path (and the hive's folders). EACCES
  // when it is marked denied; anything but a key's folder at a name on its path fails as for open_key and is
  // left as it is.
  std::expected<RegistryKey, std::error_code> create_key(RegistryHive hive, RegistryView view,
                                                         std::string_view path) const;
  // Deletes a key with all its subkeys and values; ENOENT when it does not exist, EACCES when it is marked
  // denied, EINVAL for the view's root, and the errors of open_key for anything else at its name or on its
  // path (nothing is deleted then). Readers see the key whole or not at all.
  std::expected<void, std::error_code> delete_key(RegistryHive hive, RegistryView view, std::string_view path) const;
  // Marks an existing key so that opening or deleting it fails with access denied, or clears the mark. Fails
  // as open_key does for a key that is not there or cannot be opened.
  std::expected<void, std::error_code> set_key_denied(RegistryHive hive, RegistryView view, std::string_view path,
                                                      bool denied) const;

  const RegistryRoots& roots() const { return roots_; }

 private:
  std::filesystem::path view_folder(RegistryHive hive, RegistryView view) const;

  RegistryRoots roots_;
};

// UTF-16LE bytes of UTF-8 `text` with the terminating NUL, as Windows stores REG_SZ and REG_EXPAND_SZ;
// invalid UTF-8 becomes U+FFFD.
std::vector<std::byte> registry_string_bytes(std::string_view text);
// REG_MULTI_SZ bytes: each string ended by NUL, then one more NUL.
std::vector<std::byte> registry_multi_string_bytes(std::span<const std::string> texts);
// Little-endian REG_DWORD and REG_QWORD bytes.
std::vector<std::byte> registry_dword_bytes(std::uint32_t value);
std::vector<std::byte> registry_qword_bytes(std::uint64_t value);

// UTF-8 text of UTF-16LE bytes: every unpaired surrogate becomes U+FFFD, an odd last byte is dropped,
// NUL characters are kept.
std::string utf16le_to_utf8(std::span<const std::byte> bytes);

}  // namespace platform
