#include "platform/mounts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace platform {
namespace {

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
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    std::string field;
    fields >> field;  // mount options
    while (fields >> field && field != "-") {
    }
    Mount mount;
    if (field != "-" || !(fields >> mount.fs_type >> mount.source)) continue;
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

std::expected<std::vector<Mount>, base::Error> read_mounts() {
  const int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::fail("mountinfo: " + base::errno_text(errno));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fd);
  return parse_mountinfo(text);
}

}  // namespace platform
