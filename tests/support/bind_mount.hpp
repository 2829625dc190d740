// A folder bound over another one, as a user shares a folder between places: for the tests of walks that
// must stop where something is mounted. A bind mount of a folder on the same file system has its parent's
// device, so only a real one shows whether a walk tells it apart.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <utility>

namespace test_support {

// Gives the calling thread a mount namespace of its own, whose mounts reach no other process (the programs
// the thread starts share it); false where the system allows none, and the test skips.
inline bool private_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// `source` bound over the folder `target` while it lives (in the namespace private_mount_namespace() made).
class BindMount {
 public:
  BindMount(const std::filesystem::path& source, std::filesystem::path target) : target_(std::move(target)) {
    bound_ = ::mount(source.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~BindMount() {
    if (bound_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;

  bool bound() const { return bound_; }

 private:
  std::filesystem::path target_;
  bool bound_ = false;
};

}  // namespace test_support
