// Stand-in setup programs for tests: one program that installs like an Inno Setup installer, or, under a
// name "unins<digits>.exe", uninstalls like its uninstaller. An installer file is that program with a
// payload attached (the files to install, the registration to write, and switches that make it misbehave
// on purpose). Every start appends one JSON line {"role", "argv", "exe"} to the payload's transcript file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/registry.hpp"

namespace inno_standin {

struct PayloadFile {
  std::string path;  // relative to the install folder, "/" as separator
  std::string content;
  unsigned mode = 0644;
};

// A value written over (or instead of) one of the registration's usual values.
struct ValueOverride {
  std::string name;
  std::uint32_t type = platform::kRegSz;
  std::vector<std::byte> data;  // raw bytes as stored
  bool remove = false;          // leave the value out altogether

  static ValueOverride text(std::string name, std::string_view value, std::uint32_t type = platform::kRegSz);
  static ValueOverride raw(std::string name, std::uint32_t type, std::vector<std::byte> data);
  static ValueOverride absent(std::string name);
};

struct InstallerPayload {
  std::string app_id;   // the key is <app_id>_is1 under the Uninstall key
  std::string version;  // DisplayVersion
  platform::RegistryHive hive = platform::RegistryHive::current_user;
  platform::RegistryView view = platform::RegistryView::bits64;
  std::vector<PayloadFile> files;
  std::string uninstaller_name = "unins000.exe";  // its log is the same name with ".dat"
  std::filesystem::path transcript;                // empty: no transcript

  // Installer behaviour.
  int exit_code = 0;                     // non-zero: installs nothing and exits with it
  std::filesystem::path install_elsewhere;  // installs here whatever /DIR= says
  bool location_trailing_slash = true;   // InstallLocation ends with "/"
  std::vector<ValueOverride> value_overrides;  // applied after the usual values, in order
  std::filesystem::path gate;            // after the transcript line, waits until this file exists

  // Uninstaller behaviour.
  int uninstall_exit_code = 0;               // non-zero: removes nothing and exits with it
  bool uninstall_leaves_key = false;         // the registration stays
  std::vector<std::string> uninstall_leaves;  // installed files that stay
  std::filesystem::path uninstall_gate;      // like gate, for the uninstaller
};

std::string payload_to_json(const InstallerPayload& payload);
std::expected<InstallerPayload, base::Error> payload_from_json(std::string_view text);

// The release's files.json for this payload: schemaVersion 1, the payload's version as
// applicationVersion, and every payload file with its size and SHA-256, in payload order.
std::string files_json(const InstallerPayload& payload);

// The stand-in program that this build made.
std::filesystem::path standin_program();

// The bytes of an installer file: `program` with `payload` attached.
std::expected<std::string, base::Error> installer_bytes(const InstallerPayload& payload,
                                                       const std::filesystem::path& program = standin_program());

// Writes an installer file at `out` (mode 0755): `program` with `payload` attached.
std::expected<void, base::Error> build_installer(const InstallerPayload& payload, const std::filesystem::path& out,
                                                 const std::filesystem::path& program = standin_program());

// The payload attached to `file` and the length of the program before it; fails when there is none.
struct AttachedPayload {
  InstallerPayload payload;
  std::uint64_t program_size = 0;
};
std::expected<AttachedPayload, base::Error> read_attached_payload(const std::filesystem::path& file);

}  // namespace inno_standin
