# Shared part of the Linux cross toolchains (linux-aarch64.cmake,
# linux-s390x.cmake, linux-i686.cmake): Debian's cross compiler
# g++-<triple> with its target libraries in /usr/<triple>, and the test
# programs run by VELTRANE_CROSS_RUNNER, an emulator (qemu-user) or the
# target's own dynamic loader.
#
# The including file sets VELTRANE_CROSS_TRIPLE, CMAKE_SYSTEM_PROCESSOR
# and VELTRANE_CROSS_RUNNER.  GoogleTest is built from its sources
# (cmake/GTestFromSource.cmake); MPFR of the target is not installed, so
# the exp/cos tests against it are skipped.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VELTRANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELTRANE_CROSS_TRIPLE}-g++)
set(CMAKE_OBJDUMP ${VELTRANE_CROSS_TRIPLE}-objdump CACHE FILEPATH "objdump of the target")
set(CMAKE_NM ${VELTRANE_CROSS_TRIPLE}-nm CACHE FILEPATH "nm of the target")

set(VELTRANE_CROSS_SYSROOT /usr/${VELTRANE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${VELTRANE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Header-only packages of the build machine serve every target: CLI11,
# which the command-line tool uses.
if(EXISTS /usr/share/cmake/CLI11/CLI11Config.cmake)
    set(CLI11_DIR /usr/share/cmake/CLI11 CACHE PATH "CLI11 (header-only)")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRANE_CROSS_RUNNER})
