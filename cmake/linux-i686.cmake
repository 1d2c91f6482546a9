# Build for 32-bit x86 Linux with Debian's cross compiler
# (g++-i686-linux-gnu).  The x86-64 machine runs the programs itself,
# through the target's own dynamic loader and libraries in
# /usr/i686-linux-gnu, so no 32-bit system libraries are needed.  The
# compiler's default is x87 arithmetic; cmake/NumericRegime.cmake sees the
# i386 target in the compiler and asks for SSE2.
#
#   cmake --preset linux-i686               (or -DCMAKE_TOOLCHAIN_FILE=<this>)
set(VELTRANE_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELTRANE_CROSS_RUNNER
    /usr/${VELTRANE_CROSS_TRIPLE}/lib/ld-linux.so.2 --library-path /usr/${VELTRANE_CROSS_TRIPLE}/lib)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
