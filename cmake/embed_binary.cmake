# launcher_embed_binary(<target> <input file> <header> <function> [DEPENDS <targets...>])
# Compiles <input file> into <target> as it is, with its SHA-256 computed at build time: <header> declares
# `std::span<const std::byte> <function>();` and `std::string_view <function>_sha256();`. A changed input
# rebuilds the target.
function(launcher_embed_binary target input header function)
  cmake_parse_arguments(E "" "" "DEPENDS" ${ARGN})
  string(REPLACE "::" "_" stem ${function})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${stem}_embedded.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${source} -DHEADER=${header} -DFUNCTION=${function}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_binary_source.cmake
    DEPENDS ${input} ${E_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/embed_binary_source.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  # The object includes the file's bytes through the assembler, which no scanner sees.
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${input})
  target_sources(${target} PRIVATE ${source})
endfunction()
