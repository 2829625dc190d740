// Shared by the installation benchmarks: the installed version they write (half of the bytes in four large
// files, the rest spread over the other files, in 40 folders, random bytes from a fixed seed, so that runs
// compare), its file list, dropping it from the page cache, their arguments and folder, and the median of
// their rounds.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.hpp"
#include "launcher/installation/files_manifest.hpp"
#include "platform/file.hpp"

namespace bench {

// Writes the `count` files of `total` bytes below `root`; `edit` may change each file's bytes before they
// are written and learns its relative path.
inline void write_version_layout(const std::filesystem::path& root, std::uint64_t total, std::size_t count,
                                 const std::function<void(std::size_t index, const std::string& name, std::string& bytes)>& edit) {
  std::mt19937_64 random(7);
  std::string buffer;
  const std::size_t large = std::min<std::size_t>(4, count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t size =
        i < large ? total / 2 / large : (total - total / 2) / std::max<std::size_t>(1, count - large);
    const std::string name = "data/d" + std::to_string(i % 40) + "/file-" + std::to_string(i) + ".bin";
    buffer.resize(size);
    for (std::size_t at = 0; at + 8 <= size; at += 8) {
      const std::uint64_t word = random();
      std::memcpy(buffer.data() + at, &word, 8);
    }
    edit(i, name, buffer);
    std::filesystem::create_directories((root / name).parent_path());
    std::ofstream(root / name, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  }
}

// The version layout as the application version `version`, with its file list; `variant` changes the first
// byte of every tenth file.
inline launcher::installation::FilesManifest write_version(const std::filesystem::path& root, const std::string& version,
                                                           std::uint64_t total, std::size_t count, int variant) {
  launcher::installation::FilesManifest manifest{1, version, {}};
  write_version_layout(root, total, count, [&](std::size_t i, const std::string& name, std::string& bytes) {
    if (i % 10 == 0 && !bytes.empty()) bytes[0] = static_cast<char>(variant);
    manifest.files.push_back({name, bytes.size(), base::sha256_hex(bytes)});
  });
  return manifest;
}

// Drops the files of `manifest` below `root` from the page cache, so that the next read comes from the disk
// as after a restart. Only clean pages go: flush (or sync) what was written first.
inline void drop_from_cache(const std::filesystem::path& root, const launcher::installation::FilesManifest& manifest) {
  for (const auto& file : manifest.files) {
    if (auto fd = platform::open_file(root / file.relative_path, O_RDONLY)) {
      (void)::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_DONTNEED);
    }
  }
}

// The arguments of the benchmarks that install a version: [folder] [MiB] [files] [rounds], and the private
// folder of the run made below that folder (named `prefix` and six random characters).
struct VersionRun {
  std::filesystem::path root;
  std::uint64_t mib = 1024;
  std::size_t count = 2000;
  int rounds = 5;
};

inline std::optional<VersionRun> start_version_run(int argc, char** argv, std::string_view prefix) {
  const std::filesystem::path parent = argc > 1 ? argv[1] : "/var/tmp";
  VersionRun run;
  if (argc > 2) run.mib = std::stoull(argv[2]);
  if (argc > 3) run.count = std::stoul(argv[3]);
  if (argc > 4) run.rounds = std::stoi(argv[4]);
  auto made = platform::make_private_folder(parent, prefix);
  if (!made) {
    std::fprintf(stderr, "cannot create a folder in %s\n", parent.c_str());
    return std::nullopt;
  }
  run.root = std::move(*made);
  return run;
}

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace bench
