#include "tools/inno-standin/installer_payload.hpp"

#include <sys/stat.h>

#include <array>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/sha256.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace inno_standin {
namespace {

using Json = nlohmann::ordered_json;

// The last 16 bytes of an installer file: the payload's length (8 bytes, little-endian) and this mark.
constexpr std::array<char, 8> kMark{'I', 'N', 'N', 'O', 'S', 'T', 'B', '1'};
// The trailer holds the length in bytes 0..7 and the mark in bytes 8..15.
constexpr std::size_t kTrailerSize = 16;

// Reinterprets each std::byte as an unsigned char, so the raw override bytes are base64-encoded
// unchanged.
std::string bytes_text(const std::vector<std::byte>& data) {
  return base::base64_encode(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// Turns each decoded char into one std::byte, so override data round-trips byte for byte through
// bytes_text.
std::vector<std::byte> text_bytes(std::string_view text) {
  std::vector<std::byte> out;
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// Throws on bad base64 so that payload_from_json's catch turns it into the payload's error.
std::string decode_base64(const Json& value) {
  auto decoded = base::base64_decode(value.get<std::string>());
  if (!decoded) throw std::runtime_error("invalid base64");
  return *decoded;
}

}  // namespace

// The text is stored as registry string bytes under the given type, and the value is kept rather
// than removed.
ValueOverride ValueOverride::text(std::string name, std::string_view value, std::uint32_t type) {
  return {std::move(name), type, platform::registry_string_bytes(value), false};
}
ValueOverride ValueOverride::raw(std::string name, std::uint32_t type, std::vector<std::byte> data) {
  return {std::move(name), type, std::move(data), false};
}
// Type 0 and empty data are placeholders, because with remove set the installer only deletes the
// named value.
ValueOverride ValueOverride::absent(std::string name) { return {std::move(name), 0, {}, true}; }

// Hive and view go out as booleans: "machine" is true only for local_machine, and "view32" is true
// only for bits32.
std::string payload_to_json(const InstallerPayload& p) {
  Json files = Json::array();
  for (const auto& f : p.files)
    files.push_back({{"path", f.path}, {"content", base::base64_encode(base::as_bytes(f.content))}, {"mode", f.mode}});
  Json overrides = Json::array();
  for (const auto& o : p.value_overrides)
    overrides.push_back({{"name", o.name}, {"type", o.type}, {"data", bytes_text(o.data)}, {"remove", o.remove}});
  return Json{{"appId", p.app_id},
              {"version", p.version},
              {"machine", p.hive == platform::RegistryHive::local_machine},
              {"view32", p.view == platform::RegistryView::bits32},
              {"files", std::move(files)},
              {"uninstallerName", p.uninstaller_name},
              {"transcript", p.transcript.string()},
              {"exitCode", p.exit_code},
              {"installElsewhere", p.install_elsewhere.string()},
              {"locationTrailingSlash", p.location_trailing_slash},
              {"valueOverrides", std::move(overrides)},
              {"gate", p.gate.string()},
              {"uninstallExitCode", p.uninstall_exit_code},
              {"uninstallLeavesKey", p.uninstall_leaves_key},
              {"uninstallLeaves", p.uninstall_leaves},
              {"uninstallGate", p.uninstall_gate.string()}}
      .dump();
}

// Every key is required through at(). A missing key, a wrong type, malformed JSON or bad base64
// throws, and the catch below turns it into one error.
std::expected<InstallerPayload, base::Error> payload_from_json(std::string_view text) {
  try {
    const Json j = Json::parse(text);
    InstallerPayload p;
    p.app_id = j.at("appId").get<std::string>();
    p.version = j.at("version").get<std::string>();
    // A false "machine" always comes back as current_user, so only these two hives round-trip.
    p.hive = j.at("machine").get<bool>() ? platform::RegistryHive::local_machine : platform::RegistryHive::current_user;
    p.view = j.at("view32").get<bool>() ? platform::RegistryView::bits32 : platform::RegistryView::bits64;
    for (const auto& f : j.at("files"))
      p.files.push_back({f.at("path").get<std::string>(), decode_base64(f.at("content")), f.at("mode").get<unsigned>()});
    p.uninstaller_name = j.at("uninstallerName").get<std::string>();
    p.transcript = j.at("transcript").get<std::string>();
    p.exit_code = j.at("exitCode").get<int>();
    p.install_elsewhere = j.at("installElsewhere").get<std::string>();
    p.location_trailing_slash = j.at("locationTrailingSlash").get<bool>();
    for (const auto& o : j.at("valueOverrides"))
      p.value_overrides.push_back({o.at("name").get<std::string>(), o.at("type").get<std::uint32_t>(),
                                   text_bytes(decode_base64(o.at("data"))), o.at("remove").get<bool>()});
    p.gate = j.at("gate").get<std::string>();
    p.uninstall_exit_code = j.at("uninstallExitCode").get<int>();
    p.uninstall_leaves_key = j.at("uninstallLeavesKey").get<bool>();
    p.uninstall_leaves = j.at("uninstallLeaves").get<std::vector<std::string>>();
    p.uninstall_gate = j.at("uninstallGate").get<std::string>();
    return p;
  } catch (const std::exception& error) {
    return base::fail(std::string("invalid installer payload: ") + error.what());
  }
}

// Size and SHA-256 are taken from each file's content in payload order, so the listing matches
// what the installer writes.
std::string files_json(const InstallerPayload& payload) {
  Json files = Json::array();
  for (const auto& f : payload.files)
    files.push_back({{"relativePath", f.path}, {"size", f.content.size()}, {"sha256", base::sha256_hex(f.content)}});
  return Json{{"schemaVersion", 1}, {"applicationVersion", payload.version}, {"files", std::move(files)}}.dump();
}

std::filesystem::path standin_program() { return INNO_STANDIN_PROGRAM; }

std::expected<std::string, base::Error> installer_bytes(const InstallerPayload& payload,
                                                       const std::filesystem::path& program) {
  // Read whole, not a character at a time: the sanitizer build's program is some 17 MB.
  auto read = platform::read_regular_file(program, 1u << 30);
  if (!read || read->empty()) return base::fail("cannot read " + program.string());
  std::string bytes = std::move(*read);
  std::string tail = payload_to_json(payload);
  const std::uint64_t length = tail.size();
  // Writes the length low byte first: a length of 300 (0x12C) gives 0x2C, 0x01, then six zero
  // bytes.
  for (int i = 0; i < 8; ++i) tail += static_cast<char>((length >> (8 * i)) & 0xff);
  tail.append(kMark.data(), kMark.size());
  return bytes + tail;
}

std::expected<void, base::Error> build_installer(const InstallerPayload& payload, const std::filesystem::path& out,
                                                 const std::filesystem::path& program) {
  auto bytes = installer_bytes(payload, program);
  if (!bytes) return std::unexpected(bytes.error());
  {
    // The inner scope closes the stream before chmod runs on the finished file.
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file.write(bytes->data(), static_cast<std::streamsize>(bytes->size())) || !file.flush())
      return base::fail("cannot write " + out.string());
  }
  if (::chmod(out.c_str(), 0755) != 0) return base::fail("cannot make " + out.string() + " executable");
  return {};
}

std::expected<AttachedPayload, base::Error> read_attached_payload(const std::filesystem::path& file) {
  auto in = platform::RegularFile::open(file);
  if (!in) return base::fail("cannot read " + file.string() + ": " + in.error().message());
  const std::uint64_t size = in->size();
  std::array<char, kTrailerSize> trailer{};
  const auto at = [&](std::span<char> into, std::uint64_t offset) {
    auto read = platform::read_all_at(in->descriptor(), into, static_cast<off_t>(offset));
    return read && *read == into.size();
  };
  // A file shorter than the trailer, a short read, or a mark other than kMark in trailer bytes
  // 8..15 all count as having no payload.
  if (size < kTrailerSize || !at(trailer, size - kTrailerSize) ||
      !std::equal(kMark.begin(), kMark.end(), trailer.begin() + 8))
    return base::fail("no payload attached to " + file.string());
  std::uint64_t length = 0;
  // Rebuilds the little-endian length from byte 7 down to byte 0: bytes 0x2C, 0x01 and six zeros
  // give 0x012C, which is 300.
  for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(trailer[static_cast<std::size_t>(i)]);
  // The payload must fit before the trailer; otherwise the start computed next would wrap around
  // below zero.
  if (length > size - kTrailerSize) return base::fail("damaged payload in " + file.string());
  // For a 1000-byte file with a 300-byte payload, start is 1000 − 16 − 300 = 684.
  const std::uint64_t start = size - kTrailerSize - length;
  std::string json(length, '\0');
  if (!at(json, start)) return base::fail("cannot read the payload of " + file.string());
  auto payload = payload_from_json(json);
  if (!payload) return std::unexpected(payload.error());
  // The start offset is the program's own length, which the installer uses to copy just the
  // program as its uninstaller.
  return AttachedPayload{std::move(*payload), start};
}

}  // namespace inno_standin
