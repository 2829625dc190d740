// The installer's page (installer/page), built and embedded when the installer is built.
#pragma once

#include "shell/page_assets.hpp"

namespace installer {

const shell::PageAssetTable& embedded_installer_pages();

}  // namespace installer
