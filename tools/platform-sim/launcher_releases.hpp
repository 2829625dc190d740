// Launcher releases as the platform publishes them: the signed manifest of a new launcher and the installer
// behind it. For the simulator's manifest route, its demonstration and the tests, which sign with a private
// key in PEM form (the build's throwaway test key, or one of their own).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/platform-sim/platform_sim.hpp"

namespace platform_sim {

// The ten signed fields of a launcher manifest.
struct LauncherRelease {
  std::string version = "0.3.0";
  std::string channel = "stable";
  std::string platform = "linux-x86_64";
  bool mandatory = false;
  std::string notes = "修复若干问题";
  std::string artifact_path;  // empty: "/launcher/Fennravel/updates/setup-<version>.exe"
  std::uint64_t size = 0;
  std::string sha256;
  std::string published_at = "2026-12-01T08:00:00Z";
  std::string minimum_version = "0.1.0";
};

// The signed fields as the platform writes them, in their order.
nlohmann::ordered_json launcher_manifest_fields(const LauncherRelease& release);

// The manifest as the platform serves it: the fifteen members, with `signedPayload` the base64 of `payload`
// (the compact text of `fields` when none is given) and `signature` the base64 of its RSASSA-PKCS1-v1_5
// SHA-256 signature by `private_key_pem`. Fails when the key does not read or cannot sign.
std::expected<nlohmann::ordered_json, std::string> sign_launcher_manifest(
    const nlohmann::ordered_json& fields, std::string_view private_key_pem,
    std::optional<std::string> payload = std::nullopt);

// The private half of the update key that a test build made for itself; empty when the build has none.
std::string test_update_private_key();

// Makes `installer` signable under the release's artifact path (purpose "launcher-update"), sets the
// release's size and SHA-256 from it and returns the manifest signed by `private_key_pem`. The simulator
// serves it only once it is passed to set_launcher_manifest().
std::expected<nlohmann::ordered_json, std::string> add_launcher_release(PlatformSim& sim, LauncherRelease release,
                                                                        std::string installer,
                                                                        std::string_view private_key_pem);

}  // namespace platform_sim
