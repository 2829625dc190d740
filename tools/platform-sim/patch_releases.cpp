// Releases that offer direct patches, and the control call that makes one from a release of the library:
//   POST /__sim/releases/patch  {gameId, releaseId, version, fromReleaseId, fault?, largeAsset?}
//        a release `releaseId` of the next version (next_version) of `fromReleaseId`'s files, offering one
//        patch from it, becomes current; `fault` is one of "wrong-format", "wrong-to-version", "other-base",
//        "output-differs", "uninstaller-log". Answers the release answer.
#include <algorithm>
#include <filesystem>
#include <random>

#include "base/sha256.hpp"
#include "tools/hpatchz/folder_patch.hpp"
#include "tools/platform-sim/sim_state.hpp"

namespace platform_sim {
namespace {

// Written into every patch entry; the wrong-format fault writes "hdiffpatch-wd-v4" in its place.
constexpr const char* kPatchFormat = "hdiffpatch-wd-v5";
constexpr const char* kPatchToolVersion = "5.1.1";
// marked_with_version puts this text, followed by the version, as the second line of a script.
constexpr std::string_view kVersionMark = "# version ";

nlohmann::ordered_json artifact(const std::string& id, const std::string& type, const std::string& path,
                                const std::string& bytes) {
  // `required` is always false; size and hex SHA-256 come from the given bytes.
  return {{"resourceId", id}, {"type", type}, {"relativePath", path}, {"size", bytes.size()},
          {"sha256", base::sha256_hex(bytes)}, {"required", false}};
}

// The piece size and the SHA-256 of each piece, as the installer's artifact carries them.
void add_pieces(nlohmann::ordered_json& into, std::string_view bytes, std::size_t piece_size) {
  into["pieceSize"] = piece_size;
  into["pieces"] = nlohmann::ordered_json::array();
  // The last piece may be shorter: 10 bytes in pieces of 4 give three hashes, over 4, 4 and 2
  // bytes; empty bytes give an empty list.
  for (std::size_t at = 0; at < bytes.size(); at += piece_size) {
    into["pieces"].push_back(base::sha256_hex(bytes.substr(at, piece_size)));
  }
}

std::vector<tools::hpatch::VersionFile> version_files(const inno_standin::InstallerPayload& payload) {
  std::vector<tools::hpatch::VersionFile> files;
  for (const auto& file : payload.files) files.push_back({file.path, file.content, file.mode});
  return files;
}

std::string uninstaller_log(const inno_standin::InstallerPayload& payload) {
  const auto& name = payload.uninstaller_name;
  // The name loses its last extension and gains ".dat", for example "unins000.exe" becomes
  // "unins000.dat"; a name with no dot keeps its whole text.
  return name.substr(0, name.rfind('.')) + ".dat";
}

nlohmann::ordered_json patch_entry(PlatformSim& sim, const std::string& game_id, const std::string& release_id,
                                   const inno_standin::InstallerPayload& base, const inno_standin::InstallerPayload& target,
                                   PatchFault fault, std::size_t piece_size) {
  auto old_files = version_files(base);
  auto new_files = version_files(target);
  // Every old file gains a newline, so the patch is made against contents that the kept base
  // release does not have.
  if (fault == PatchFault::kOtherBase) {
    for (auto& file : old_files) file.content += "\n";
  }
  // The first new file gains a newline, so applying the patch yields contents that differ from the
  // target release's files.
  if (fault == PatchFault::kOutputDiffers && !new_files.empty()) new_files.front().content += "\n";
  auto patch = tools::hpatch::make_patch(old_files, new_files);
  // The exception reaches add_patch_control, which answers it with 500.
  if (!patch) throw std::runtime_error("cannot make the patch: " + patch.error());

  const std::string base_files = inno_standin::files_json(base);
  // Ids follow the base version: base "1.0.0" gives "files-base-1.0.0", "patch-from-1.0.0" and the
  // path "patch-from-1.0.0.hpatch".
  const std::string base_id = "files-base-" + base.version;
  const std::string patch_id = "patch-from-" + base.version;
  // Both the base file list and the patch are stored as files of the new release, so they can be
  // signed through its release id.
  sim.add_release_file(game_id, release_id, base_id, base_files);
  sim.add_release_file(game_id, release_id, patch_id, *patch);
  auto base_artifact = artifact(base_id, "files-manifest", "base-files.json", base_files);
  // baseFilesSha256 repeats the hash inside the baseFiles artifact.
  nlohmann::ordered_json entry = {
      {"resourceId", patch_id},
      {"format", fault == PatchFault::kWrongFormat ? "hdiffpatch-wd-v4" : kPatchFormat},
      {"toolVersion", kPatchToolVersion},
      {"fromVersion", base.version},
      {"toVersion", fault == PatchFault::kWrongToVersion ? target.version + "-other" : target.version},
      {"baseFilesSha256", base_artifact["sha256"]},
      {"baseFiles", base_artifact},
      {"relativePath", patch_id + ".hpatch"},
      {"size", patch->size()},
      {"sha256", base::sha256_hex(*patch)}};
  add_pieces(entry, *patch, piece_size);
  return entry;
}

std::optional<PatchFault> fault_named(std::string_view name) {
  // An empty name means no fault; any unknown name gives nullopt, which the control route answers
  // 400.
  if (name.empty()) return PatchFault::kNone;
  if (name == "wrong-format") return PatchFault::kWrongFormat;
  if (name == "wrong-to-version") return PatchFault::kWrongToVersion;
  if (name == "other-base") return PatchFault::kOtherBase;
  if (name == "output-differs") return PatchFault::kOutputDiffers;
  if (name == "uninstaller-log") return PatchFault::kProducesUninstallerLog;
  return std::nullopt;
}

// The entry program of a later version: the same program, its second line naming the version, so an update
// changes it as a real one does and every version still starts the same way. Only a script ("#!") is marked.
std::string marked_with_version(std::string_view program, const std::string& version) {
  const auto first_line_end = program.find('\n');
  // A script without a newline after its first line, or any program not starting "#!", is returned
  // unchanged.
  if (!program.starts_with("#!") || first_line_end == std::string_view::npos) return std::string(program);
  std::string_view rest = program.substr(first_line_end + 1);
  // An earlier mark is dropped first: "#!/bin/sh\n# version 1.1.0\nrun\n" marked 1.2.0 becomes
  // "#!/bin/sh\n# version 1.2.0\nrun\n", keeping one mark line.
  if (rest.starts_with(kVersionMark)) {
    const auto mark_end = rest.find('\n');
    // A mark on the last line with no newline leaves nothing after it.
    rest = mark_end == std::string_view::npos ? std::string_view() : rest.substr(mark_end + 1);
  }
  return std::string(program.substr(0, first_line_end + 1)) + std::string(kVersionMark) + version + "\n" + std::string(rest);
}

void answer(httplib::Response& response, int status, const nlohmann::ordered_json& body) {
  response.status = status;
  // The status and the dumped body are written directly, with nothing else added to the answer.
  response.set_content(body.dump(), "application/json");
}

}  // namespace

void PlatformSim::keep_installable(const std::string& game_id, const std::string& release_id, Installable installable) {
  std::lock_guard lock(state_->mutex);
  // A later call for the same game and release replaces the earlier installable.
  state_->installables[game_id][release_id] = std::move(installable);
}

std::optional<PlatformSim::Installable> PlatformSim::installable(const std::string& game_id,
                                                                 const std::string& release_id) const {
  std::lock_guard lock(state_->mutex);
  const auto game = state_->installables.find(game_id);
  if (game == state_->installables.end()) return std::nullopt;
  const auto release = game->second.find(release_id);
  if (release == game->second.end()) return std::nullopt;
  // A copy is returned, so callers read it after the lock is released.
  return release->second;
}

nlohmann::ordered_json add_patch_release(PlatformSim& sim, const std::string& game_id, const std::string& release_id,
                                         inno_standin::InstallerPayload payload, const std::string& entry_executable,
                                         std::span<const PatchOffer> offers, std::size_t piece_size) {
  // The uninstaller-log fault changes the target payload itself, so every patch offered by this
  // release produces that file, not only the offer that named it.
  const bool log_in_output = std::ranges::any_of(offers, [](const PatchOffer& offer) {
    return offer.fault == PatchFault::kProducesUninstallerLog;
  });
  if (log_in_output) payload.files.push_back({uninstaller_log(payload), "not the uninstaller's log\n", 0644});

  nlohmann::ordered_json patches = nlohmann::ordered_json::array();
  for (const auto& offer : offers) {
    // Each base must already be kept as installable; a missing one throws, though patch files made
    // for earlier offers stay added.
    const auto base = sim.installable(game_id, offer.from_release_id);
    if (!base) throw std::runtime_error("no installable release " + offer.from_release_id + " of " + game_id);
    patches.push_back(patch_entry(sim, game_id, release_id, base->payload, payload, offer.fault, piece_size));
  }
  // The installable release's answer is extended and set again, so the served release lists the
  // installed files and the patches.
  auto answer = add_installable_release(sim, game_id, release_id, payload, entry_executable, piece_size);
  // The pages leave lists whose id starts with "files-" out of the downloads they show.
  const std::string files_json = inno_standin::files_json(payload);
  sim.add_release_file(game_id, release_id, "files-installed", files_json);
  answer["release"]["installedFiles"] = artifact("files-installed", "files-manifest", "files.json", files_json);
  answer["release"]["patches"] = std::move(patches);
  sim.set_release(game_id, answer);
  return answer;
}

inno_standin::InstallerPayload next_version(const inno_standin::InstallerPayload& payload, const std::string& version,
                                            const std::string& entry_executable, bool large_asset) {
  inno_standin::InstallerPayload next = payload;
  next.version = version;
  for (auto& file : next.files) {
    if (file.path == entry_executable) {
      // The entry program alone gets the version mark; other files get the stamp below.
      file.content = marked_with_version(file.content, version);
    } else if (!file.content.empty()) {
      // A few bytes in the middle change, as a data update would.
      const std::string stamp = "[" + version + "]";
      // For 20 bytes and "[1.1.0]" the 7 bytes from offset 10 are replaced, keeping 20 bytes. For
      // 4 bytes only 2 are replaced, so the file grows to 9, and a 1-byte file gets the stamp
      // inserted at its start.
      file.content.replace(file.content.size() / 2, std::min(stamp.size(), file.content.size() / 2), stamp);
    }
  }
  std::string asset = "assets added in " + version + "\n";
  if (large_asset) {
    // Random bytes pass into a patch whole, and into the installer in base64, a third larger, after the
    // stand-in program, which is many times larger in a sanitizer build. At four times that program, the
    // asset keeps a patch above 60 % (63 % at least) of the installer whatever the build.
    std::error_code unknown;
    // An error leaves `unknown` set, and the size then falls back to the 3 MiB floor.
    const auto program = std::filesystem::file_size(inno_standin::standin_program(), unknown);
    // Seeded from the version's hash, so the same version gives the same bytes within one build.
    std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(version)));
    // At least 3 << 20, which is 3,145,728 bytes; a 2 MiB program gives 8 MiB.
    asset.resize(std::max<std::uintmax_t>(3 << 20, unknown ? 0 : 4 * program));
    for (auto& byte : asset) byte = static_cast<char>(random() & 0xff);
  }
  next.files.push_back({"data/assets-" + version + ".bin", std::move(asset), 0644});
  return next;
}

