/*
 * Reads the process's mount table and sysfs to tell whether the storage under a path is a rotating
 * disk, and maps udev label links back to device paths. parse_mountinfo turns each mountinfo line
 * into a Mount and decodes the kernel's octal escapes in paths. storage_seeks first asks sysfs
 * about the file's own device number, and it consults the mount table only when that number has
 * major 0. Apart from read_mounts, every failed lookup yields false or an empty result rather than
 * an error.
 */
#include "platform/mounts.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cctype>
#include <sstream>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace platform {
namespace {

// Only a backslash followed by three octal digits, the first of them 0 to 3, is decoded, so the
// value fits in a byte: "\040" gives 0*64 + 4*8 + 0 = 32, a space. Any other backslash is kept as
// it is.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const auto a = field[i + 1], b = field[i + 2], c = field[i + 3];
      if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

}  // namespace

std::vector<Mount> parse_mountinfo(std::string_view text) {
  std::vector<Mount> mounts;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // id parent major:minor root mount-point options [optional fields...] - fstype source super-options
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The first five fields are fixed, and a line with fewer of them, such as "garbage line", is
    // skipped.
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string field;
    fields >> field;  // mount options
    // Optional fields such as "shared:1" vary in number, so they are skipped up to the lone "-"
    // separator; a line without the separator is dropped.
    while (fields >> field && field != "-") {
    }
    Mount mount;
    if (field != "-" || !(fields >> mount.fs_type >> mount.source)) continue;
    // The device field is "major:minor", so "8:17" gives 8 and 17. stoul throws on a non-number,
    // and that line is skipped.
    const auto colon = device.find(':');
    if (colon == std::string::npos) continue;
    try {
      mount.major = static_cast<unsigned>(std::stoul(device.substr(0, colon)));
      mount.minor = static_cast<unsigned>(std::stoul(device.substr(colon + 1)));
    } catch (...) {
      continue;
    }
    mount.root = unescape(root);
    mount.mount_point = unescape(point);
    mount.source = unescape(mount.source);
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// Far above the mount table of any machine (a line is about 150 bytes).
constexpr std::size_t kMaxMountTableBytes = 64u << 20;

std::expected<std::vector<Mount>, base::Error> read_mounts() {
  auto text = read_regular_file("/proc/self/mountinfo", kMaxMountTableBytes);
  if (!text) return base::fail("mountinfo: " + text.error().message());
  return parse_mountinfo(*text);
}

bool block_device_seeks(unsigned major, unsigned minor, const std::filesystem::path& sys) {
  const auto device = sys / "dev/block" / (std::to_string(major) + ":" + std::to_string(minor));
  // A partition's folder has no queue, so its disk is asked through "..". For 8:1 the link leads
  // to sda/sda1, and sda/sda1/../queue/rotational is the disk's answer.
  for (const auto& answer : {device / "queue/rotational", device / "../queue/rotational"}) {
    // The first file that can be read decides: a leading "1" means the device seeks, and anything
    // else, an empty file included, means it does not. Only an unreadable file moves on to the
    // next candidate.
    if (auto text = read_regular_file(answer, 64)) return text->starts_with('1');
  }
  return false;
}

bool storage_seeks(const std::filesystem::path& path) {
  struct stat info;
  // c_str() would cut a path with an embedded NUL short, so such a path is rejected before stat.
  if (path.native().find('\0') != std::string::npos || ::stat(path.c_str(), &info) != 0) return false;
  if (block_device_seeks(major(info.st_dev), minor(info.st_dev))) return true;
  // A non-zero major that sysfs did not call rotating is a block device that does not seek; only
  // major 0 needs the mount table.
  if (major(info.st_dev) != 0) return false;
  // Device numbers of major 0 are handed out to file systems without a device of their own, and to btrfs,
  // which names its disk only as the mount's source.
  auto mounts = read_mounts();
  if (!mounts) return false;
  for (const auto& mount : *mounts) {
    // Only a mount with the same device number and a path-like source, such as "/dev/sda1", can
    // name the disk, so sources like "tmpfs" are passed over.
    if (mount.major != major(info.st_dev) || mount.minor != minor(info.st_dev) || !mount.source.starts_with('/'))
      continue;
    struct stat source;
    // The first matching mount decides: a source that is missing or is not a block device ends the
    // search with false.
    if (::stat(mount.source.c_str(), &source) != 0 || !S_ISBLK(source.st_mode)) return false;
    // st_rdev is the device that the block special file stands for, unlike st_dev, which is the
    // device holding the /dev entry.
    return block_device_seeks(major(source.st_rdev), minor(source.st_rdev));
  }
  return false;
}

std::map<std::string, std::string> volume_labels(const std::filesystem::path& by_label_dir) {
  std::map<std::string, std::string> labels;
  std::error_code listing;
  for (std::filesystem::directory_iterator it(by_label_dir, listing), end; !listing && it != end; it.increment(listing)) {
    const auto& entry = *it;
    std::error_code error;
    // canonical resolves the link to the device path. A dangling link fails here and is skipped.
    const auto device = std::filesystem::canonical(entry.path(), error);
    if (error) continue;
    // udev writes unsafe characters of a label as "\xNN".
    const std::string raw = entry.path().filename().string();
    std::string label;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // "\x" plus two hex digits is decoded, so "My\x20Disk" gives "My Disk"; a "\x" not followed
      // by two hex digits is copied literally.
      if (raw.compare(i, 2, "\\x") == 0 && i + 3 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 2])) &&
          std::isxdigit(static_cast<unsigned char>(raw[i + 3]))) {
        label += static_cast<char>(std::stoi(raw.substr(i + 2, 2), nullptr, 16));
        i += 3;
      } else {
        label += raw[i];
      }
    }
    // When two links lead to the same device, the label from whichever the iterator meets last is
    // kept.
    labels[device.string()] = label;
  }
  return labels;
}

}  // namespace platform
