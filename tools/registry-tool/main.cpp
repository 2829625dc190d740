// registry-tool: query, set and delete entries of the registry stand-in by hand.
//
//   registry-tool [--root=DIR] [--32] query  HKCU|HKLM KEY [NAME]
//   registry-tool [--root=DIR] [--32] set    HKCU|HKLM KEY NAME TYPE [DATA...]
//   registry-tool [--root=DIR] [--32] delete HKCU|HKLM KEY [NAME]
//   registry-tool [--root=DIR] [--32] deny   HKCU|HKLM KEY on|off
//
// KEY is a path of key names joined by "\". TYPE is REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one DATA per
// string), REG_DWORD or REG_QWORD (decimal or 0x hex), REG_BINARY, REG_NONE (hex) or a type number (hex
// data). DATA written as "hex:..." gives the raw bytes for any type. --32 picks the 32-bit view, --root a
// folder that holds both hives (default: $LAUNCHER_REGISTRY_ROOT or the usual places).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"

namespace {

using platform::RegistryValue;

struct TypeName {
  std::uint32_t code;
  const char* name;
};
// The seven named types, searched by name in parse_type and by code in type_name; a code missing
// here is shown as "type N".
constexpr TypeName kTypes[] = {{platform::kRegNone, "REG_NONE"},         {platform::kRegSz, "REG_SZ"},
                               {platform::kRegExpandSz, "REG_EXPAND_SZ"}, {platform::kRegBinary, "REG_BINARY"},
                               {platform::kRegDword, "REG_DWORD"},       {platform::kRegMultiSz, "REG_MULTI_SZ"},
                               {platform::kRegQword, "REG_QWORD"}};

// Exit code 2 marks a bad command line, kept apart from the 1 that fail returns for a registry
// error; the test relies on the difference.
int usage() {
  std::fputs(
      "usage: registry-tool [--root=DIR] [--32] query HKCU|HKLM KEY [NAME]\n"
      "       registry-tool [--root=DIR] [--32] set HKCU|HKLM KEY NAME TYPE [DATA...]\n"
      "       registry-tool [--root=DIR] [--32] delete HKCU|HKLM KEY [NAME]\n"
      "       registry-tool [--root=DIR] [--32] deny HKCU|HKLM KEY on|off\n",
      stderr);
  return 2;
}

// Prints "registry-tool: <what>: <message>" and gives exit code 1.
int fail(const std::string& what, const std::error_code& error) {
  std::fprintf(stderr, "registry-tool: %s: %s\n", what.c_str(), error.message().c_str());
  return 1;
}

// Names match exactly and are case-sensitive; otherwise strtoul with base 0 reads decimal, 0x hex
// or leading-zero octal, so "0x14" gives 20 and "20" gives 20.
std::optional<std::uint32_t> parse_type(const std::string& text) {
  for (const auto& type : kTypes)
    if (text == type.name) return type.code;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  // strtoul leaves end at the start of an empty string, where *end is already '\0', so without the
  // empty check "" would parse as 0.
  if (text.empty() || *end != '\0' || value > 0xffffffffUL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string type_name(std::uint32_t code) {
  for (const auto& type : kTypes)
    if (type.code == code) return type.name;
  return "type " + std::to_string(code);
}

// Each two characters become one byte, so "3dd8" gives {0x3d, 0xd8}; an empty string gives no
// bytes and an odd count is refused.
std::optional<std::vector<std::byte>> parse_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const std::string pair(hex.substr(i, 2));
    char* end = nullptr;
    const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
    // strtoul accepts a sign, so "-1" would otherwise parse as a wrapped value.
    if (*end != '\0' || pair[0] == '-' || pair[0] == '+') return std::nullopt;
    out.push_back(static_cast<std::byte>(value));
  }
  return out;
}

// A single "hex:" argument wins over the type and stores its bytes as they are, as with REG_SZ
// "hex:3dd84100" storing four bytes; only REG_MULTI_SZ takes more than one argument.
std::optional<std::vector<std::byte>> encode_data(std::uint32_t type, const std::vector<std::string>& data) {
  if (data.size() == 1 && data[0].starts_with("hex:")) return parse_hex(std::string_view(data[0]).substr(4));
  switch (type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
      if (data.size() > 1) return std::nullopt;
      // With no DATA the value holds the encoding of the empty string.
      return platform::registry_string_bytes(data.empty() ? "" : data[0]);
    case platform::kRegMultiSz:
      return platform::registry_multi_string_bytes(data);
    case platform::kRegDword:
    case platform::kRegQword: {
      if (data.size() != 1) return std::nullopt;
      char* end = nullptr;
      // Base 0 here too, so "0x10" gives 16; a leading '-' is refused because strtoull would wrap
      // it to a huge value.
      const unsigned long long value = std::strtoull(data[0].c_str(), &end, 0);
      if (data[0].empty() || *end != '\0' || data[0][0] == '-') return std::nullopt;
      // A DWORD must fit 32 bits, so "0x100000000" is refused while a QWORD takes it.
      if (type == platform::kRegDword) {
        if (value > 0xffffffffULL) return std::nullopt;
        return platform::registry_dword_bytes(static_cast<std::uint32_t>(value));
      }
      return platform::registry_qword_bytes(value);
    }
    // REG_BINARY, REG_NONE and numeric type codes take at most one hex argument; none stores zero
    // bytes.
    default:
      if (data.size() > 1) return std::nullopt;
      return parse_hex(data.empty() ? "" : data[0]);
  }
}

// Lower-case, two digits per byte; the buffer holds two digits and the terminator.
std::string hex(const std::vector<std::byte>& data) {
  std::string out;
  char pair[3];
  for (auto b : data) {
    std::snprintf(pair, sizeof pair, "%02x", std::to_integer<unsigned>(b));
    out += pair;
  }
  return out;
}

// Strings are decoded from UTF-16LE and each NUL is written as "\0", so terminators stay visible:
// a REG_SZ "1.4.0" prints "1.4.0\0" and a REG_MULTI_SZ of a and b prints "a\0b\0\0".
std::string show(const RegistryValue& value) {
  switch (value.type) {
    case platform::kRegSz:
    case platform::kRegExpandSz:
    case platform::kRegMultiSz: {
      std::string text = platform::utf16le_to_utf8(value.data);
      std::string shown;
      for (char c : text) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
      return shown;
    }
    case platform::kRegDword:
    case platform::kRegQword:
      // Shown as a number only when the data is exactly 4 bytes for a DWORD or 8 for a QWORD; any
      // other length falls back to hex.
      if (value.data.size() == (value.type == platform::kRegDword ? 4u : 8u)) {
        unsigned long long number = 0;
        // Reads the bytes from last to first, so they are taken as little-endian: 10 00 00 00
        // gives 16.
        for (std::size_t i = value.data.size(); i-- > 0;) number = (number << 8) | std::to_integer<unsigned>(value.data[i]);
        return std::to_string(number);
      }
      return "hex:" + hex(value.data);
    default:
      return "hex:" + hex(value.data);
  }
}

}  // namespace

