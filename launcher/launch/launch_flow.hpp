// One launch of an installed application from its file check to its exit: the entry program is proven
// against the release's file list, a launch record is written, the application is started with its own
// connection and environment, the handshake is held, the connection served until the application ends,
// and the record completed with the exit code.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launch/pipe_protocol.hpp"
#include "launcher/launch/run_records.hpp"
#include "launcher/services/installation_records.hpp"
#include "launcher/store/local_store.hpp"

namespace launcher::launch {

inline constexpr std::string_view kEntryMissing = "安装入口文件不存在";
inline constexpr std::string_view kEntryNotListed = "安装清单缺少启动安全文件：";
inline constexpr std::string_view kEntrySizeInvalid = "安装文件大小无效";
inline constexpr std::string_view kEntryModified = "安装文件已被修改：";

struct LaunchRequest {
  std::string user_id;
  std::string display_name;
  std::string game_id;
  std::vector<services::VerifiedFile> release_files;  // the current release's file list
};

// What a launch reads beyond its request; tests shorten the waits and drive the flags.
struct LaunchEnvironment {
  store::LocalStore* store = nullptr;
  PipeClock clock{};
  PipeTimings timings{};
  std::function<bool()> signed_in;         // empty: the launcher's signed-in flag
  std::function<bool()> launcher_closing;  // empty: the launcher-closing flag
  // Where the connected session owes the closing notice until it is sent; none: nothing waits for it.
  std::shared_ptr<services::ClosingNotices> closing_notices;
  // Test builds only: runs after the entry program is proven and right before it is started.
  std::function<void()> before_start;
};

// Runs the launch to its end and returns the finished record; or the detail of what failed, for the
// launcher's own diagnostics (the pages learn only that the launch failed). Only a failed handshake
// stops the application, and then with the whole process group it was started in (what it started, what a
// script that runs it started), also when it has already ended on its own; nothing else here ever does. An
// application that ends before its handshake is answered when it ends, its record failed with the exit
// code it ended with.
std::expected<RunRecord, std::string> launch_installed_application(const LaunchRequest& request,
                                                                   const LaunchEnvironment& environment);

}  // namespace launcher::launch
