// The mount table of this process (/proc/self/mountinfo).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace platform {

struct Mount {
  std::filesystem::path mount_point;
  std::string root;     // the folder of the source file system shown at the mount point; "/" for all of it
  std::string fs_type;  // e.g. "ext4", "tmpfs"
  std::string source;   // e.g. "/dev/sda1"
  unsigned major = 0;
  unsigned minor = 0;
};

// Parses mountinfo text (one mount a line; octal escapes such as "\040" decoded). Lines that do not parse
// are skipped.
std::vector<Mount> parse_mountinfo(std::string_view text);

// The current process's mounts, in table order.
std::expected<std::vector<Mount>, base::Error> read_mounts();

// Volume labels by device path (links resolved, e.g. "/dev/sda1"), from the links in `by_label_dir`
// (normally /dev/disk/by-label), with udev's "\xNN" escapes decoded. Empty when the folder cannot be read.
std::map<std::string, std::string> volume_labels(const std::filesystem::path& by_label_dir = "/dev/disk/by-label");

}  // namespace platform
