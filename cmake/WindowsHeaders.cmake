# SPDX-License-Identifier: Apache-2.0
# The Windows cross build (cmake/toolchain-mingw-w64.cmake) takes SHA-2 from the system (CNG), and
# its two header dependencies from the build machine's Debian packages, by path, since the cross
# build searches only the target's tree. They are copied alone into the build tree: /usr/include
# itself on the cross compiler's path would put glibc's headers before mingw-w64's.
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
add_library(xxhash_library INTERFACE)
target_include_directories(xxhash_library INTERFACE "${FILEDIGEST_HOST_HEADERS}")
target_compile_definitions(xxhash_library INTERFACE XXH_INLINE_ALL)