// "--32" and "--root=" are taken out wherever they appear, so they may follow the hive or key; the
// rest stay in order as command, hive, key and then names and data.
int main(int argc, char** argv) {
  std::optional<std::string> root;
  auto view = platform::RegistryView::bits64;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--32") view = platform::RegistryView::bits32;
    else if (arg.starts_with("--root=")) root = arg.substr(7);
    else args.push_back(arg);
  }
  // Every command needs at least a command, a hive and a key.
  if (args.size() < 3) return usage();
  platform::RegistryHive hive;
  if (args[1] == "HKCU") hive = platform::RegistryHive::current_user;
  else if (args[1] == "HKLM") hive = platform::RegistryHive::local_machine;
  else return usage();

  // --root=DIR uses DIR/user for HKCU and DIR/machine for HKLM; otherwise the default roots are
  // looked up, and if that fails the tool exits 1 with the lookup's message.
  platform::RegistryRoots roots;
  if (root) {
    roots = {std::filesystem::path(*root) / "user", std::filesystem::path(*root) / "machine"};
  } else {
    auto found = platform::default_registry_roots();
    if (!found) {
      std::fprintf(stderr, "registry-tool: %s\n", found.error().message.c_str());
      return 1;
    }
    roots = *found;
  }
  const platform::Registry registry(roots);
  const std::string& command = args[0];
  const std::string& key_path = args[2];

  // With a name, prints "TYPE<tab>value"; without one, prints each value indented by four spaces
  // and then each subkey as a full path.
  if (command == "query" && args.size() <= 4) {
    auto key = registry.open_key(hive, view, key_path);
    if (!key) return fail(key_path, key.error());
    if (args.size() == 4) {
      auto value = key->value(args[3]);
      if (!value) return fail(args[3], value.error());
      std::printf("%s\t%s\n", type_name(value->type).c_str(), show(*value).c_str());
      return 0;
    }
    auto values = key->values();
    if (!values) return fail(key_path, values.error());
    for (const auto& value : *values)
      std::printf("    %s\t%s\t%s\n", value.name.c_str(), type_name(value.type).c_str(), show(value).c_str());
    auto subkeys = key->subkeys();
    if (!subkeys) return fail(key_path, subkeys.error());
    // Under an empty key path the subkey names are printed without a leading backslash.
    for (const auto& name : *subkeys) std::printf("%s%s%s\n", key_path.c_str(), key_path.empty() ? "" : "\\", name.c_str());
    return 0;
  }
  // A bad type or bad data gives exit code 2 before anything is written; create_key makes the key
  // path when it is missing.
  if (command == "set" && args.size() >= 5) {
    const auto type = parse_type(args[4]);
    if (!type) return usage();
    const auto data = encode_data(*type, std::vector<std::string>(args.begin() + 5, args.end()));
    if (!data) return usage();
    auto key = registry.create_key(hive, view, key_path);
    if (!key) return fail(key_path, key.error());
    if (auto set = key->set_value(args[3], *type, *data); !set) return fail(args[3], set.error());
    return 0;
  }
  // Three arguments delete the whole key; a fourth names one value to delete.
  if (command == "delete" && args.size() <= 4) {
    if (args.size() == 3) {
      if (auto deleted = registry.delete_key(hive, view, key_path); !deleted) return fail(key_path, deleted.error());
      return 0;
    }
    auto key = registry.open_key(hive, view, key_path, true);
    if (!key) return fail(key_path, key.error());
    if (auto deleted = key->delete_value(args[3]); !deleted) return fail(args[3], deleted.error());
    return 0;
  }
  // Only "on" or "off" is accepted; while a key is marked denied, a query of it fails with exit
  // code 1.
  if (command == "deny" && args.size() == 4 && (args[3] == "on" || args[3] == "off")) {
    if (auto marked = registry.set_key_denied(hive, view, key_path, args[3] == "on"); !marked)
      return fail(key_path, marked.error());
    return 0;
  }
  // An unknown command or a wrong argument count for a known one ends up here.
  return usage();
}
