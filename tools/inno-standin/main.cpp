// The stand-in setup program. As an installer file (the program with a payload attached) it takes
// /SILENT or /VERYSILENT, /SUPPRESSMSGBOXES, /NORESTART, /SP- and /DIR=<folder> in any case, writes the
// payload's files into the folder, copies itself there as its uninstaller with a log beside it, and writes
// its registration. Started under a name "unins<digits>.exe" it reads that log, removes exactly the files
// it lists (never through a link) and the registration. Every file it reads or writes by name goes through
// the programs' file door: it replaces its files by rename (never opening, and so never blocking on, a FIFO
// or a device standing at their names), and reads its log only when that is a regular file. Exit codes: 0
// done, 3 not silent, 4 no folder, 5 gate never opened, 6 a file or the registry failed, 7 no payload or log
// (or a log that is no regular file); a payload's own codes as it asks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/folder.hpp"
#include "platform/regular_file.hpp"
#include "tools/inno-standin/installer_payload.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using inno_standin::InstallerPayload;

constexpr std::string_view kUninstallKey = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\)";
// An uninstall log lists the files of one application; one this long is no log of ours.
constexpr std::size_t kMaxLogBytes = 64u << 20;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_uninstaller_name(const std::string& name) {
  const std::string folded = lower(name);
  if (!folded.starts_with("unins") || !folded.ends_with(".exe") || folded.size() <= 9) return false;
  for (std::size_t i = 5; i < folded.size() - 4; ++i)
    if (folded[i] < '0' || folded[i] > '9') return false;
  return true;
}

int complain(const std::string& message, int code) {
  std::fprintf(stderr, "inno-standin: %s\n", message.c_str());
  return code;
}

// One line per start, written with one append so that concurrent starts never interleave.
void record_start(const fs::path& transcript, const char* role, int argc, char** argv, const fs::path& exe) {
  if (transcript.empty()) return;
  Json args = Json::array();
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  const std::string line = Json{{"role", role}, {"argv", std::move(args)}, {"exe", exe.string()}}.dump() + "\n";
  (void)platform::append_to_file(transcript, line, 0644);
}

