// The constants of the folder-patch layout (see folder_patch.hpp), shared by the writer and the reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace tools::hpatch {

inline constexpr std::string_view kPatchMagic = "ORVLPTCH";
inline constexpr std::uint32_t kPatchFormatVersion = 1;
inline constexpr std::uint32_t kMaxPathLength = 4096;
inline constexpr std::uint8_t kLiteralPiece = 0;
inline constexpr std::uint8_t kRangePiece = 1;
// Permission bits a patch may set: no set-user-id, set-group-id or sticky bit.
inline constexpr std::uint32_t kModeMask = 0777;

}  // namespace tools::hpatch
