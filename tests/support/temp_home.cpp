/*
 * TempDir makes a unique folder under the system temporary directory and removes it with all its
 * contents on destruction, ignoring every error. ScopedEnv sets or unsets one environment variable
 * and restores its earlier value, or its absence, when it ends. TempHome points HOME and four XDG
 * variables at its own paths through ScopedEnv entries it owns, so they return to their old values
 * together. read_file and write_file copy whole files in binary mode.
 */
#include "tests/support/temp_home.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace test_support {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the string's own buffer is passed and then kept as
  // the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "launcher-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every error is ignored so the destructor never throws; an entry that still cannot be removed
  // just stays behind.
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable so the removal can finish.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are skipped so that no folder they lead to is touched; permissions are added before
    // increment() descends, so a folder lacking read or search rights can still be entered.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before any change; an unset variable leaves old_ empty, so the
  // destructor unsets it again rather than setting an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempHome::TempHome() {
  std::filesystem::create_directories(runtime_dir());
  // Replaces the mode with 0700 whatever mode the folder got when it was made.
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  // Each entry restores its variable when env_ is destroyed.
  env_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", data_home().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_STATE_HOME", state_home().string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home() / ".config").string()));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime_dir().string()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives an empty string rather than an error.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // Missing parent folders are made first, so callers need not create them.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace test_support
