// The archive of the launcher's program folder, compiled into the setup program when it is built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace installer {

std::span<const std::byte> embedded_archive();
std::string_view embedded_archive_sha256();

}  // namespace installer
