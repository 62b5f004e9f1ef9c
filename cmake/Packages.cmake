# SPDX-License-Identifier: Apache-2.0
# The libraries of the build machine, each from a Debian package that scripts/install-deps
# installs. OpenSSL's libcrypto and xxHash come shared or static as the program that links them
# asks (cmake/LinkPolicy.cmake), through the INTERFACE targets crypto_library and xxhash_library.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(Threads REQUIRED)

find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
find_library(XXHASH_LIBRARY xxhash REQUIRED)
add_library(xxhash::xxhash UNKNOWN IMPORTED)
set_target_properties(xxhash::xxhash PROPERTIES
  IMPORTED_LOCATION "${XXHASH_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${XXHASH_INCLUDE_DIR}")

find_library(OPENSSL_CRYPTO_STATIC_LIBRARY libcrypto.a REQUIRED)
find_library(XXHASH_STATIC_LIBRARY libxxhash.a REQUIRED)

# The static libcrypto brings its own needs: threads and the dynamic loader's functions.
filedigest_linkage_library(crypto_library
  SHARED OpenSSL::Crypto
  STATIC ${OPENSSL_CRYPTO_STATIC_LIBRARY} Threads::Threads ${CMAKE_DL_LIBS})
target_include_directories(crypto_library INTERFACE ${OPENSSL_INCLUDE_DIR})

filedigest_linkage_library(xxhash_library
  SHARED xxhash::xxhash
  STATIC ${XXHASH_STATIC_LIBRARY})
target_include_directories(xxhash_library INTERFACE ${XXHASH_INCLUDE_DIR})
