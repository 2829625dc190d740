// The error of every installation task (install, patch update, rollback, uninstall) and of the file,
// folder, registry and record steps they call. Its text is what the commands show the user.
#pragma once

#include <expected>
#include <string>
#include <system_error>

#include "base/sqlite.hpp"

namespace launcher::installation {

inline constexpr std::string_view kNoValidInstallation = "未找到对应 Inno AppId 的有效安装";

struct InstallationError {
  enum class Kind {
    message,                // a text of the installation steps
    unrecoverable,          // a text; the patch update reports it instead of asking for the full package
    no_valid_installation,  // no complete registration (or no record) for the application
    os,                     // a failed file, registry or process call
    database,               // a failed statement
  };

  Kind kind = Kind::message;
  std::string detail;    // the text of message and unrecoverable; the database layer's text
  std::error_code code;  // the system error of the os kind
  int database_code = 0;  // the database layer's result code of the database kind

  static InstallationError message(std::string text) { return {Kind::message, std::move(text), {}, 0}; }
  static InstallationError unrecoverable(std::string text) { return {Kind::unrecoverable, std::move(text), {}, 0}; }
  static InstallationError no_valid_installation() { return {Kind::no_valid_installation, {}, {}, 0}; }
  static InstallationError os(std::error_code code) { return {Kind::os, {}, code, 0}; }
  static InstallationError os_errno(int error) { return os({error, std::system_category()}); }
  static InstallationError database(const base::sqlite::Error& error) {
    return {Kind::database, error.message, {}, error.code};
  }

  // The user-facing text: the message itself, kNoValidInstallation, the system's description of an OS
  // error followed by "(os error N)", or the database layer's text.
  std::string text() const;
};

inline std::unexpected<InstallationError> fail_message(std::string text) {
  return std::unexpected(InstallationError::message(std::move(text)));
}

}  // namespace launcher::installation
