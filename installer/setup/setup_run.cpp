#include "installer/setup/setup_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "installer/setup/archive.hpp"
#include "installer/setup/folder_rules.hpp"
#include "installer/setup/product.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"
#include "platform/test_steps.hpp"

namespace installer {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kTemporarySuffix = ".setup-new";
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kDataMode = 0644;

int complain(int code, const std::string& message) {
  std::fprintf(stderr, "setup: %s\n", message.c_str());
  return code;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_upper(std::string_view text, std::string_view upper) {
  if (text.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// A desktop entry's string value: "\" written as "\\".
std::string entry_string(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// One argument of an Exec line: quoted, with the characters that are special inside quotes escaped, then
// written as a string value, with "%" doubled so no field code arises.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : entry_string(quoted)) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

std::string in_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path + std::string(name);
}

// The door's own refusals ("Not a regular file") carry no system error number.
std::string error_text(const std::error_code& error) {
  if (error.category() == platform::file_refusal_category()) return error.message();
  return fmt::format("{} ({})", error.message(), error.value());
}

// "<what>: <error>：<path>".
std::string failure_at(std::string_view what, const std::error_code& error, const fs::path& path) {
  return fmt::format("{}: {}：{}", what, error_text(error), path.string());
}

// The same for a file replaced under a temporary name: until the rename, the error is the temporary file's.
std::string failure_at(std::string_view what, const platform::ReplaceError& error, const fs::path& path) {
  if (error.step != platform::ReplaceStep::kWrite) return failure_at(what, error.code, path);
  return failure_at(what, error.code, fs::path(path) += kTemporarySuffix);
}

// Creates `folder` and its missing parents with mode 0755, each flushed into its parent (the files written
// into them are flushed with their folders, but a power cut could still lose the folders themselves); the
// folders it created, outermost first.
std::expected<std::vector<fs::path>, std::string> create_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (fs::is_directory(at, error)) break;
    missing.push_back(at);
    if (!at.has_relative_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const auto& at : missing) {
    auto made = platform::make_folder(at, 0755);
    if (made) made = platform::flush_folder(at.parent_path());
    if (!made) return std::unexpected(failure_at("cannot create", made.error(), at));
  }
  return missing;
}

struct Record {
  std::string install_folder;  // as the setup program was given it, normalised
  std::string hive;
  std::set<std::string> files;
  std::set<std::string> folders;  // relative: the product's folders inside the install folder
  // The install folder is the product's and goes when it is empty; true in every record written now.
  bool created_install_folder = false;
  std::string menu_entry;
};

// ENOTDIR too: a folder on the way is something else, so nothing can be at the name.
bool absent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// Far above what this program writes: anything longer is not its own.
constexpr std::size_t kMaxRecordBytes = 1u << 20;
constexpr std::size_t kMaxMenuEntryBytes = 64u << 10;

// The record in `folder`: none when nothing is at its name, or when what is there is not a record
// this program wrote; an error naming the record when it cannot be read (not a regular file, a link, too
// long, no permission), which is never taken for no record.
std::expected<std::optional<Record>, std::string> read_record(const fs::path& folder) {
  const fs::path path = folder / kInstallRecordName;
  auto text = platform::read_regular_file(path, kMaxRecordBytes, platform::Links::refuse);
  if (!text && absent(text.error())) return std::nullopt;
  if (!text) return std::unexpected(failure_at("cannot read the record", text.error(), path));
  auto json = Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  Record record;
  try {
    record.install_folder = json.at("installFolder").get<std::string>();
    record.hive = json.at("hive").get<std::string>();
    for (const auto& file : json.at("files")) record.files.insert(file.get<std::string>());
    for (const auto& sub : json.at("folders")) record.folders.insert(sub.get<std::string>());
    record.created_install_folder = json.at("createdInstallFolder").get<bool>();
    record.menu_entry = json.at("menuEntry").get<std::string>();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (record.hive != "user" && record.hive != "machine") return std::nullopt;
  if (!std::ranges::all_of(record.files, is_archive_path) || !std::ranges::all_of(record.folders, is_archive_path)) {
    return std::nullopt;
  }
  return record;
}

std::expected<void, std::string> write_record(const fs::path& folder, const Record& record) {
  Json json{{"installFolder", record.install_folder},
            {"hive", record.hive},
            {"files", record.files},
            {"folders", record.folders},
            {"createdInstallFolder", record.created_install_folder},
            {"menuEntry", record.menu_entry}};
  const fs::path path = folder / kInstallRecordName;
  if (auto written = platform::replace_file_with_mode(path, json.dump(2) + "\n", kTemporarySuffix, kDataMode);
      !written) {
    return std::unexpected(failure_at("cannot write the record", written.error(), path));
  }
  return {};
}

std::expected<void, std::string> set_string(platform::RegistryKey& key, std::string_view name, std::string_view value) {
  if (auto set = key.set_value(name, platform::kRegSz, platform::registry_string_bytes(value)); !set) {
    return std::unexpected(fmt::format("cannot set {}: {}", name, error_text(set.error())));
  }
  return {};
}

std::expected<void, std::string> write_uninstall_entry(const SetupTargets& targets, std::string_view folder) {
  auto key = targets.registry->create_key(targets.hive, platform::RegistryView::bits64, kUninstallKey);
  if (!key) return std::unexpected(fmt::format("cannot create the uninstall entry: {}", error_text(key.error())));
  const std::string uninstaller = "\"" + in_folder(folder, kUninstallerName) + "\"";
  for (const auto& [name, value] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {"DisplayName", std::string(kProductFolderName)},
           {"DisplayVersion", targets.version},
           {"Publisher", "orvalesk"},
           {kInstallLocationValue, std::string(folder)},
           {"DisplayIcon", in_folder(folder, kIconName)},
           {"UninstallString", uninstaller},
           {"QuietUninstallString", uninstaller + " /S"}}) {
    if (auto set = set_string(*key, name, value); !set) return set;
  }
  return {};
}

// Removes the menu entry the record names while it is still the one this installation wrote. Another
// installation's entry stays, and so does one that cannot be read (reported): it is not proven ours.
int remove_menu_entry(const Record& record) {
  const fs::path menu_entry(record.menu_entry);
  if (menu_entry.filename() != kMenuEntryName) return kSetupDone;
  auto text = platform::read_regular_file(menu_entry, kMaxMenuEntryBytes, platform::Links::refuse);
  if (!text && absent(text.error())) return kSetupDone;
  if (!text) return complain(kSetupEntryFailed, failure_at("cannot read the menu entry", text.error(), menu_entry));
  if (*text != desktop_entry(record.install_folder)) return kSetupDone;
  std::error_code ignored;
  fs::remove(menu_entry, ignored);
  return kSetupDone;
}

}  // namespace

SetupArguments parse_setup_arguments(std::span<const std::string> args) {
  SetupArguments parsed;
  for (const auto& arg : args) {
    if (arg.size() == 2 && starts_with_upper(arg, "/S")) parsed.silent = true;
    if (starts_with_upper(arg, "/D=")) parsed.folder = arg.substr(3);
  }
  return parsed;
}

std::string desktop_entry(std::string_view folder) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Comment=课程AI智能体与虚拟仿真实训平台\n"
      "Exec={}\n"
      "Path={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Education;\n"
      "StartupWMClass=cn.orvalesk.launcher\n",
      kProductFolderName, exec_argument(in_folder(folder, kLauncherProgramName)), entry_string(folder),
      entry_string(in_folder(folder, kIconName)));
}

