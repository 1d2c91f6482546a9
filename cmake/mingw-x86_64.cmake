# Cross build for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64), the counterpart of mingw-i686.cmake.
#
#   cmake --preset windows-x64             (or -DCMAKE_TOOLCHAIN_FILE=<this>)
#
# Veltrane.dll is built as the 32-bit one is (exactly the four exports, only
# system DLLs imported, no start-up code of the compiler's); tests run under
# Wine in a 64-bit prefix of the build tree (package wine64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELTRANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(VELTRANE_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
