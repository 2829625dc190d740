// The mount table of this process (/proc/self/mountinfo), and whether the storage under a path seeks.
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

// True when the block device `major`:`minor` says it seeks (a rotating disk: queue/rotational is 1 in its
// folder below `sys`/dev/block, or in its disk's for a partition, which has no queue of its own). False for
// any other answer, and where there is no such device or no answer.
bool block_device_seeks(unsigned major, unsigned minor, const std::filesystem::path& sys = "/sys");

// True when the file system that holds `path` sits on a block device that seeks (block_device_seeks). A file
// system whose device number names no block device (btrfs) is looked up by the block device that the mount
// table gives as its source. False where no block device is found (tmpfs, overlay, a network file system)
// and where `path` cannot be examined.
bool storage_seeks(const std::filesystem::path& path);

}  // namespace platform
