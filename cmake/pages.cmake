# Page projects (TypeScript + React, built by Vite) embedded into a program. Their npm packages are
# installed by ./dev (`npm ci`); the build only runs the tools already in the project's node_modules, so
# it never downloads anything.

find_program(NODE_EXECUTABLE node REQUIRED)
set(LAUNCHER_EMBED_ASSETS ${PROJECT_SOURCE_DIR}/tools/embed-assets/embed-assets.mjs)

# launcher_embed_pages(<library> <pages folder> <header> <function>)
# Type-checks and builds the pages whenever their sources, configuration or lock file change, checks the
# output and compiles the generated asset table (tools/embed-assets) into <library>, as the definition of
# <function> that <header> declares. Sets <library>_PAGES_DIST in the caller's scope to the build output
# folder. With tests on, adds the pages' Vitest run as the test "<library>.pages" labelled `pages`.
function(launcher_embed_pages library pages_dir header function)
  if(NOT EXISTS ${pages_dir}/node_modules/vite/bin/vite.js)
    message(FATAL_ERROR "${pages_dir} has no npm packages installed; run ./dev build (it runs npm ci there)")
  endif()
  file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS ${pages_dir}/src/* ${pages_dir}/public/*)
  list(FILTER page_sources EXCLUDE REGEX "\\.test\\.tsx?$")
  set(settings ${PROJECT_BINARY_DIR}/generated/page-settings.json)
  set(page_inputs ${page_sources} ${LAUNCHER_EMBED_ASSETS} ${pages_dir}/index.html ${pages_dir}/package.json ${pages_dir}/package-lock.json
                  ${pages_dir}/tsconfig.json ${pages_dir}/vite.config.ts ${settings})
  # npm writes this on every install, so a changed node_modules rebuilds the pages too.
  if(EXISTS ${pages_dir}/node_modules/.package-lock.json)
    list(APPEND page_inputs ${pages_dir}/node_modules/.package-lock.json)
  endif()

  set(dist ${CMAKE_CURRENT_BINARY_DIR}/${library}_pages)
  set(table ${CMAKE_CURRENT_BINARY_DIR}/${library}_page_assets_table.cpp)
  add_custom_command(
    OUTPUT ${table}
    COMMAND ${NODE_EXECUTABLE} node_modules/typescript/bin/tsc --noEmit -p tsconfig.json
    COMMAND ${CMAKE_COMMAND} -E env LAUNCHER_PAGE_SETTINGS=${settings}
            ${NODE_EXECUTABLE} node_modules/vite/bin/vite.js build --logLevel warn --outDir ${dist} --emptyOutDir
    COMMAND ${NODE_EXECUTABLE} ${LAUNCHER_EMBED_ASSETS} ${dist} ${table} ${header} ${function}
    DEPENDS ${page_inputs}
    WORKING_DIRECTORY ${pages_dir}
    COMMENT "Building the pages of ${library}"
    VERBATIM)
  target_sources(${library} PRIVATE ${table})
  set(${library}_PAGES_DIST ${dist} PARENT_SCOPE)

  if(LAUNCHER_TESTS)
    # --no: run the project's own Vitest, never fetch one.
    add_test(NAME ${library}.pages COMMAND npx --no vitest run WORKING_DIRECTORY ${pages_dir})
    # One test runs the whole suite, several minutes on a busy two-core machine: past the run's default limit.
    set_tests_properties(${library}.pages PROPERTIES LABELS pages TIMEOUT 900)
  endif()
endfunction()
