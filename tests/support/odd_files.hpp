// Odd entries where a file belongs, for the tables that check every name the programs open by a name they
// do not control: a FIFO, a socket, a folder, a link to /dev/zero and a file nobody may read.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

enum class OddEntry { fifo, socket, folder, link_to_zero, unreadable };
inline constexpr std::array kOddEntries = {OddEntry::fifo, OddEntry::socket, OddEntry::folder, OddEntry::link_to_zero,
                                           OddEntry::unreadable};

// "FIFO", "socket", "folder", "link to /dev/zero", "mode 000", for the failure messages of a table.
std::string_view odd_entry_name(OddEntry kind);

// Puts `kind` at `path` in place of whatever is there (its parent must exist). An unreadable file is a
// regular file of mode 000 holding `content`, which root still reads unless it has given up passing over
// file permissions (WithoutDacOverride, or a program started through without_dac_override()). A socket at a
// path too long to bind is bound in the temporary folder and moved there, which must be on its file system.
void place_odd_entry(const std::filesystem::path& path, OddEntry kind, std::string_view content = "{}");

// The system's description of what the programs' file door answers when it meets `kind` where a file
// belongs: a folder is EISDIR, mode 000 EACCES, a link where the name refuses links (`link_refused`) ELOOP,
// and anything else its own refusal, "Not a regular file".
std::string door_refusal_text(OddEntry kind, bool link_refused);
// The number of that answer's system error; 0 for the door's own refusal.
int door_refusal_errno(OddEntry kind, bool link_refused);

// Whether the entry placed at `path` is still the one of that kind (nothing deleted, moved or replaced it).
bool odd_entry_still_there(const std::filesystem::path& path, OddEntry kind);

// While it lives, the calling thread may not pass over file permissions (CAP_DAC_OVERRIDE and
// CAP_DAC_READ_SEARCH are out of its effective set), so a file of mode 000 is unreadable to it even as
// root; threads it starts meanwhile inherit that. Changes nothing for a user without those capabilities.
class WithoutDacOverride {
 public:
  WithoutDacOverride();
  ~WithoutDacOverride();
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;

 private:
  unsigned effective_ = 0;
  bool changed_ = false;
};

// `argv` started through setpriv so that the program may not pass over file permissions either.
std::vector<std::string> without_dac_override(std::vector<std::string> argv);

}  // namespace test_support
