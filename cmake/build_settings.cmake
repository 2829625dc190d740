# Build settings: the values that differ between a development build and a shipped one. This is the one
# place they are set; the generated header `build_settings.hpp` carries them into the code.
set(LAUNCHER_AUTHORITY_URL "http://127.0.0.1:5080" CACHE STRING "The platform's authority address used by the pages")
set(LAUNCHER_API_HOST "api.platform.invalid" CACHE STRING "The platform's API host (https)")
set(LAUNCHER_TEST_API_HOST "api-test.platform.invalid" CACHE STRING "The platform's test API host (https)")
set(LAUNCHER_ASSET_HOST "assets.platform.invalid" CACHE STRING "The asset host that serves signed downloads (https)")
set(LAUNCHER_MANIFEST_PLATFORM "linux-x86_64" CACHE STRING "Platform word of the launcher manifest")
set(LAUNCHER_UPDATE_PUBLIC_KEY_FILE "" CACHE FILEPATH
    "PEM file of the RSA public key that signs launcher manifests (empty: a test build makes a throwaway pair)")
# The patch tool's integrity constants are generated from the tool the build makes
# (launcher/installation/patch_tool_expected.hpp); these pin them: set, the build fails when the tool differs.
set(LAUNCHER_PATCH_TOOL_SIZE "0" CACHE STRING "Expected size in bytes of the patch tool (0: not pinned)")
set(LAUNCHER_PATCH_TOOL_SHA256 "" CACHE STRING "Expected SHA-256 of the patch tool (empty: not pinned)")
set(LAUNCHER_OFFICIAL_LINK_ORIGINS "" CACHE STRING "Origins that open_official_link accepts (scheme://host[:port]), separated by ','")
if(LAUNCHER_TESTS)
  set(LAUNCHER_TEST_HOOKS 1)
else()
  set(LAUNCHER_TEST_HOOKS 0)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/update_key.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in ${PROJECT_BINARY_DIR}/generated/build_settings.hpp @ONLY)
# The same settings for the pages (vite.config.ts reads this file); configure_file rewrites it only when a
# value changes, and the pages rebuild when it does.
configure_file(${CMAKE_CURRENT_LIST_DIR}/page-settings.json.in ${PROJECT_BINARY_DIR}/generated/page-settings.json @ONLY)
