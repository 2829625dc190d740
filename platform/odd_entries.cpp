#include "platform/odd_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace platform {
namespace {

enum class Kind { missing, file, folder };

std::error_code system_error(int error) { return std::error_code(error, std::system_category()); }

// What `name` in the folder `folder` (or the path `name` with AT_FDCWD) is, links followed, as an open by that
// name would meet it; missing when nothing is there (also when it went away since it was listed).
std::expected<Kind, std::error_code> look_at(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, 0) != 0) {
    const int error = errno;
    struct stat own {};
    // Nothing at the name at all, or a link that leads nowhere.
    if (error == ENOENT && ::fstatat(folder, name, &own, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      return Kind::missing;
    }
    return std::unexpected(system_error(error));
  }
  if (S_ISDIR(info.st_mode)) return Kind::folder;
  if (S_ISREG(info.st_mode)) return Kind::file;
  return std::unexpected(make_error_code(FileRefusal::not_regular_file));
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

class Look {
 public:
  Look(std::size_t max_entries, std::span<const std::filesystem::path> files)
      : left_(max_entries), files_(files.begin(), files.end()) {}

  // Looks at a root and queues it when it is a folder.
  std::expected<void, OddEntryFound> root(const std::filesystem::path& path) {
    auto kind = look_at(AT_FDCWD, path.c_str());
    if (!kind) return std::unexpected(OddEntryFound{path, kind.error()});
    if (*kind == Kind::folder) return take_folder(path);
    return {};
  }

  // Lists the queued folders one at a time (one descriptor open at any moment, however deep the tree),
  // depth first.
  std::expected<LookEnd, OddEntryFound> run() {
    while (!pending_.empty()) {
      const std::filesystem::path folder = std::move(pending_.back());
      pending_.pop_back();
      auto listed = list(folder);
      if (!listed) return std::unexpected(listed.error());
      if (*listed == LookEnd::bound_reached) return LookEnd::bound_reached;
    }
    return LookEnd::everything;
  }

 private:
  std::expected<void, OddEntryFound> take_folder(std::filesystem::path path) {
    if (std::ranges::find(files_, path) != files_.end()) {
      return std::unexpected(OddEntryFound{std::move(path), system_error(EISDIR)});
    }
    pending_.push_back(std::move(path));
    return {};
  }

  std::expected<LookEnd, OddEntryFound> list(const std::filesystem::path& folder) {
    const auto failed = [&folder](std::error_code error) { return std::unexpected(OddEntryFound{folder, error}); };
    // O_DIRECTORY: whatever took the folder's place since it was looked at is never opened.
    auto fd = open_file(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY);
    if (!fd && fd.error() == std::errc::no_such_file_or_directory) return LookEnd::everything;
    if (!fd) return failed(fd.error());
    auto own = file_status(fd->get());
    if (!own) return failed(own.error());
    // Met again by another way (a link, a mount): listed once.
    if (!folders_.emplace(own->st_dev, own->st_ino).second) return LookEnd::everything;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd->get()));
    if (!dir) return failed(last_system_error());
    (void)fd->release();  // the DIR owns it now
    for (;;) {
      errno = 0;
      const dirent* found = ::readdir(dir.get());
      if (found == nullptr) {
        if (errno != 0) return failed(last_system_error());
        return LookEnd::everything;
      }
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      if (left_ == 0) return LookEnd::bound_reached;
      --left_;
      // The listing tells the kind of most entries (a regular file is one, a folder one), so that only links
      // and what a file system leaves untold cost a look of their own.
      if (found->d_type == DT_REG) continue;
      const std::expected<Kind, std::error_code> kind =
          found->d_type == DT_DIR ? Kind::folder : look_at(::dirfd(dir.get()), found->d_name);
      if (!kind) return std::unexpected(OddEntryFound{folder / name, kind.error()});
      if (*kind != Kind::folder) continue;
      if (auto taken = take_folder(folder / name); !taken) return std::unexpected(taken.error());
    }
  }

  std::size_t left_;
  std::vector<std::filesystem::path> files_;
  std::vector<std::filesystem::path> pending_;
  std::set<std::pair<dev_t, ino_t>> folders_;
};

}  // namespace

std::expected<LookEnd, OddEntryFound> look_for_odd_entries(std::span<const std::filesystem::path> roots,
                                                           std::size_t max_entries,
                                                           std::span<const std::filesystem::path> files) {
  Look look(max_entries, files);
  for (const auto& root : roots) {
    if (auto taken = look.root(root); !taken) return std::unexpected(taken.error());
    auto looked = look.run();
    if (!looked || *looked == LookEnd::bound_reached) return looked;
  }
  return LookEnd::everything;
}

}  // namespace platform
