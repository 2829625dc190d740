// Which texts name an install folder of the launcher; the installer and the setup program apply the same
// rule.
#pragma once

#include <string_view>

namespace installer {

// True for an absolute path with at least one component, none of them "." or "..", and no control
// character (U+0000 to U+001F, U+007F to U+009F) or byte that is not UTF-8. "/" alone names no folder.
bool is_valid_install_folder(std::string_view folder);

}  // namespace installer
