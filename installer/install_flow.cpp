#include "installer/install_flow.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <optional>

#include "base/sha256.hpp"
#include "base/text.hpp"
#include "installer/command_line.hpp"
#include "installer/install_folder.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"
#include "platform/test_steps.hpp"

namespace installer {
namespace {

constexpr std::string_view kEmptyPath = "install path is empty";
constexpr std::string_view kWriteFailed = "无法写入安装文件：{}";
constexpr std::string_view kReadBackFailed = "安装文件写入后无法读取：{}";
constexpr std::string_view kCheckFailed = "安装文件校验失败，可能被安全软件拦截。";
constexpr std::string_view kInvalidFolder = "安装路径必须是有效的绝对路径";
constexpr std::string_view kElevationCancelled = "已取消管理员授权，安装未完成";
constexpr std::string_view kStartFailed = "启动安装包失败：{}";
constexpr std::string_view kWaitFailed = "等待安装进程失败：{}";
constexpr std::string_view kSetupFailed = "安装未完成，安装程序退出码：{}";
constexpr std::string_view kCleanupFailed = "安装结果：{}；清理临时文件失败：{}";
constexpr std::string_view kAbnormalEnd = "安装任务异常：{}";

// pkexec's own exit codes: the user dismissed the authentication dialog, or authorisation failed.
constexpr int kElevationDismissed = 126;
constexpr int kElevationRefused = 127;

// The door's own refusals ("Not a regular file") carry no system error number.
std::string error_text(const std::error_code& error) {
  if (error.category() == platform::file_refusal_category()) return error.message();
  return fmt::format("{} ({})", error.message(), error.value());
}

// The error's text and the path it happened at: "<error>：<path>".
std::string error_at(const std::error_code& error, const std::filesystem::path& path) {
  return error_text(error) + "：" + path.string();
}

std::string file_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return fmt::format("zentrova_launcher_setup_{}_{}", ::getpid(), nanoseconds);
}

// The private folder of one run (0700, made fresh, so no other user can plant or swap the file), removed
// with everything in it when the run ends.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, std::error_code> make(const InstallSettings& settings) {
    std::filesystem::path parent = settings.temp_folder;
    if (auto noexec = platform::forbids_running_programs(parent); !noexec || *noexec) {
      parent = settings.fallback_folder;
      std::error_code error;
      std::filesystem::create_directories(parent, error);
      if (error) return std::unexpected(error);
    }
    auto folder = platform::make_private_folder(parent, "zentrova-setup-");
    if (!folder) return std::unexpected(folder.error());
    return PrivateFolder(std::move(*folder));
  }
  PrivateFolder(PrivateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PrivateFolder& operator=(PrivateFolder&&) = delete;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

std::expected<void, std::string> write_setup_file(const SetupProgram& setup, const std::filesystem::path& file) {
  auto fd = platform::open_regular(file, O_WRONLY | O_CREAT | O_EXCL, platform::Links::refuse, 0700);
  if (!fd) return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), error_at(fd.error(), file)));
  const std::string_view bytes(reinterpret_cast<const char*>(setup.bytes.data()), setup.bytes.size());
  if (auto written = platform::write_all(fd->get(), bytes); !written) {
    return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), error_at(written.error(), file)));
  }
  if (auto closed = fd->close(); !closed) {
    return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), error_at(closed.error(), file)));
  }
  return {};
}

// The length of the setup file as written, read back through the file itself.
std::expected<std::uint64_t, std::string> written_size(const std::filesystem::path& file) {
  auto written = platform::RegularFile::open(file, platform::Links::refuse);
  if (!written) return std::unexpected(fmt::format(fmt::runtime(kReadBackFailed), error_at(written.error(), file)));
  return written->size();
}

// The setup file opened for reading, when what it holds now is the setup program the installer carries.
std::optional<platform::FileDescriptor> open_intact_setup(const SetupProgram& setup, const std::filesystem::path& file) {
  auto fd = platform::open_regular(file, O_RDONLY, platform::Links::refuse);
  if (!fd) return std::nullopt;
  base::Sha256 state;
  auto read = platform::sha256_file(fd->get(), state);
  if (!read || *read != setup.bytes.size() || state.finish_hex() != setup.sha256) return std::nullopt;
  return std::move(*fd);
}

