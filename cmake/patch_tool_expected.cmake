# cmake -DTOOL=<patch tool> -DHEADER=<output header> [-DPINNED_SIZE=<n>] [-DPINNED_SHA256=<hex>] -P patch_tool_expected.cmake
# Writes the launcher's integrity constants of the patch tool from the tool file itself. A pinned size
# (other than 0) or SHA-256 (not empty) must equal the tool's, else the build fails: a release ships
# exactly the tool it was reviewed with.
file(SIZE "${TOOL}" size)
file(SHA256 "${TOOL}" sha256)
if(PINNED_SIZE AND NOT PINNED_SIZE STREQUAL "0" AND NOT PINNED_SIZE STREQUAL size)
  message(FATAL_ERROR "The patch tool is ${size} bytes; LAUNCHER_PATCH_TOOL_SIZE pins ${PINNED_SIZE}")
endif()
if(PINNED_SHA256)
  string(TOLOWER "${PINNED_SHA256}" pinned)
  if(NOT pinned STREQUAL sha256)
    message(FATAL_ERROR "The patch tool's SHA-256 is ${sha256}; LAUNCHER_PATCH_TOOL_SHA256 pins ${PINNED_SHA256}")
  endif()
endif()
set(text "// Generated from the patch tool this build made (cmake/patch_tool_expected.cmake); do not edit.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher::installation {

inline constexpr std::uint64_t kExpectedPatchToolSize = ${size};
inline constexpr std::string_view kExpectedPatchToolSha256 = \"${sha256}\";

}  // namespace launcher::installation
")
file(WRITE "${HEADER}.new" "${text}")
file(COPY_FILE "${HEADER}.new" "${HEADER}" ONLY_IF_DIFFERENT)
file(REMOVE "${HEADER}.new")
