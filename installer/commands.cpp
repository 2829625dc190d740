#include "installer/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "installer/command_line.hpp"
#include "installer/install_folder.hpp"
#include "platform/process.hpp"
#include "shell/dialogs.hpp"

namespace installer {
namespace {

constexpr std::string_view kEmptyLaunchPath = "安装路径为空";
constexpr std::string_view kNoLauncher = "未找到客户端主程序：{}";
constexpr std::string_view kLaunchFailed = "启动客户端失败 (错误代码: {})";
constexpr std::string_view kAbnormalEnd = "安装任务异常：{}";
constexpr const char* kPickerTitle = "选择安装目录";

// A text argument; an absent one or one of another type is refused before the command runs.
std::expected<std::string, std::string> text_arg(const shell::CallRequest& call, std::string_view key) {
  const auto found = call.args.find(key);
  if (found == call.args.end() || !found->is_string()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a string", key, call.name));
  }
  return found->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_text_arg(const shell::CallRequest& call,
                                                                         std::string_view key) {
  const auto found = call.args.find(key);
  if (found == call.args.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected a string or null", key, call.name));
  }
  return std::optional<std::string>(found->get<std::string>());
}

template <class Value>
void answer(shell::Responder& responder, const std::expected<Value, std::string>& result) {
  if (result) {
    responder.resolve(*result);
  } else {
    responder.reject(result.error());
  }
}

void exit_app(Installer& installer, shell::Call& call) {
  auto failure = optional_text_arg(call, "failure");
  if (!failure) return call.responder.reject(failure.error());
  if (install_in_progress().load()) return call.responder.resolve(nullptr);
  if (!*failure) return installer.end_process(0);
  std::fprintf(stderr, "%s\n", (*failure)->c_str());
  installer.end_process(kUnattendedFailureExit);
}

void start_install(Installer& installer, shell::Application& shell, shell::Call& call) {
  auto path = text_arg(call, "path");
  if (!path) return call.responder.reject(path.error());
  shell.runtime().spawn_blocking(
      [&installer, path = std::move(*path), responder = std::move(call.responder)]() mutable {
        try {
          answer(responder, install_payload(installer.install, path));
        } catch (const std::exception& abnormal) {
          responder.reject(fmt::format(fmt::runtime(kAbnormalEnd), abnormal.what()));
        }
      });
}

// On the blocking pool: a launcher that handed over for its update may still be ending, and a new one
// started meanwhile would find it running and leave at once. So the launch first waits for it, as the
// install does, whether the install ran or failed before it came that far.
void start_launcher(Installer& installer, shell::Application& shell, shell::Call& call) {
  auto path = text_arg(call, "path");
  if (!path) return call.responder.reject(path.error());
  shell.runtime().spawn_blocking([&installer, path = std::move(*path), responder = std::move(call.responder)]() mutable {
    wait_for_handing_over_process(installer.install);
    answer(responder, launch_installed_app(path));
  });
}

void select_install_directory(shell::Call& call) {
  auto current = optional_text_arg(call, "currentPath");
  if (!current) return call.responder.reject(current.error());
  shell::show_folder_dialog(
      picker_start_folder(*current),
      [responder = std::make_shared<shell::Responder>(std::move(call.responder))](shell::ChosenPath chosen) {
        if (chosen && !chosen->empty()) {
          responder->resolve(folder_for_choice(chosen->string()));
        } else {
          responder->resolve(nullptr);
        }
      },
      kPickerTitle);
}

}  // namespace

std::expected<std::string, std::string> launch_installed_app(std::string_view path) {
  const std::string folder(base::trim_unicode_white_space(path));
  if (folder.empty()) return std::unexpected(std::string(kEmptyLaunchPath));
  const std::string program = launcher_program_in(folder);
  // Only a launcher proven missing is none; one that cannot be looked at fails its start with its error.
  std::error_code error;
  (void)std::filesystem::symlink_status(program, error);
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    return std::unexpected(fmt::format(fmt::runtime(kNoLauncher), program));
  }
  // In a session of its own: the end of the installer's terminal or session does not take it along.
  auto started = platform::Process::start_or_error({.argv = {program}, .working_folder = folder, .new_session = true});
  if (!started) return std::unexpected(fmt::format(fmt::runtime(kLaunchFailed), started.error().value()));
  // Dropped without a wait: the launcher runs on by itself, and is reaped when it ends.
  return std::string(kLaunched);
}

bool dispatch_installer_command(Installer& installer, shell::Application& shell, shell::Call& call) {
  const std::string_view name = call.name;
  if (std::ranges::find(kCommandNames, name) == kCommandNames.end()) return false;
  if (name == "exit_app") {
    exit_app(installer, call);
  } else if (name == "install_payload") {
    start_install(installer, shell, call);
  } else if (name == "should_auto_install") {
    call.responder.resolve(should_auto_install(installer.args));
  } else if (name == "should_auto_restart") {
    call.responder.resolve(should_auto_restart(installer.args));
  } else if (name == "default_install_path") {
    answer(call.responder, default_install_path(installer.args, installer.registry, installer.data_home));
  } else if (name == "launch_installed_app") {
    start_launcher(installer, shell, call);
  } else {
    select_install_directory(call);
  }
  return true;
}

bool guard_close_request(shell::Application&, const std::string&, shell::WindowEvent event) {
  return event == shell::WindowEvent::kCloseRequested && install_in_progress().load();
}

}  // namespace installer
