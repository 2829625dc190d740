#include "launcher/installation/work_area.hpp"

#include "base/files.hpp"
#include "base/sha256.hpp"
#include "launcher/installation/file_checks.hpp"
#include "launcher/installation/path_components.hpp"
#include "platform/entry_status.hpp"
#include "platform/file.hpp"

namespace launcher::installation {
namespace {

std::unexpected<InstallationError> fail_os(std::error_code code) { return std::unexpected(InstallationError::os(code)); }

std::unexpected<InstallationError> fail_unrecoverable(std::string_view text) {
  return std::unexpected(InstallationError::unrecoverable(std::string(text)));
}

bool is_work_area_game_id(std::string_view game_id) {
  if (game_id.empty()) return false;
  for (const char c : game_id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_' || c == '.' || c == ':';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string work_area_marker_text(std::string_view game_id) {
  std::string text = "launcher-update-v1\n";
  text.append(game_id).append("\n");
  return text;
}

std::expected<std::filesystem::path, InstallationError> patch_workspace_path(std::string_view install_folder,
                                                                             std::string_view game_id) {
  const auto components = path_components(install_folder);
  const bool absolute = install_folder.starts_with('/');
  if (components.empty() || (!absolute && components.size() < 2) || holds_nul(install_folder)) {
    return fail_message(std::string(kInstallFolderWithoutParent));
  }
  if (!is_work_area_game_id(game_id)) return fail_message(std::string(kWorkAreaGameIdInvalid));
  std::string parent = absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    parent.append(components[i]);
    if (i + 2 < components.size()) parent += '/';
  }
  const std::string name = std::string(kWorkAreaPrefix) + base::sha256_hex(game_id).substr(0, 24);
  return base::join_path(parent, name);
}

std::expected<void, InstallationError> check_workspace_marker(const std::filesystem::path& work_area,
                                                              std::string_view game_id) {
  auto own = platform::entry_status(work_area);
  if (!own) return fail_os(own.error());
  if (own->type != platform::EntryType::directory || own->reparse_point()) return fail_unrecoverable(kWorkAreaTypeUnsafe);
  const auto marker_path = work_area / kWorkAreaMarkerName;
  auto marker = platform::entry_status(marker_path);
  if (!marker) return fail_os(marker.error());
  if (marker->type == platform::EntryType::directory || marker->reparse_point()) {
    return fail_unrecoverable(kWorkAreaMarkerInvalid);
  }
  // Opened as a regular file only: a FIFO or a device in its place is an error, never read.
  auto file = platform::RegularFile::open(marker_path);
  if (!file) return fail_os(file.error());
  auto bytes = file->read_to_end();
  if (!bytes) return fail_os(bytes.error());
  if (*bytes != work_area_marker_text(game_id)) return fail_unrecoverable(kWorkAreaOwnerMismatch);
  return {};
}

std::expected<void, InstallationError> remove_patch_workspace(const services::InstallationRecord& record) {
  auto path = patch_workspace_path(record.install_location, record.game_id);
  if (!path) return std::unexpected(path.error());
  if (!base::path_exists(*path)) return {};
  if (auto owned = check_workspace_marker(*path, record.game_id); !owned) return owned;
  if (auto clean = reject_managed_reparse_points(*path); !clean) return clean;
  if (auto removed = platform::remove_tree(*path); !removed) return fail_os(removed.error());
  return {};
}

bool rollback_data_present(const services::InstallationRecord& record) {
  auto path = patch_workspace_path(record.install_location, record.game_id);
  if (!path) return false;
  auto file = platform::RegularFile::open(*path / kRollbackFolderName / kRollbackMetadataName);
  return file.has_value();
}

}  // namespace launcher::installation
