// Shared by the installation benchmarks: the installed version they write (half of the bytes in four large
// files, the rest spread over the other files, in 40 folders, random bytes from a fixed seed, so that runs
// compare) and the median of their rounds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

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

inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace bench