void add_patch_control(PlatformSim::State& s) {
  // Registered without path_prefix, unlike the platform routes.
  s.server.Post("/__sim/releases/patch", [&s](const httplib::Request& request, httplib::Response& response) {
    if (!from_local_tool(request)) return answer(response, 403, {{"detail", "the control API serves local tools only"}});
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    auto text = [&](const char* name) {
      // A missing or non-string member reads as "", which the required texts reject and the fault
      // treats as none.
      return body.is_object() && body.contains(name) && body[name].is_string() ? body[name].get<std::string>() : "";
    };
    const std::string game_id = text("gameId"), release_id = text("releaseId"), version = text("version"),
                      from = text("fromReleaseId");
    const auto fault = fault_named(text("fault"));
    if (game_id.empty() || release_id.empty() || version.empty() || from.empty() || !fault) {
      return answer(response, 400, {{"detail", "gameId, releaseId, version and fromReleaseId are required texts; "
                                                "fault is one of wrong-format, wrong-to-version, other-base, "
                                                "output-differs, uninstaller-log"}});
    }
    // The base must have been kept with keep_installable, otherwise the answer is 404.
    const auto base = s.owner->installable(game_id, from);
    if (!base) return answer(response, 404, {{"detail", "the game's library has no installable release " + from}});
    // The body is an object here, since the required texts were found in it; a missing largeAsset
    // reads as false.
    const bool large = body.value("largeAsset", false);
    const PatchOffer offer{from, *fault};
    try {
      // The new payload is the base's next version, and add_patch_release sets it as the game's
      // current release.
      auto made = add_patch_release(*s.owner, game_id, release_id,
                                    next_version(base->payload, version, base->entry_executable, large),
                                    base->entry_executable, std::span(&offer, 1));
      answer(response, 200, made);
    } catch (const std::exception& error) {
      answer(response, 500, {{"detail", error.what()}});
    }
  });
}

}  // namespace platform_sim
