// Packs files into the archive the launcher's setup program carries.
//
//   setup-pack <archive> <path in archive>=<file>[:program] ...
//
// ":program" marks a file installed with mode 0755; the others get 0644.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/setup/archive.hpp"
#include "platform/file.hpp"
#include "platform/regular_file.hpp"

namespace {

// The program folder's files are held in memory together; none comes near this.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;
constexpr const char* kTemporarySuffix = ".tmp";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: setup-pack <archive> <path in archive>=<file>[:program] ...\n", stderr);
    return 1;
  }
  std::vector<std::string> contents;
  std::vector<installer::ArchiveEntry> entries;
  contents.reserve(static_cast<std::size_t>(argc));
  for (int i = 2; i < argc; ++i) {
    std::string spec = argv[i];
    const auto equals = spec.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "setup-pack: %s is not <path>=<file>\n", argv[i]);
      return 1;
    }
    installer::ArchiveEntry entry{spec.substr(0, equals), false, {}};
    std::string file = spec.substr(equals + 1);
    if (file.ends_with(":program")) {
      file.resize(file.size() - std::string_view(":program").size());
      entry.program = true;
    }
    auto bytes = platform::read_regular_file(file, kMaxFileBytes);
    if (!bytes) {
      std::fprintf(stderr, "setup-pack: cannot read: %s：%s\n", bytes.error().message().c_str(), file.c_str());
      return 1;
    }
    contents.push_back(std::move(*bytes));
    entry.bytes = contents.back();
    entries.push_back(std::move(entry));
  }
  auto archive = installer::write_archive(entries);
  if (!archive) {
    std::fprintf(stderr, "setup-pack: %s\n", archive.error().c_str());
    return 1;
  }
  if (auto written = platform::replace_file(argv[1], *archive, kTemporarySuffix); !written) {
    // Until the rename the error is the temporary file's.
    const std::string at =
        std::string(argv[1]) + (written.error().step == platform::ReplaceStep::kWrite ? kTemporarySuffix : "");
    std::fprintf(stderr, "setup-pack: cannot write: %s：%s\n", written.error().code.message().c_str(), at.c_str());
    return 1;
  }
  return 0;
}