bool wait_for_gate(const fs::path& gate) {
  if (gate.empty()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(gate)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Puts `content` in place at `path` with exactly `mode`: written beside it, then renamed over whatever stands
// there, so that nothing at the name is opened (a folder there fails the rename).
bool write_file(const fs::path& path, std::string_view content, unsigned mode) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  return platform::replace_file_with_mode(path, content, ".standin-tmp", mode).has_value();
}

// The first `length` bytes of the regular file `path`.
std::expected<std::string, std::error_code> read_start(const fs::path& path, std::uint64_t length) {
  auto file = platform::RegularFile::open(path);
  if (!file) return std::unexpected(file.error());
  if (file->size() < length) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::string bytes(length, '\0');
  auto read = platform::read_all_at(file->descriptor(), bytes, 0);
  if (!read) return std::unexpected(read.error());
  if (*read != length) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

// The uninstall log at `path`, a regular file at its own name (a link there is refused).
std::expected<std::string, std::error_code> read_log(const fs::path& path) {
  return platform::read_regular_file(path, kMaxLogBytes, platform::Links::refuse);
}

std::expected<platform::Registry, int> open_registry() {
  auto roots = platform::default_registry_roots();
  if (!roots) return std::unexpected(complain(roots.error().message, 6));
  return platform::Registry(*roots);
}

int install(int argc, char** argv, const fs::path& exe) {
  auto attached = inno_standin::read_attached_payload(exe);
  if (!attached) return complain(attached.error().message, 7);
  const InstallerPayload& payload = attached->payload;
  record_start(payload.transcript, "installer", argc, argv, exe);

  bool silent = false;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::string folded = lower(arg);
    if (folded == "/silent" || folded == "/verysilent") silent = true;
    else if (folded.starts_with("/dir=")) folder = arg.substr(5);
    // /SUPPRESSMSGBOXES, /NORESTART, /SP- change nothing here; unknown switches are ignored as Inno does.
  }
  if (!silent) return complain("only silent installs are supported", 3);
  if (!wait_for_gate(payload.gate)) return complain("gate never opened", 5);
  if (payload.exit_code != 0) return payload.exit_code;
  const fs::path target = !payload.install_elsewhere.empty() ? payload.install_elsewhere : fs::path(folder);
  if (target.empty() || !target.is_absolute()) return complain("no install folder", 4);

  // The uninstall log keeps what earlier installs into the same folder wrote, as Inno appends to it.
  const fs::path uninstaller = target / payload.uninstaller_name;
  const fs::path log = fs::path(uninstaller).replace_extension(".dat");
  std::set<std::string> files;
  std::set<std::string> folders;
  // A log that cannot be read, or no log at all, is replaced by one of this install alone.
  if (const auto text = read_log(log)) {
    try {
      const Json old = Json::parse(*text);
      for (const auto& f : old.at("files")) files.insert(f.get<std::string>());
      for (const auto& d : old.at("folders")) folders.insert(d.get<std::string>());
    } catch (const std::exception&) {
    }
  }
  std::error_code error;
  fs::create_directories(target, error);
  for (const auto& file : payload.files) {
    if (!write_file(target / file.path, file.content, file.mode)) return complain("cannot write " + file.path, 6);
    files.insert(file.path);
    for (fs::path parent = fs::path(file.path).parent_path(); !parent.empty(); parent = parent.parent_path())
      folders.insert(parent.string());
  }
  const auto program = read_start(exe, attached->program_size);
  if (!program) return complain("cannot read its own program: " + program.error().message(), 7);
  if (!write_file(uninstaller, *program, 0755)) return complain("cannot write the uninstaller", 6);

  Json uninstall_log{{"appId", payload.app_id},
                     {"machine", payload.hive == platform::RegistryHive::local_machine},
                     {"view32", payload.view == platform::RegistryView::bits32},
                     {"files", files},
                     {"folders", folders},
                     {"transcript", payload.transcript.string()},
                     {"exitCode", payload.uninstall_exit_code},
                     {"leavesKey", payload.uninstall_leaves_key},
                     {"leaves", payload.uninstall_leaves},
                     {"gate", payload.uninstall_gate.string()}};
  if (!write_file(log, uninstall_log.dump(1), 0644)) return complain("cannot write the uninstall log", 6);

  auto registry = open_registry();
  if (!registry) return registry.error();
  auto key = registry->create_key(payload.hive, payload.view, std::string(kUninstallKey) + payload.app_id + "_is1");
  if (!key) return complain("cannot create the registration: " + key.error().message(), 6);
  std::string location = target.string();
  if (payload.location_trailing_slash && !location.ends_with('/')) location += '/';
  const std::string quoted = "\"" + uninstaller.string() + "\"";
  const auto text = [&](std::string_view name, std::string_view value) {
    return key->set_value(name, platform::kRegSz, platform::registry_string_bytes(value)).has_value();
  };
  bool written = text("InstallLocation", location) && text("DisplayVersion", payload.version) &&
                 text("DisplayName", payload.app_id) && text("UninstallString", quoted) &&
                 text("QuietUninstallString", quoted + " /SILENT");
  for (const auto& change : payload.value_overrides) {
    if (change.remove) (void)key->delete_value(change.name);
    else written = written && key->set_value(change.name, change.type, change.data).has_value();
  }
  if (!written) return complain("cannot write the registration", 6);
  return 0;
}

int uninstall(int argc, char** argv, const fs::path& exe) {
  const fs::path log = fs::path(exe).replace_extension(".dat");
  // Anything but a regular file there (a FIFO would hold the uninstall for good) is refused at once.
  const auto text = read_log(log);
  if (!text) return complain("cannot read the uninstall log " + log.string() + ": " + text.error().message(), 7);
  Json entry;
  try {
    entry = Json::parse(*text);
  } catch (const std::exception&) {
    return complain("no uninstall log at " + log.string(), 7);
  }
  try {
    record_start(entry.at("transcript").get<std::string>(), "uninstaller", argc, argv, exe);
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
      const std::string folded = lower(argv[i]);
      if (folded == "/silent" || folded == "/verysilent") silent = true;
    }
    if (!silent) return complain("only silent uninstalls are supported", 3);
    if (!wait_for_gate(entry.at("gate").get<std::string>())) return complain("gate never opened", 5);
    if (const int code = entry.at("exitCode").get<int>(); code != 0) return code;

    const fs::path folder = exe.parent_path();
    const auto leaves = entry.at("leaves").get<std::set<std::string>>();
    const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return complain("cannot open " + folder.string(), 6);
    // Never through a link or into a mount on the way: a folder the user moved elsewhere and linked back, or
    // shares between installations, keeps what is in it.
    for (const auto& file : entry.at("files"))
      if (!leaves.contains(file.get<std::string>())) (void)platform::remove_file_below(root, file.get<std::string>());
    // Deepest folders first; a folder that still holds something stays.
    auto folders = entry.at("folders").get<std::vector<std::string>>();
    std::ranges::sort(folders, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const auto& sub : folders) (void)platform::remove_empty_folder_below(root, sub);
    ::close(root);
    std::error_code error;
    fs::remove(log, error);
    fs::remove(exe, error);
    fs::remove(folder, error);

    if (!entry.at("leavesKey").get<bool>()) {
      auto registry = open_registry();
      if (!registry) return registry.error();
      const auto hive = entry.at("machine").get<bool>() ? platform::RegistryHive::local_machine
                                                        : platform::RegistryHive::current_user;
      const auto view = entry.at("view32").get<bool>() ? platform::RegistryView::bits32 : platform::RegistryView::bits64;
      auto deleted = registry->delete_key(hive, view, std::string(kUninstallKey) + entry.at("appId").get<std::string>() + "_is1");
      if (!deleted && deleted.error() != std::errc::no_such_file_or_directory)
        return complain("cannot delete the registration: " + deleted.error().message(), 6);
    }
    return 0;
  } catch (const std::exception& error) {
    return complain(std::string("damaged uninstall log: ") + error.what(), 7);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) return complain("cannot find its own file", 7);
  return is_uninstaller_name(exe.filename().string()) ? uninstall(argc, argv, exe) : install(argc, argv, exe);
}
