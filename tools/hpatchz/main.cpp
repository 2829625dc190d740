// hpatchz: builds a new version of a folder from the old version and a folder patch.
//   hpatchz -v                              prints the version and exits 0
//   hpatchz <oldDir> <diffFile> <outNewDir> builds the new version in <outNewDir>, which must not exist
// Exit codes: 0 done, 1 wrong arguments, and the failure numbers of folder_patch.hpp.
#include <cstdio>
#include <string_view>

#include "tools/hpatchz/folder_patch.hpp"

namespace {

constexpr int kUsage = 1;

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "-v") {
    std::puts("HDiffPatch::hpatchz v5.1.1");
    return std::fflush(stdout) == 0 ? 0 : kUsage;
  }
  if (argc != 4) {
    std::fputs("usage: hpatchz <oldDir> <diffFile> <outNewDir>\n       hpatchz -v\n", stderr);
    return kUsage;
  }
  auto applied = tools::hpatch::apply_folder_patch(argv[1], argv[2], argv[3]);
  if (!applied) {
    std::fprintf(stderr, "hpatchz: %s\n", applied.error().message.c_str());
    return static_cast<int>(applied.error().cause);
  }
  return 0;
}
