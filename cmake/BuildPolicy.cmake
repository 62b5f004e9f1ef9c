# SPDX-License-Identifier: Apache-2.0
# The compiler flags of our own code, carried by INTERFACE targets that our targets link (and
# third-party code does not), so that no flag list is repeated and nothing walks over targets:
#
#   fd_warnings         the warnings (with clang, -Wthread-safety too), errors with
#                       FILEDIGEST_WARNINGS_AS_ERRORS
#   fd_instrumentation  the sanitizer and fuzzing-coverage flags, when enabled; nothing otherwise
#   fd_build_policy     both: what every library, program and test of ours links
#
# The BLAKE3 sources link fd_instrumentation alone (instrumented, with their own warnings); the
# preloaded fault injector links fd_warnings alone (it stands in for the C library, so it must not
# bring a sanitizer runtime of its own).
#
# Options:
#
#   FILEDIGEST_WARNINGS_AS_ERRORS=ON  for development and CI (scripts/test, scripts/reliability);
#                                     off by default so that a newer compiler's new warnings do not
#                                     break a user's build.
#   FILEDIGEST_SANITIZE=OFF           the default
#                      =address       AddressSanitizer (LeakSanitizer included) and
#                                     UndefinedBehaviorSanitizer; any report ends the process with a
#                                     non-zero status.
#                      =thread        ThreadSanitizer, for the threads of the hashing pass.
#   FILEDIGEST_BUILD_FUZZERS=ON       the libFuzzer targets of tests/fuzz (clang only); implies
#                                     FILEDIGEST_SANITIZE=address and adds coverage feedback to the
#                                     code they reach.
include_guard(GLOBAL)

option(FILEDIGEST_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (development and CI)" OFF)
set(FILEDIGEST_SANITIZE OFF CACHE STRING
    "Sanitizers to build with: OFF, address (ASan, LSan, UBSan) or thread (TSan)")
set_property(CACHE FILEDIGEST_SANITIZE PROPERTY STRINGS OFF address thread)
option(FILEDIGEST_BUILD_FUZZERS "Build the libFuzzer targets (clang; implies FILEDIGEST_SANITIZE=address)"
       OFF)

if(NOT FILEDIGEST_SANITIZE MATCHES "^(OFF|address|thread)$")
  message(FATAL_ERROR "FILEDIGEST_SANITIZE is OFF, address or thread, not '${FILEDIGEST_SANITIZE}'")
endif()
if(FILEDIGEST_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FILEDIGEST_BUILD_FUZZERS needs clang (-DCMAKE_C_COMPILER=clang "
                        "-DCMAKE_CXX_COMPILER=clang++), with libclang-rt-14-dev installed")
  endif()
  if(FILEDIGEST_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "FILEDIGEST_BUILD_FUZZERS runs under AddressSanitizer, not ThreadSanitizer")
  endif()
  set(FILEDIGEST_SANITIZE address)
endif()
# Read by the link policy: instrumented programs take every library shared.
if(FILEDIGEST_SANITIZE STREQUAL "OFF")
  set(FILEDIGEST_INSTRUMENTED FALSE)
else()
  set(FILEDIGEST_INSTRUMENTED TRUE)
endif()

add_library(fd_warnings INTERFACE)
target_compile_options(fd_warnings INTERFACE
  "$<$<COMPILE_LANGUAGE:C,CXX>:-Wall;-Wextra;-Wshadow;-Wconversion;-Wsign-conversion>"
  # The one C source, the fault injector, is GNU C by nature (statement expressions, dlsym casts).
  "$<$<COMPILE_LANGUAGE:CXX>:-Wpedantic>"
  # clang checks the locking that src/hashing/thread_safety.h annotates; the sanitizer trees
  # (scripts/reliability) build with clang and warnings as errors, so a violation fails CI.
  "$<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wthread-safety>"
  "$<$<AND:$<BOOL:${FILEDIGEST_WARNINGS_AS_ERRORS}>,$<COMPILE_LANGUAGE:C,CXX>>:-Werror>")

add_library(fd_instrumentation INTERFACE)
if(FILEDIGEST_SANITIZE STREQUAL "address")
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
elseif(FILEDIGEST_SANITIZE STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(FILEDIGEST_INSTRUMENTED)
  set(compile_flags ${sanitizer_flags})
  if(FILEDIGEST_BUILD_FUZZERS)
    # Coverage feedback for libFuzzer, without its main(): only the fuzz targets link the driver.
    list(APPEND compile_flags -fsanitize=fuzzer-no-link)
  endif()
  list(JOIN compile_flags ";" compile_flags)
  target_compile_options(fd_instrumentation INTERFACE "$<$<COMPILE_LANGUAGE:C,CXX>:${compile_flags}>")
  target_link_options(fd_instrumentation INTERFACE ${sanitizer_flags})
  # The runtime options, compiled into every instrumented program, since the end-to-end harness
  # starts the tool with a bare environment.
  target_sources(fd_instrumentation INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${PROJECT_SOURCE_DIR}/tests/support/sanitizer_defaults.cpp>")
endif()

add_library(fd_build_policy INTERFACE)
target_link_libraries(fd_build_policy INTERFACE fd_warnings fd_instrumentation)
