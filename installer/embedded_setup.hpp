// The launcher's setup program (installer/setup), compiled into the installer when it is built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace installer {

std::span<const std::byte> embedded_setup_program();
std::string_view embedded_setup_program_sha256();

}  // namespace installer
