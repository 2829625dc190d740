#include "launcher/common/path_text.hpp"

#include "base/utf8.hpp"

namespace launcher::common {

std::string path_text(const std::filesystem::path& path) { return base::valid_utf8(path.native()); }

}  // namespace launcher::common
