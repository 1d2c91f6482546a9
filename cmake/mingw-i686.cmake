# Cross build for 32-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-i686).
#
#   cmake --preset windows-i686            (or -DCMAKE_TOOLCHAIN_FILE=<this>)
#
# The posix thread model of the compilers gives the tests std::thread; the
# library itself uses no thread and links libgcc and libstdc++ statically,
# so Veltrane.dll depends on nothing but system DLLs.  Tests run under Wine
# in a prefix of the build tree (see tests/windows/CMakeLists.txt).
# Matched by cmake/NumericRegime.cmake: SSE2 arithmetic and stack realignment.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELTRANE_MINGW_TRIPLE i686-w64-mingw32)
set(VELTRANE_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
