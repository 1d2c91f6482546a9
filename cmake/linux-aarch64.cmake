# Cross build for aarch64 Linux (g++-aarch64-linux-gnu), tests under
# qemu-user (qemu-aarch64, the target's libraries from /usr/aarch64-linux-gnu).
#
#   cmake --preset linux-aarch64            (or -DCMAKE_TOOLCHAIN_FILE=<this>)
set(VELTRANE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELTRANE_CROSS_RUNNER qemu-aarch64 -L /usr/${VELTRANE_CROSS_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
