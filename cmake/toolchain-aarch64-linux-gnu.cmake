# Cross-builds the 64-bit Arm Linux program with Debian's cross tool chain and the arm64 libraries
# that dpkg's multiarch installs beside the build machine's (scripts/install-deps --arm64):
#
#   cmake -S . -B build/arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
#
# The programs it builds, the tests included, run on the build machine under user-mode QEMU, which
# CTest and the end-to-end tests call through CMAKE_CROSSCOMPILING_EMULATOR. QEMU's `max` CPU model
# has every feature the Arm fast paths look for; SVE is turned off because nothing here uses it and
# emulating its wider registers slows every vector instruction down.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(FILEDIGEST_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${FILEDIGEST_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FILEDIGEST_CROSS_TRIPLET}-g++)
set(CMAKE_ASM_COMPILER ${FILEDIGEST_CROSS_TRIPLET}-gcc)
# The arm64 .pc files; the build machine's pkg-config would hand out the amd64 libcrypto.
set(PKG_CONFIG_EXECUTABLE ${FILEDIGEST_CROSS_TRIPLET}-pkg-config)

# Multiarch keeps the arm64 libraries under /usr/lib/aarch64-linux-gnu, which CMake searches by
# the library architecture it learns from the compiler; the cross tool chain's own C library lives
# in /usr/aarch64-linux-gnu, which is also where the emulator finds the dynamic loader.
find_program(FILEDIGEST_QEMU qemu-aarch64-static REQUIRED)
set(FILEDIGEST_QEMU_COMMAND ${FILEDIGEST_QEMU} -L /usr/${FILEDIGEST_CROSS_TRIPLET})
set(FILEDIGEST_QEMU_CPU "max,sve=off" CACHE STRING "CPU model QEMU emulates for the aarch64 programs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${FILEDIGEST_QEMU_COMMAND} -cpu ${FILEDIGEST_QEMU_CPU})
