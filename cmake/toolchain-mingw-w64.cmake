# SPDX-License-Identifier: Apache-2.0
# Cross-builds the Windows x86-64 program with Debian's mingw-w64 tool chain
# (g++-mingw-w64-x86-64):
#
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake \
#         -DFILEDIGEST_BUILD_TESTS=OFF
#
# Libraries and headers are looked up only in the target's tree; the header-only dependencies that
# exist only for the build machine are taken by path (cmake/WindowsHeaders.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(FILEDIGEST_MINGW_TRIPLET x86_64-w64-mingw32)
# The -posix compilers: their C++ runtime has std::thread (on winpthreads), which the -win32 ones
# of GCC 12 lack.
set(CMAKE_C_COMPILER ${FILEDIGEST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FILEDIGEST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_ASM_COMPILER ${FILEDIGEST_MINGW_TRIPLET}-gcc-posix)
# The version resource (cmake/WindowsVersion.cmake).
set(CMAKE_RC_COMPILER ${FILEDIGEST_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${FILEDIGEST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
