#include "launcher/installation/installation_error.hpp"

namespace launcher::installation {

std::string InstallationError::text() const {
  switch (kind) {
    case Kind::message:
    case Kind::unrecoverable:
    case Kind::database:
      return detail;
    case Kind::no_valid_installation:
      return std::string(kNoValidInstallation);
    case Kind::os:
      return code.message() + " (os error " + std::to_string(code.value()) + ")";
  }
  return detail;
}

}  // namespace launcher::installation
