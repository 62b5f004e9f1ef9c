# SPDX-License-Identifier: Apache-2.0
# The reference BLAKE3 C library ships as sources inside librust-blake3-dev; it is built here as a
# static library with the fast paths of the target's architecture, and its own dispatcher picks the
# best one at run time: on x86-64 its assembly, one flavour per calling convention; on aarch64 its
# NEON code, which every such CPU has.
file(GLOB BLAKE3_SOURCE_CANDIDATES LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
list(SORT BLAKE3_SOURCE_CANDIDATES COMPARE NATURAL ORDER DESCENDING)
list(GET BLAKE3_SOURCE_CANDIDATES 0 BLAKE3_SOURCE_DIR)
if(NOT EXISTS "${BLAKE3_SOURCE_DIR}/blake3.h")
  message(FATAL_ERROR "BLAKE3 C sources not found: install librust-blake3-dev")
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
