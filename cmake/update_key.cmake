# The public key that verifies launcher manifests, read from the PEM file that LAUNCHER_UPDATE_PUBLIC_KEY_FILE
# names. A build with tests and no key of its own makes a throwaway pair once, in the build folder; its private
# half (LAUNCHER_TEST_UPDATE_PRIVATE_KEY) signs the manifests of the simulator and the tests. A build without
# any key still compiles, and every manifest check then fails on the key.
set(update_key_file "${LAUNCHER_UPDATE_PUBLIC_KEY_FILE}")
set(LAUNCHER_TEST_UPDATE_PRIVATE_KEY "")
if(update_key_file STREQUAL "" AND LAUNCHER_TESTS)
  set(key_dir ${PROJECT_BINARY_DIR}/update-key)
  set(LAUNCHER_TEST_UPDATE_PRIVATE_KEY ${key_dir}/launcher-update-private.pem)
  set(update_key_file ${key_dir}/launcher-update-public.pem)
  if(NOT EXISTS ${update_key_file})
    find_program(OPENSSL_PROGRAM openssl REQUIRED)
    file(MAKE_DIRECTORY ${key_dir})
    file(CHMOD ${key_dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048
                            -out ${LAUNCHER_TEST_UPDATE_PRIVATE_KEY}
                    RESULT_VARIABLE key_result ERROR_VARIABLE key_error)
    if(key_result EQUAL 0)
      execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${LAUNCHER_TEST_UPDATE_PRIVATE_KEY} -pubout
                              -out ${update_key_file}.tmp
                      RESULT_VARIABLE key_result ERROR_VARIABLE key_error)
    endif()
    if(NOT key_result EQUAL 0)
      message(FATAL_ERROR "Could not make the test update key pair: ${key_error}")
    endif()
    file(RENAME ${update_key_file}.tmp ${update_key_file})
  endif()
endif()

set(LAUNCHER_UPDATE_PUBLIC_KEY_PEM "")
if(NOT update_key_file STREQUAL "")
  if(NOT EXISTS ${update_key_file})
    message(FATAL_ERROR "LAUNCHER_UPDATE_PUBLIC_KEY_FILE names no file: ${update_key_file}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${update_key_file})
  file(READ ${update_key_file} LAUNCHER_UPDATE_PUBLIC_KEY_PEM)
  # The text goes into a raw string literal: only what a PEM block holds may pass.
  if(NOT LAUNCHER_UPDATE_PUBLIC_KEY_PEM MATCHES "^[-A-Za-z0-9+/= \r\n]*$")
    message(FATAL_ERROR "${update_key_file} is not a plain PEM public key")
  endif()
endif()
if(update_key_file STREQUAL "")
  message(WARNING "No LAUNCHER_UPDATE_PUBLIC_KEY_FILE: this launcher refuses every update manifest. The installer a "
                  "user gets is built with the real update key (see the README).")
endif()
