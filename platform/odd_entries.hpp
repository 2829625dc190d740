// A look over folders that another program opens by names of its own (the web view's data and caches):
// whether anything there would hold or mislead whoever opens it. It only looks: folders are listed, an
// entry whose kind the listing does not tell (a link) is looked at with stat, and nothing else is opened,
// so a FIFO or a device in the way holds the look no more than it changes anything.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

// The first entry found that is neither a regular file nor a folder, and why: FileRefusal::not_regular_file
// for a FIFO, socket or device (or a link to one), ENOENT for a link that leads nowhere, ELOOP for one that
// leads round in a loop, EISDIR for a folder where only a file may stand, and the system's error for an
// entry that cannot be looked at or a folder that cannot be listed.
struct OddEntryFound {
  std::filesystem::path path;
  std::error_code error;
};

// How far the look went: over every entry, or up to the bound and no further.
enum class LookEnd { everything, bound_reached };

// Looks at each of `roots` and everything below them as a program that opens them by name meets them:
// a link is followed (to a file, which is looked at; to a folder, whose entries are looked at too), and so
// is a mount; each folder is listed once however many ways lead to it. `files` names paths (as reached
// from a root, links not resolved) where only a regular file may stand. A missing root holds nothing. At
// most `max_entries` entries are looked at, the roots not counted; one more ends the look with
// bound_reached. Paths in the answer are a root joined with the names that led there.
std::expected<LookEnd, OddEntryFound> look_for_odd_entries(std::span<const std::filesystem::path> roots,
                                                           std::size_t max_entries,
                                                           std::span<const std::filesystem::path> files = {});

}  // namespace platform