int run_setup(std::span<const std::string> args, std::string_view archive, const SetupTargets& targets) {
  const auto parsed = parse_setup_arguments(args);
  if (!parsed.folder) return complain(kSetupNoFolder, "no install folder (/D=<folder>)");
  if (!is_valid_install_folder(*parsed.folder)) return complain(kSetupInvalidFolder, "not an absolute folder: " + *parsed.folder);
  std::string folder = fs::path(*parsed.folder).lexically_normal().string();
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  auto entries = read_archive(archive);
  if (!entries) return complain(kSetupBadArchive, entries.error());

  // A record that cannot be read may name files of an older version that only it knows of: it stays as
  // it is, and nothing is installed over it.
  auto found = read_record(folder);
  if (!found) return complain(kSetupFilesFailed, found.error());
  Record record = found->value_or(Record{});
  if (auto created = create_folders(folder); !created) return complain(kSetupFilesFailed, created.error());
  // The install folder and the folders of the archive are the product's, whether this run made them or
  // found them: a run killed before it wrote its record leaves them behind with nothing to name them. The
  // uninstaller removes only those of them that are empty by then, so one that holds the user's files stays.
  record.created_install_folder = true;

  for (const auto& entry : *entries) {
    const fs::path target = fs::path(folder) / entry.path;
    if (auto made = create_folders(target.parent_path()); !made) return complain(kSetupFilesFailed, made.error());
    for (fs::path sub = fs::path(entry.path).parent_path(); !sub.empty(); sub = sub.parent_path()) {
      record.folders.insert(sub.string());
    }
    if (auto written = platform::replace_file_with_mode(target, entry.bytes, kTemporarySuffix,
                                              entry.program ? kProgramMode : kDataMode);
        !written) {
      return complain(kSetupFilesFailed, failure_at("cannot write", written.error(), target));
    }
    record.files.insert(entry.path);
  }

  const bool machine = targets.hive == platform::RegistryHive::local_machine;
  record.install_folder = folder;
  record.hive = machine ? "machine" : "user";
  const fs::path menu_entry = targets.menu_folder / kMenuEntryName;
  record.menu_entry = menu_entry.string();
  platform::test_step("setup-record-writing");
  if (auto written = write_record(folder, record); !written) return complain(kSetupFilesFailed, written.error());

  if (auto entry = write_uninstall_entry(targets, folder); !entry) return complain(kSetupEntryFailed, entry.error());
  if (auto made = create_folders(targets.menu_folder); !made) return complain(kSetupEntryFailed, made.error());
  if (auto written = platform::replace_file_with_mode(menu_entry, desktop_entry(folder), kTemporarySuffix, kDataMode);
      !written) {
    return complain(kSetupEntryFailed, failure_at("cannot write the menu entry", written.error(), menu_entry));
  }
  return kSetupDone;
}

