# One static library per source folder. Every `*.cpp` of the folder belongs to the library except `main.cpp`
# and the tests; every `*_test.cpp` becomes a test program of its own, labelled `unit`, and every
# `*_integration_test.cpp` one labelled `integration`.

# GCC 12 at -O3 (the release preset) reports a false -Wrestrict inside std::string (GCC bug 105329) when a
# one-character string literal is put before a temporary string ("/" + make_text()). A character literal
# ('/' + make_text()) takes another path and is not reported, so the code writes that and the warning stays on.
function(launcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()

# launcher_module(<target> [DEPS <libs...>] [TEST_DEPS <libs...>])
function(launcher_module target)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "(_test|/main)\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} PUBLIC ${M_DEPS})
    launcher_warnings(${target})
  else()
    # A folder of headers only (so far).
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${M_DEPS})
  endif()

  if(NOT LAUNCHER_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(test_source IN LISTS tests)
    get_filename_component(stem ${test_source} NAME_WE)
    set(label unit)
    if(stem MATCHES "_integration_test$")
      set(label integration)
    endif()
    set(test_target ${target}_${stem})
    add_executable(${test_target} ${test_source})
    target_link_libraries(${test_target} PRIVATE ${target} launcher_test_support ${M_TEST_DEPS})
    launcher_warnings(${test_target})
    # Listing a test program's cases takes seconds on a loaded machine; a listing cut short by the default
    # 5 s limit would leave the whole run with no tests.
    gtest_discover_tests(${test_target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                         PROPERTIES LABELS ${label} TEST_PREFIX "${target}.")
  endforeach()
endfunction()