std::expected<void, std::string> start_and_wait(const InstallSettings& settings, const std::filesystem::path& file,
                                                const std::string& folder) {
  if (!is_valid_install_folder(folder)) return std::unexpected(std::string(kInvalidFolder));
  std::vector<std::string> argv{file.string(), "/S", "/D=" + folder};
  const bool elevated = settings.needs_elevation && settings.needs_elevation(folder);
  if (elevated) argv.insert(argv.begin(), settings.elevator);
  auto checked = open_intact_setup(settings.setup, file);
  if (!checked) return std::unexpected(std::string(kCheckFailed));
  platform::test_step("setup-checked");

  platform::ProcessOptions options{.argv = argv,
                                   .input = platform::ChildStream::kNull,
                                   .output = platform::ChildStream::kInherit,
                                   .error = platform::ChildStream::kInherit};
  // Without elevation the setup program is started by its path, and only while that path still names the
  // file that was checked. pkexec takes a path, which it resolves itself as another user after its
  // authentication dialog, and passes no descriptor on: there the check just above is the last one.
  if (!elevated) options.program_file = checked->get();
  auto process = platform::Process::start(options);
  if (!process) return std::unexpected(fmt::format(fmt::runtime(kStartFailed), process.error().message));
  const auto ended = process->wait();
  if (!ended) return std::unexpected(fmt::format(fmt::runtime(kWaitFailed), ended.error().message()));
  const int status = **ended;
  if (status == 0) return {};
  if (elevated && status == kElevationDismissed) return std::unexpected(std::string(kElevationCancelled));
  if (elevated && status == kElevationRefused) {
    return std::unexpected(fmt::format(fmt::runtime(kStartFailed),
                                       fmt::format("{} 未取得授权 (退出码 {})", settings.elevator, status)));
  }
  return std::unexpected(fmt::format(fmt::runtime(kSetupFailed), static_cast<unsigned>(status)));
}

// Runs the setup program and always removes its file afterwards; a failed removal replaces the outcome.
std::expected<void, std::string> run_setup_and_wait(const InstallSettings& settings, const std::filesystem::path& file,
                                                    const std::string& folder) {
  auto outcome = start_and_wait(settings, file, folder);
  std::error_code removed;
  std::filesystem::remove(file, removed);
  if (removed && removed != std::errc::no_such_file_or_directory) {
    return std::unexpected(fmt::format(fmt::runtime(kCleanupFailed), outcome_marker(outcome), error_text(removed)));
  }
  return outcome;
}

std::expected<void, std::string> install(const InstallSettings& settings, const std::string& folder) {
  wait_for_handing_over_process(settings);

  auto private_folder = PrivateFolder::make(settings);
  if (!private_folder) return std::unexpected(fmt::format(fmt::runtime(kWriteFailed), error_text(private_folder.error())));
  const auto file = private_folder->path() / file_name();
  if (auto written = write_setup_file(settings.setup, file); !written) return written;
  platform::test_step("setup-written");

  const auto size = written_size(file);
  if (!size) return std::unexpected(size.error());
  if (*size != settings.setup.bytes.size()) return std::unexpected(std::string(kCheckFailed));

  install_in_progress().store(true);
  std::expected<void, std::string> ran;
  try {
    ran = run_setup_and_wait(settings, file, folder);
  } catch (const std::exception& abnormal) {
    ran = std::unexpected(fmt::format(fmt::runtime(kAbnormalEnd), abnormal.what()));
  }
  install_in_progress().store(false);
  if (!ran) return ran;

  if (settings.remove_legacy_shortcuts) settings.remove_legacy_shortcuts();
  return {};
}

}  // namespace

void wait_for_handing_over_process(const InstallSettings& settings) {
  const auto value = find_arg_value(settings.args, "/PID=");
  if (!value) return;
  if (auto pid = parse_process_id(*value); pid && *pid > 0 && *pid <= std::numeric_limits<pid_t>::max()) {
    (void)platform::wait_for_process_end(static_cast<pid_t>(*pid), settings.handover_wait);
  }
}

std::atomic<bool>& install_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::string outcome_marker(const std::expected<void, std::string>& outcome) {
  if (outcome) return "成功";
  std::string quoted = "失败(\"";
  for (const unsigned char c : outcome.error()) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          quoted += fmt::format("\\u{{{:x}}}", c);
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\")";
}

std::expected<std::string, std::string> install_payload(const InstallSettings& settings, std::string_view path) {
  const std::string folder(base::trim_unicode_white_space(path));
  if (folder.empty()) return std::unexpected(std::string(kEmptyPath));
  // Two setups writing one folder at once would mix their files, and the first to end would lift the
  // close guard while the other still runs.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  auto installed = install(settings, folder);
  if (!installed) return std::unexpected(std::move(installed).error());
  return std::string(kSuccess);
}

}  // namespace installer
