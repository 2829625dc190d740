/*
 * Builds the odd entries the header lists, names them for failure messages, predicts the text the
 * programs give when they meet each one, and checks that an entry survived a run. place_odd_entry
 * first clears whatever is at the path and then makes the requested kind; sockets go through
 * place_socket, which binds an over-long path at a short temporary name and renames it into place.
 * WithoutDacOverride reads the thread's capability sets with capget, clears two bits of the
 * effective set with capset, and restores the saved effective mask on destruction only if its own
 * change took effect.
 */
#include "tests/support/odd_files.hpp"

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/temp_home.hpp"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// The two capability bits that let root skip file permission checks; they are cleared and restored
// together.
constexpr unsigned kDacBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

void place_socket(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating null, so a path exactly as long as the array is
  // already too long; hence >=.
  if (path.native().size() >= sizeof address.sun_path) {
    // Too long to bind there: bound at a short name, then moved into place (on the same file system).
    const TempDir short_folder;
    const auto bound = short_folder.path() / "s";
    place_socket(bound);
    fs::rename(bound, path);
    return;
  }
  // Copies the null terminator as well (size + 1), which the length check above leaves room for.
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // A successful bind creates the socket's entry on disk; it fails if anything is already at the
  // path, which place_odd_entry removed beforehand.
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);  // the socket's entry stays, with nobody listening
  if (bound != 0) throw std::runtime_error("bind failed: " + path.string());
}

// Reads the calling thread's version-3 sets (pid 0 in the header); data[0] covers capabilities 0
// to 31, where both DAC bits sit.
bool capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

// Writes back all sets as given; callers change only the effective set, so the permitted set still
// allows raising the bits again later.
bool set_capabilities(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::string_view odd_entry_name(OddEntry kind) {
  switch (kind) {
    case OddEntry::fifo:
      return "FIFO";
    case OddEntry::socket:
      return "socket";
    case OddEntry::folder:
      return "folder";
    case OddEntry::link_to_zero:
      return "link to /dev/zero";
    case OddEntry::unreadable:
      return "mode 000";
  }
  // Reached only for a value outside the enum's named members.
  return "?";
}

void place_odd_entry(const fs::path& path, OddEntry kind, std::string_view content) {
  // Removal errors are ignored, so a missing path is fine; remove_all deletes a link itself, never
  // its target.
  std::error_code ignored;
  fs::remove_all(path, ignored);
  switch (kind) {
    case OddEntry::fifo:
      if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
      return;
    case OddEntry::socket:
      place_socket(path);
      return;
    case OddEntry::folder:
      fs::create_directory(path);
      return;
    case OddEntry::link_to_zero:
      fs::create_symlink("/dev/zero", path);
      return;
    case OddEntry::unreadable:
      write_file(path, content);
      // The content is written before the mode drops to 000, because afterwards the write would
      // fail for a caller without permission bypass.
      fs::permissions(path, fs::perms::none);
      return;
  }
}

int door_refusal_errno(OddEntry kind, bool link_refused) {
  switch (kind) {
    case OddEntry::folder:
      return EISDIR;
    case OddEntry::unreadable:
      return EACCES;
    case OddEntry::link_to_zero:
      // With links allowed, the name is followed to /dev/zero, a character device, which gets the
      // door's own refusal like a FIFO or socket.
      return link_refused ? ELOOP : 0;
    default:
      return 0;
  }
}

std::string door_refusal_text(OddEntry kind, bool link_refused) {
  const int error = door_refusal_errno(kind, link_refused);
  // A zero error means the door's own refusal, so its fixed text replaces strerror.
  return error == 0 ? "Not a regular file" : std::strerror(error);
}

bool odd_entry_still_there(const fs::path& path, OddEntry kind) {
  std::error_code error;
  // symlink_status checks the link itself rather than /dev/zero; any error, including the entry
  // being gone, counts as not there.
  const auto status = fs::symlink_status(path, error);
  if (error) return false;
  switch (kind) {
    case OddEntry::fifo:
      return fs::is_fifo(status);
    case OddEntry::socket:
      return fs::is_socket(status);
    case OddEntry::folder:
      return fs::is_directory(status);
    case OddEntry::link_to_zero:
      // A failing read_symlink sets `error` and gives an empty path, which compares unequal.
      return fs::is_symlink(status) && fs::read_symlink(path, error) == "/dev/zero";
    case OddEntry::unreadable:
      return fs::is_regular_file(status);
  }
  return false;
}

WithoutDacOverride::WithoutDacOverride() {
  __user_cap_data_struct data[2]{};
  // If capget fails nothing changes and changed_ stays false, so the destructor does nothing.
  if (!capabilities(data)) return;
  effective_ = data[0].effective;
  // Neither bit is held, so there is nothing to drop and nothing to restore.
  if ((effective_ & kDacBits) == 0) return;
  data[0].effective &= ~kDacBits;
  // A failed capset leaves the thread as it was and changed_ false.
  changed_ = set_capabilities(data);
}

WithoutDacOverride::~WithoutDacOverride() {
  if (!changed_) return;
  __user_cap_data_struct data[2]{};
  // The sets are read again so that only the effective set returns to its saved value and the
  // others stay as they are now.
  if (!capabilities(data)) return;
  data[0].effective = effective_;
  (void)set_capabilities(data);
}

std::vector<std::string> without_dac_override(std::vector<std::string> argv) {
  // setpriv removes both capabilities from the bounding set and then executes what follows "--",
  // so that program and its children cannot regain them.
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"});
  return argv;
}

}  // namespace test_support
