# Cross build for s390x Linux, big-endian (g++-s390x-linux-gnu), tests under
# qemu-user (qemu-s390x, the target's libraries from /usr/s390x-linux-gnu).
#
#   cmake --preset linux-s390x              (or -DCMAKE_TOOLCHAIN_FILE=<this>)
set(VELTRANE_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VELTRANE_CROSS_RUNNER qemu-s390x -L /usr/${VELTRANE_CROSS_TRIPLE})
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
