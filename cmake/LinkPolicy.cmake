# SPDX-License-Identifier: Apache-2.0
# How each program of ours takes the libraries behind the platform and hashing modules (OpenSSL's
# libcrypto, xxHash), the C++ runtime and the C library: one of three linkages, chosen once per
# program with filedigest_linkage(<target> <linkage>).
#
#   SHARED      every library shared: programs that must interpose on the libraries' or the C
#               library's calls (the fault-injection twin) and the unit tests.
#   STATIC      libcrypto, xxHash and the C++ runtime linked in, the C library shared: the
#               benchmarks.
#   STANDALONE  everything linked in, the C library too, as a static position-independent
#               executable (it keeps address randomisation): the shipped program. A run on a small
#               file then costs little more than the kernel's work: no dynamic loader, no shared
#               objects to map and relocate. On Windows: one file that needs no mingw-w64 runtime
#               DLL beside it.
#
# Instrumented builds (FILEDIGEST_SANITIZE, FILEDIGEST_BUILD_FUZZERS) link every program SHARED,
# as their runtimes need. The libraries follow the program that links them through the target
# property FILEDIGEST_LINKAGE, read by the INTERFACE targets filedigest_linkage_library makes.
include_guard(GLOBAL)

set(FILEDIGEST_LINKAGES SHARED STATIC STANDALONE)

function(filedigest_linkage target linkage)
  if(NOT linkage IN_LIST FILEDIGEST_LINKAGES)
    message(FATAL_ERROR "filedigest_linkage(${target} ${linkage}): one of ${FILEDIGEST_LINKAGES}")
  endif()
  if(FILEDIGEST_INSTRUMENTED)
    set(linkage SHARED)
  endif()
  set_target_properties(${target} PROPERTIES FILEDIGEST_LINKAGE ${linkage})
  if(linkage STREQUAL "STANDALONE")
    if(WIN32)
      target_link_options(${target} PRIVATE -static)
    else()
      # Everything static already; adding -static-libgcc here would make GCC link dynamically.
      target_link_options(${target} PRIVATE -static-pie)
    endif()
  elseif(linkage STREQUAL "STATIC" AND NOT WIN32)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# filedigest_linkage_library(<name> SHARED <items>... STATIC <items>...): an INTERFACE target that
# gives a program linked SHARED the first items and any other program the second.
function(filedigest_linkage_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SHARED;STATIC")
  set(shared "$<STREQUAL:$<TARGET_PROPERTY:FILEDIGEST_LINKAGE>,SHARED>")
  add_library(${name} INTERFACE)
  foreach(item IN LISTS arg_SHARED)
    target_link_libraries(${name} INTERFACE "$<${shared}:${item}>")
  endforeach()
  foreach(item IN LISTS arg_STATIC)
    target_link_libraries(${name} INTERFACE "$<$<NOT:${shared}>:${item}>")
  endforeach()
endfunction()
