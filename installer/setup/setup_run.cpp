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
#include "platform/folder.hpp"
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

// "<what>: <error>：<place>".
std::string failure_at(std::string_view what, const std::error_code& error, const std::string& place) {
  return fmt::format("{}: {}：{}", what, error_text(error), place);
}

std::string failure_at(std::string_view what, const std::error_code& error, const fs::path& path) {
  return failure_at(what, error, path.native());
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

// Nothing at a file's name: ENOTDIR too, as a folder on the way is something else, so nothing can be there.
bool absent(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// A key or value of the registry that is not there: only "no such key"; anything else at a key's name is an
// error of its own.
bool no_such_key(const std::error_code& error) { return error == std::errc::no_such_file_or_directory; }

// Nothing is written through a link or into a mount below the install folder: a folder of the product's
// that a link to a folder of the user's replaced would have the user's file of the same name replaced. The
// folders on the way to `relative` that exist are reached one name at a time, and the first that is not a
// folder of the install folder's own (a link, a mount, a file) is named; the rest are made by this run.
std::expected<void, std::string> check_folders_on_the_way(const fs::path& folder, const fs::path& relative) {
  auto at = platform::open_folder_below(folder, {}, false);
  if (!at && absent(at.error())) return {};
  if (!at) return std::unexpected(failure_at("cannot write", at.error(), folder));
  fs::path reached = folder;
  for (const auto& part : relative.parent_path()) {
    reached /= part;
    auto next = platform::open_folder_at(at->get(), part.native(), false);
    if (!next && next.error() == std::errc::no_such_file_or_directory) return {};
    if (!next) return std::unexpected(failure_at("cannot write", next.error(), reached));
    at = std::move(next);
  }
  return {};
}

platform::RegistryHive hive_of(const Record& record) {
  return record.hive == "machine" ? platform::RegistryHive::local_machine : platform::RegistryHive::current_user;
}

// The uninstall entry's place as a person finds it to mend it, as the launcher names a registration's.
std::string entry_place(platform::RegistryHive hive) {
  return fmt::format("{}\\{}",
                     hive == platform::RegistryHive::local_machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER",
                     kUninstallKey);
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

std::expected<void, std::string> write_uninstall_entry(const SetupTargets& targets, std::string_view folder) {
  const std::string place = entry_place(targets.hive);
  auto key = targets.registry->create_key(targets.hive, platform::RegistryView::bits64, kUninstallKey);
  if (!key) return std::unexpected(failure_at("cannot create the uninstall entry", key.error(), place));
  const std::string uninstaller = "\"" + in_folder(folder, kUninstallerName) + "\"";
  // InstallLocation first: an entry that a kill cuts short still says which installation it is, so that
  // installation's uninstall takes it away.
  const std::pair<std::string_view, std::string> values[] = {{kInstallLocationValue, std::string(folder)},
                                                             {"DisplayName", std::string(kProductFolderName)},
                                                             {"DisplayVersion", targets.version},
                                                             {"Publisher", "orvalesk"},
                                                             {"DisplayIcon", in_folder(folder, kIconName)},
                                                             {"UninstallString", uninstaller},
                                                             {"QuietUninstallString", uninstaller + " /S"}};
  for (const auto& [name, value] : values) {
    if (auto set = key->set_value(name, platform::kRegSz, platform::registry_string_bytes(value)); !set) {
      return std::unexpected(failure_at(fmt::format("cannot set {}", name), set.error(), place));
    }
    if (name == values[0].first) platform::test_step("setup-entry-first-value-written");
  }
  return {};
}

// Removals below a folder (the install folder, the menu folder), never through a link or into a mount on the
// way (what lies behind one stays), each failure reported with its path and `failure` as the exit code;
// flush() puts the removals on disk, before the record goes.
class FolderRemoval {
 public:
  FolderRemoval(int root, fs::path folder, int failure = kSetupFilesFailed)
      : root_(root), folder_(std::move(folder)), failure_(failure) {}

  void file(const fs::path& relative) { count(relative, platform::remove_file_below(root_, relative)); }
  void empty_folder(const fs::path& relative) { count(relative, platform::remove_empty_folder_below(root_, relative)); }
  void flush() {
    for (const auto& relative : changed_) {
      const fs::path path = relative.empty() ? folder_ : folder_ / relative;
      // A folder removed after its entries is gone: its removal is flushed with its parent.
      if (auto flushed = platform::flush_folder(path); !flushed && !absent(flushed.error())) {
        fail(failure_at("cannot remove", flushed.error(), path));
      }
    }
    changed_.clear();
  }
  int result() const { return result_; }

 private:
  void count(const fs::path& relative, const std::expected<bool, std::error_code>& removed) {
    if (!removed) fail(failure_at("cannot remove", removed.error(), folder_ / relative));
    if (removed.value_or(false)) changed_.insert(relative.parent_path());
  }
  void fail(const std::string& message) { result_ = complain(failure_, message); }

  int root_;
  fs::path folder_;
  int failure_;
  std::set<fs::path> changed_;  // relative: the folders that lost an entry
  int result_ = kSetupDone;
};

// The setup program's temporary name beside `name`.
std::string temporary_of(std::string_view name) {
  return std::string(name) + std::string(kTemporarySuffix);
}

// Removes the menu entry the record names while it is still the one this installation wrote, with what a
// setup run cut short left at its temporary name. Another installation's entry stays, and so does one that
// cannot be read (reported): it is not proven ours.
int remove_menu_entry(const Record& record) {
  const fs::path menu_entry(record.menu_entry);
  if (menu_entry.filename() != kMenuEntryName) return kSetupDone;
  auto text = platform::read_regular_file(menu_entry, kMaxMenuEntryBytes, platform::Links::refuse);
  if (!text && !absent(text.error())) {
    return complain(kSetupEntryFailed, failure_at("cannot read the menu entry", text.error(), menu_entry));
  }
  if (text && *text != desktop_entry(record.install_folder)) return kSetupDone;
  const fs::path menu_folder = menu_entry.parent_path();
  auto holder = platform::open_folder_below(menu_folder, {}, false);
  if (!holder && absent(holder.error())) return kSetupDone;
  if (!holder) return complain(kSetupEntryFailed, failure_at("cannot remove", holder.error(), menu_entry));
  FolderRemoval removal(holder->get(), menu_folder, kSetupEntryFailed);
  removal.file(temporary_of(kMenuEntryName));
  if (text) removal.file(kMenuEntryName);
  removal.flush();
  return removal.result();
}

// Deletes the uninstall entry while it is still this installation's: its InstallLocation names the record's
// folder (written first, so an entry a kill cut short is known too). Another installation's entry stays, and
// so does one that cannot be read or deleted, reported by its place.
int delete_uninstall_entry(const Record& record, const platform::Registry& registry) {
  const auto hive = hive_of(record);
  const std::string place = entry_place(hive);
  auto key = registry.open_key(hive, platform::RegistryView::bits64, kUninstallKey);
  if (!key && no_such_key(key.error())) return kSetupDone;
  if (!key) return complain(kSetupEntryFailed, failure_at("cannot read the uninstall entry", key.error(), place));
  auto location = key->value(kInstallLocationValue);
  if (!location && no_such_key(location.error())) return kSetupDone;
  if (!location) {
    return complain(kSetupEntryFailed, failure_at("cannot read the uninstall entry", location.error(), place));
  }
  if (platform::utf16le_to_utf8(location->data) != record.install_folder + std::string(1, '\0')) return kSetupDone;
  if (auto deleted = registry.delete_key(hive, platform::RegistryView::bits64, kUninstallKey);
      !deleted && !no_such_key(deleted.error())) {
    return complain(kSetupEntryFailed, failure_at("cannot delete the uninstall entry", deleted.error(), place));
  }
  return kSetupDone;
}

// The last steps, once everything else is gone: the record, the uninstaller (when `uninstaller`), then the
// install folder (when `install_folder`) once empty (something of the user's there keeps it). The record goes
// first: an uninstall that ends between the two leaves the uninstaller alone in its folder, which finishes
// when run again.
int remove_record_and_uninstaller(FolderRemoval& removal, const fs::path& folder, bool uninstaller,
                                  bool install_folder) {
  removal.file(temporary_of(kInstallRecordName));
  removal.file(kInstallRecordName);
  removal.flush();
  if (removal.result() != kSetupDone) return removal.result();
  platform::test_step("uninstall-record-removed");
  if (uninstaller) removal.file(kUninstallerName);
  platform::test_step("uninstall-uninstaller-removed");
  if (removal.result() != kSetupDone || !install_folder) return removal.result();
  auto parent = platform::open_folder_below(folder.parent_path(), {}, false);
  auto removed = parent ? platform::remove_empty_folder_at(parent->get(), folder.filename().native())
                        : std::expected<bool, std::error_code>(std::unexpected(parent.error()));
  if (!removed) return complain(kSetupFilesFailed, failure_at("cannot remove", removed.error(), folder));
  return kSetupDone;
}

// The uninstaller finds no record beside it. Standing alone in its folder (with at most what a run cut short
// left at the record's or its own temporary name), it is what an uninstall that ended between the record
// and the uninstaller leaves, or an install that ended before its record: it removes itself and the folder.
// Anything else there is not proven the product's, and nothing is removed.
int finish_without_record(const fs::path& folder) {
  const std::set<std::string> leftovers{std::string(kUninstallerName), temporary_of(kUninstallerName),
                                        temporary_of(kInstallRecordName)};
  bool uninstaller = false;
  auto alone = platform::walk_tree(folder, [&](const platform::TreeEntry& entry) {
    if (!entry.is_regular() || !leftovers.contains(std::string(entry.name))) return platform::TreeStep::kStop;
    uninstaller = uninstaller || entry.name == kUninstallerName;
    return platform::TreeStep::kNext;
  });
  auto root = platform::open_folder_below(folder, {}, false);
  if (!alone || !*alone || !uninstaller || !root) {
    return complain(kSetupNoRecord, "no installation record in " + folder.string());
  }
  FolderRemoval removal(root->get(), folder);
  removal.file(temporary_of(kUninstallerName));
  return remove_record_and_uninstaller(removal, folder, true, true);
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
  for (const auto& entry : *entries) {
    if (auto checked = check_folders_on_the_way(folder, entry.path); !checked) {
      return complain(kSetupFilesFailed, checked.error());
    }
  }
  if (auto created = create_folders(folder); !created) return complain(kSetupFilesFailed, created.error());
  platform::test_step("setup-folder-created");
  // The install folder and the folders of the archive are the product's, whether this run made them or
  // found them. The uninstaller removes only those of them that are empty by then, so one that holds the
  // user's files stays.
  record.created_install_folder = true;
  // The record names all that this run writes before any of it is written, so that whatever a kill leaves
  // (files, folders, what stands at their temporary names) goes with the uninstall.
  for (const auto& entry : *entries) {
    record.files.insert(entry.path);
    for (fs::path sub = fs::path(entry.path).parent_path(); !sub.empty(); sub = sub.parent_path()) {
      record.folders.insert(sub.string());
    }
  }
  const bool machine = targets.hive == platform::RegistryHive::local_machine;
  record.install_folder = folder;
  record.hive = machine ? "machine" : "user";
  const fs::path menu_entry = targets.menu_folder / kMenuEntryName;
  record.menu_entry = menu_entry.string();

  const auto write = [&](const ArchiveEntry& entry) -> std::expected<void, std::string> {
    const fs::path target = fs::path(folder) / entry.path;
    if (auto made = create_folders(target.parent_path()); !made) return std::unexpected(made.error());
    if (auto written = platform::replace_file_with_mode(target, entry.bytes, kTemporarySuffix,
                                                        entry.program ? kProgramMode : kDataMode);
        !written) {
      return std::unexpected(failure_at("cannot write", written.error(), target));
    }
    return {};
  };
  // The uninstaller goes in before its record: from then on, whatever a kill leaves, something in the folder
  // can remove it.
  const auto uninstaller = std::ranges::find(*entries, kUninstallerName, &ArchiveEntry::path);
  if (uninstaller != entries->end()) {
    if (auto written = write(*uninstaller); !written) return complain(kSetupFilesFailed, written.error());
  }
  platform::test_step("setup-record-writing");
  if (auto written = write_record(folder, record); !written) return complain(kSetupFilesFailed, written.error());
  platform::test_step("setup-record-written");
  for (const auto& entry : *entries) {
    if (entry.path == kUninstallerName) continue;
    if (auto written = write(entry); !written) return complain(kSetupFilesFailed, written.error());
    platform::test_step("setup-file-written");
  }
  platform::test_step("setup-files-written");

  if (auto entry = write_uninstall_entry(targets, folder); !entry) return complain(kSetupEntryFailed, entry.error());
  if (auto made = create_folders(targets.menu_folder); !made) return complain(kSetupEntryFailed, made.error());
  platform::test_step("setup-menu-entry-writing");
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
  if (!*found) return finish_without_record(folder);
  const Record& record = **found;
  auto root = platform::open_folder_below(folder, {}, false);
  if (!root) return complain(kSetupFilesFailed, failure_at("cannot remove", root.error(), folder));

  // The product's files with what a run cut short left at their temporary names (the uninstaller, which
  // goes last, aside), then its folders that are empty by then, deepest first.
  FolderRemoval removal(root->get(), folder);
  for (const auto& file : record.files) {
    if (file != kUninstallerName) removal.file(file);
    removal.file(temporary_of(file));
    platform::test_step("uninstall-file-removed");
  }
  for (auto sub = record.folders.rbegin(); sub != record.folders.rend(); ++sub) removal.empty_folder(*sub);
  removal.flush();
  platform::test_step("uninstall-folders-removed");
  int result = removal.result();
  if (const int removed = remove_menu_entry(record); removed != kSetupDone) result = removed;
  platform::test_step("uninstall-menu-entry-removed");
  if (const int deleted = delete_uninstall_entry(record, registry); deleted != kSetupDone) result = deleted;
  platform::test_step("uninstall-entry-deleted");

  // Until all else is gone (what stays on purpose aside), the record and the uninstaller stay, so that
  // running the uninstaller again finishes the removal.
  if (result != kSetupDone) return result;
  return remove_record_and_uninstaller(removal, folder, record.files.contains(std::string(kUninstallerName)),
                                       record.created_install_folder);
}

}  // namespace installer
