// The launcher's own folders and files, fixed at start and never changed.
#pragma once

#include <filesystem>

namespace launcher::settings {

struct NativeSupport {
  std::filesystem::path settings_path;  // data folder + "device-settings.json"
  std::filesystem::path data_dir;       // $XDG_DATA_HOME/cn.orvalesk.launcher
  std::filesystem::path log_dir;        // $XDG_STATE_HOME/cn.orvalesk.launcher/logs
  std::filesystem::path updates_dir;    // data folder + "updates"
};

}  // namespace launcher::settings
