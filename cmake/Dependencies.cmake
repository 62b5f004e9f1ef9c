# SPDX-License-Identifier: Apache-2.0
# Every dependency comes from a Debian package that scripts/install-deps installs.

if(WIN32)
  # Cross-built for Windows (cmake/toolchain-mingw-w64.cmake): SHA-2 comes from the system (CNG),
  # and the two header dependencies are the build machine's Debian packages, taken by path since
  # the cross build searches only the target's tree. They are copied alone into the build tree:
  # /usr/include itself on the cross compiler's path would put glibc's headers before mingw-w64's.
  set(FILEDIGEST_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(XXHASH_INCLUDE_DIR xxhash.h
    PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  file(COPY ${NLOHMANN_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${FILEDIGEST_HOST_HEADERS})
  file(COPY ${XXHASH_INCLUDE_DIR}/xxhash.h DESTINATION ${FILEDIGEST_HOST_HEADERS})
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${FILEDIGEST_HOST_HEADERS}")
  # xxHash compiled into its one user from the header, so no library is built for the target.
  add_library(xxhash::xxhash INTERFACE IMPORTED)
  set_target_properties(xxhash::xxhash PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${FILEDIGEST_HOST_HEADERS}"
    INTERFACE_COMPILE_DEFINITIONS XXH_INLINE_ALL)
  add_library(xxhash_library ALIAS xxhash::xxhash)
else()
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  find_package(nlohmann_json 3.11 REQUIRED)

  find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
  find_library(XXHASH_LIBRARY xxhash REQUIRED)
  add_library(xxhash::xxhash UNKNOWN IMPORTED)
  set_target_properties(xxhash::xxhash PROPERTIES
    IMPORTED_LOCATION "${XXHASH_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${XXHASH_INCLUDE_DIR}")

  # OpenSSL's libcrypto and xxHash as the modules that call them link them: static, unless the
  # program being linked sets FILEDIGEST_SHARED_LIBRARIES (filedigest_link_libraries in the
  # top-level file), which gives it the shared libraries.
  find_library(OPENSSL_CRYPTO_STATIC_LIBRARY libcrypto.a REQUIRED)
  find_library(XXHASH_STATIC_LIBRARY libxxhash.a REQUIRED)
  find_package(Threads REQUIRED)
  set(shared_wanted "$<BOOL:$<TARGET_PROPERTY:FILEDIGEST_SHARED_LIBRARIES>>")
  add_library(crypto_library INTERFACE)
  target_include_directories(crypto_library INTERFACE ${OPENSSL_INCLUDE_DIR})
  target_link_libraries(crypto_library INTERFACE
    "$<IF:${shared_wanted},OpenSSL::Crypto,${OPENSSL_CRYPTO_STATIC_LIBRARY}>"
    "$<$<NOT:${shared_wanted}>:Threads::Threads>"
    "$<$<NOT:${shared_wanted}>:${CMAKE_DL_LIBS}>")
  add_library(xxhash_library INTERFACE)
  target_include_directories(xxhash_library INTERFACE ${XXHASH_INCLUDE_DIR})
  target_link_libraries(xxhash_library INTERFACE
    "$<IF:${shared_wanted},xxhash::xxhash,${XXHASH_STATIC_LIBRARY}>")
endif()

# The reference BLAKE3 C library ships as sources inside librust-blake3-dev; it is built here as a
# static library with its x86-64 assembly, and its own dispatcher picks the best one at run time.
# The assembly comes in one flavour per calling convention.
if(WIN32)
  set(BLAKE3_ASSEMBLY_FLAVOUR windows_gnu)
else()
  set(BLAKE3_ASSEMBLY_FLAVOUR unix)
endif()
file(GLOB BLAKE3_SOURCE_CANDIDATES LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_SOURCE_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
list(GET BLAKE3_SOURCE_CANDIDATES 0 BLAKE3_SOURCE_DIR)
if(NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
add_library(blake3 STATIC
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c
  ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
  ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
  ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
  ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S)
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
