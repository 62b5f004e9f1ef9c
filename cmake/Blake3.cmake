# SPDX-License-Identifier: Apache-2.0
# The reference BLAKE3 C library ships as sources inside librust-blake3-dev; it is built here as a
# static library with the fast paths of the target's architecture, and its own dispatcher picks the
# best one at run time: on x86-64 its assembly, one flavour per calling convention; on aarch64 its
# NEON code, which every such CPU has.
#
# BLAKE3's sink prepares blocks on several threads through the library's internals, which it follows
# for one version of the sources (FILEDIGEST_BLAKE3_INTERNALS_VERSION): that version's folder is
# built when it is installed, and the sink of src/hashing/blake3_sink_1_3_1.cpp with it. With
# any other version, or FILEDIGEST_BLAKE3_PUBLIC_API_ONLY=ON, the newest folder is built and the
# sink uses the public API alone (src/hashing/blake3_sink_public_api.cpp): the same digests, with
# BLAKE3's blocks on one thread at a time. FILEDIGEST_BLAKE3_SINK_SOURCE names the one chosen.
set(FILEDIGEST_BLAKE3_INTERNALS_VERSION 1.3.1)
option(FILEDIGEST_BLAKE3_PUBLIC_API_ONLY
       "Build BLAKE3's sink on the library's public API alone, whatever the version of its sources"
       OFF)

function(blake3_source_version directory result)
  file(STRINGS "${directory}/blake3.h" line REGEX "^#define BLAKE3_VERSION_STRING \"[^\"]*\"")
  string(REGEX REPLACE "^#define BLAKE3_VERSION_STRING \"([^\"]*)\".*" "\\1" version "${line}")
  set(${result} "${version}" PARENT_SCOPE)
endfunction()

file(GLOB BLAKE3_HEADERS /usr/share/cargo/registry/blake3-*/c/blake3.h)
if(NOT BLAKE3_HEADERS)
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
endif()
list(TRANSFORM BLAKE3_HEADERS REPLACE "/blake3.h$" "" OUTPUT_VARIABLE BLAKE3_SOURCE_CANDIDATES)
list(SORT BLAKE3_SOURCE_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
list(GET BLAKE3_SOURCE_CANDIDATES 0 BLAKE3_SOURCE_DIR)
set(BLAKE3_FOLLOWED_SOURCE_DIR "")
foreach(candidate ${BLAKE3_SOURCE_CANDIDATES})
  blake3_source_version("${candidate}" candidate_version)
  if(candidate_version STREQUAL FILEDIGEST_BLAKE3_INTERNALS_VERSION)
    set(BLAKE3_FOLLOWED_SOURCE_DIR "${candidate}")
    break()
  endif()
endforeach()
if(BLAKE3_FOLLOWED_SOURCE_DIR AND NOT FILEDIGEST_BLAKE3_PUBLIC_API_ONLY)
  set(BLAKE3_SOURCE_DIR "${BLAKE3_FOLLOWED_SOURCE_DIR}")
  set(FILEDIGEST_BLAKE3_SINK_SOURCE src/hashing/blake3_sink_1_3_1.cpp)
  message(STATUS "BLAKE3 ${FILEDIGEST_BLAKE3_INTERNALS_VERSION} from ${BLAKE3_SOURCE_DIR}: "
                 "blocks prepared on several threads")
else()
  blake3_source_version("${BLAKE3_SOURCE_DIR}" BLAKE3_VERSION)
  set(FILEDIGEST_BLAKE3_SINK_SOURCE src/hashing/blake3_sink_public_api.cpp)
  if(FILEDIGEST_BLAKE3_PUBLIC_API_ONLY)
    set(reason "FILEDIGEST_BLAKE3_PUBLIC_API_ONLY is ON")
  else()
    set(reason "its internals are followed for ${FILEDIGEST_BLAKE3_INTERNALS_VERSION} only")
  endif()
  message(NOTICE "BLAKE3 ${BLAKE3_VERSION} from ${BLAKE3_SOURCE_DIR}: the sink uses the public API "
                 "alone (${reason}); BLAKE3 hashes its blocks on one thread at a time")
endif()
add_library(blake3 STATIC
  ${BLAKE3_SOURCE_DIR}/blake3.c
  ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
  ${BLAKE3_SOURCE_DIR}/blake3_portable.c)
if(FILEDIGEST_ARCHITECTURE STREQUAL "x86_64")
  if(WIN32)
    set(BLAKE3_ASSEMBLY_FLAVOUR windows_gnu)
  else()
    set(BLAKE3_ASSEMBLY_FLAVOUR unix)
  endif()
  target_sources(blake3 PRIVATE
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_${BLAKE3_ASSEMBLY_FLAVOUR}.S)
elseif(FILEDIGEST_ARCHITECTURE STREQUAL "aarch64")
  target_sources(blake3 PRIVATE ${BLAKE3_SOURCE_DIR}/blake3_neon.c)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Instrumented with our code, so that the sanitizers see its memory accesses; its warnings are its own.
target_link_libraries(blake3 PRIVATE fd_instrumentation)
