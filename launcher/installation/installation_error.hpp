// The error of every installation task (install, patch update, rollback, uninstall) and of the file,
// folder, registry and record steps they call. Its text is what the commands show the user.
#pragma once

#include <algorithm>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/sqlite.hpp"

namespace launcher::installation {

inline constexpr std::string_view kNoValidInstallation = "未找到对应 Inno AppId 的有效安装";

// What callers decide on is the kind; the text is only ever shown.
struct InstallationError {
  enum class Kind {
    message,                // a text of the installation steps
    unrecoverable,          // a text; the patch update reports it instead of asking for the full package
    no_valid_installation,  // no complete registration (or no record) for the application
    os,                     // a failed file, registry or process call
    database,               // a failed statement
    launcher_closing,       // no switch may begin: the launcher is closing (kLauncherClosing)
    // The registered uninstaller cannot start at all: its file is missing or no regular file (a text), or
    // the system refused to start it (its error). A folder on its way that cannot be read is an os error.
    uninstaller_unusable,
    // The application is uninstalled and its record gone; only its work area could not be removed (a text).
    work_area_left,
    // A link or mount point where the launcher's checks allow none (a text; the checks that know where name
    // it, the others leave it to their callers).
    reparse_point,
  };

  Kind kind = Kind::message;
  std::string detail;     // the text of the kinds given one; the database layer's text; the path of an os error
                          // (or of an uninstaller the system refused) where the step knows it
  std::error_code code;   // the system error of the os kind, and of an uninstaller the system refused
  int database_code = 0;  // the database layer's result code of the database kind

  static InstallationError message(std::string text) { return {Kind::message, std::move(text), {}, 0}; }
  static InstallationError unrecoverable(std::string text) { return {Kind::unrecoverable, std::move(text), {}, 0}; }
  static InstallationError no_valid_installation() { return {Kind::no_valid_installation, {}, {}, 0}; }
  static InstallationError os(std::error_code code) { return {Kind::os, {}, code, 0}; }
  // An os error on a path the user can mend: the text names it (up to a NUL, which no path can hold).
  static InstallationError os_at(std::error_code code, std::string path) {
    path.resize(std::min(path.size(), path.find('\0')));
    return {Kind::os, std::move(path), code, 0};
  }
  static InstallationError os_errno(int error) { return os({error, std::system_category()}); }
  static InstallationError database(const base::sqlite::Error& error) {
    return {Kind::database, error.message, {}, error.code};
  }
  static InstallationError launcher_closing();
  static InstallationError uninstaller_unusable(std::string text) {
    return {Kind::uninstaller_unusable, std::move(text), {}, 0};
  }
  static InstallationError uninstaller_unusable(std::error_code code, std::string path) {
    path.resize(std::min(path.size(), path.find('\0')));
    return {Kind::uninstaller_unusable, std::move(path), code, 0};
  }
  static InstallationError work_area_left(std::string text) { return {Kind::work_area_left, std::move(text), {}, 0}; }
  static InstallationError reparse_point(std::string text) { return {Kind::reparse_point, std::move(text), {}, 0}; }

  // The user-facing text: the text it was given, kNoValidInstallation, the system's description of an OS
  // error followed by "(os error N)" (a refusal of the file door: its description alone) and, where known,
  // "：<path>" (also for an uninstaller the system refused), or the database layer's text.
  std::string text() const;
};

inline std::unexpected<InstallationError> fail_message(std::string text) {
  return std::unexpected(InstallationError::message(std::move(text)));
}

// An os error met at `path`, named in the text so that the user can mend it and try again.
inline std::unexpected<InstallationError> fail_os_at(std::error_code code, const std::filesystem::path& path) {
  return std::unexpected(InstallationError::os_at(code, path.string()));
}

// The os error of a failed rename of `from` to `to`, named by the path it is about: `to` where something
// stood in the way (EEXIST, ENOTEMPTY) or where the entry went when only the flush after it failed
// (change_unflushed), else `from`, the entry that could not be moved.
InstallationError rename_error(std::error_code code, const std::filesystem::path& from,
                               const std::filesystem::path& to);
inline std::unexpected<InstallationError> fail_rename(std::error_code code, const std::filesystem::path& from,
                                                      const std::filesystem::path& to) {
  return std::unexpected(rename_error(code, from, to));
}

}  // namespace launcher::installation