int run_uninstall(const fs::path& folder, const platform::Registry& registry) {
  // Without a record that can be read nothing here is proven the product's: nothing is removed.
  auto found = read_record(folder);
  if (!found) return complain(kSetupFilesFailed, found.error());
  if (!*found) return complain(kSetupNoRecord, "no installation record in " + folder.string());
  const Record& record = **found;
  int result = kSetupDone;
  for (const auto& file : record.files) {
    std::error_code error;
    fs::remove(folder / file, error);
    if (error) result = complain(kSetupFilesFailed, failure_at("cannot remove", error, folder / file));
  }
  // Deepest first; a folder that still holds something (the user's own files) stays.
  for (auto sub = record.folders.rbegin(); sub != record.folders.rend(); ++sub) {
    std::error_code ignored;
    fs::remove(folder / *sub, ignored);
  }

  if (const int removed = remove_menu_entry(record); removed != kSetupDone) result = removed;

  const bool machine = record.hive == "machine";
  const auto hive = machine ? platform::RegistryHive::local_machine : platform::RegistryHive::current_user;
  // Only an entry that is not there is none: one that cannot be read stays, and is reported by its place.
  const auto unreadable = [&](const std::error_code& error) {
    return complain(kSetupEntryFailed, fmt::format("cannot read the uninstall entry: {}：{}\\{}", error_text(error),
                                                   machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER", kUninstallKey));
  };
  const auto absent = [](const std::error_code& error) { return error == std::errc::no_such_file_or_directory; };
  auto key = registry.open_key(hive, platform::RegistryView::bits64, kUninstallKey);
  if (!key && !absent(key.error())) result = unreadable(key.error());
  if (key) {
    auto location = key->value(kInstallLocationValue);
    if (!location && !absent(location.error())) result = unreadable(location.error());
    if (location && platform::utf16le_to_utf8(location->data) == record.install_folder + std::string(1, '\0')) {
      if (auto deleted = registry.delete_key(hive, platform::RegistryView::bits64, kUninstallKey); !deleted) {
        result = complain(kSetupEntryFailed, "cannot delete the uninstall entry: " + error_text(deleted.error()));
      }
    }
  }

  std::error_code ignored;
  fs::remove(folder / kInstallRecordName, ignored);
  if (record.created_install_folder) fs::remove(folder, ignored);
  return result;
}

}  // namespace installer
