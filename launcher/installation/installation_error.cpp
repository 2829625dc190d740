#include "launcher/installation/installation_error.hpp"

#include "launcher/installation/file_ops.hpp"
#include "launcher/installation/switch_gate.hpp"
#include "platform/regular_file.hpp"

namespace launcher::installation {
namespace {

// The system's errors carry their number, as the user may look it up (also where a step marks one as its
// own, as an unflushed change); the file door's refusals are no system error and have none.
std::string os_text(const std::error_code& code) {
  if (code.category() == platform::file_refusal_category()) return code.message();
  return code.message() + " (os error " + std::to_string(code.value()) + ")";
}

}  // namespace

InstallationError rename_error(std::error_code code, const std::filesystem::path& from,
                               const std::filesystem::path& to) {
  const bool at_destination =
      code == std::errc::file_exists || code == std::errc::directory_not_empty || change_unflushed(code);
  return InstallationError::os_at(code, (at_destination ? to : from).string());
}

InstallationError InstallationError::launcher_closing() {
  return {Kind::launcher_closing, std::string(kLauncherClosing), {}, 0};
}

std::string InstallationError::text() const {
  switch (kind) {
    case Kind::message:
    case Kind::unrecoverable:
    case Kind::database:
    case Kind::launcher_closing:
    case Kind::work_area_left:
    case Kind::reparse_point:
      return detail;
    case Kind::no_valid_installation:
      return std::string(kNoValidInstallation);
    case Kind::os:
      return detail.empty() ? os_text(code) : os_text(code) + "：" + detail;
    case Kind::uninstaller_unusable:
      if (!code) return detail;
      return detail.empty() ? os_text(code) : os_text(code) + "：" + detail;
  }
  return detail;
}

}  // namespace launcher::installation
