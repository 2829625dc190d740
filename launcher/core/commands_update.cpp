/*
 * Registers the single command that checks a signed launcher manifest. Failures while parsing the
 * argument into a manifest are worded as argument errors. Only a parsed manifest reaches the
 * signature check, whose error passes through unchanged; success answers null.
 */
#include <array>

#include <fmt/format.h>

#include "base/error.hpp"
#include "launcher/core/command_args.hpp"
#include "launcher/core/commands.hpp"
#include "launcher/update/launcher_manifest.hpp"

namespace launcher::core {
namespace {

// The "manifest" argument; a manifest that cannot be read is the bridge's argument error, before any check.
std::expected<update::LauncherManifest, std::string> manifest_argument(const shell::CallRequest& call) {
  // TRY_ASSIGN returns at once with the error for a missing or unreadable argument.
  TRY_ASSIGN(const nlohmann::json value, CommandArgs(call).required<nlohmann::json>("manifest"));
  auto manifest = update::parse_launcher_manifest(value);
  if (!manifest) {
    return std::unexpected(fmt::format("invalid args `manifest` for command `{}`: {}", call.name, manifest.error()));
  }
  return manifest;
}

CommandResult verify_launcher_manifest(App&, shell::CallRequest& call) {
  TRY_ASSIGN(const auto manifest, manifest_argument(call));
  if (auto checked = update::verify_signed_launcher_manifest(manifest); !checked) return std::unexpected(checked.error());
  return nullptr;
}

// This table uses CommandEntry and RunClass, and its handler returns a result instead of answering
// a responder.
constexpr std::array kCommands = {
    CommandEntry{"verify_launcher_manifest", RunClass::kUiThread, verify_launcher_manifest},
};

}  // namespace

std::span<const CommandEntry> update_commands() { return kCommands; }

}  // namespace launcher::core
