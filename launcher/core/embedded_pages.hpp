// The launcher's own pages (launcher/pages), embedded into the program when it was built.
#pragma once

#include "shell/page_assets.hpp"

namespace launcher::core {

// The table generated from the pages' build output by tools/embed-assets.
const shell::PageAssetTable& embedded_page_assets();

}  // namespace launcher::core
