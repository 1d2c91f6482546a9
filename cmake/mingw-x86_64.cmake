# Cross build for 64-bit Windows with Debian's MinGW-w64
# (g++-mingw-w64-x86-64), the counterpart of mingw-i686.cmake.
#
#   cmake --preset windows-x64             (or -DCMAKE_TOOLCHAIN_FILE=<this>)
#
# Veltrane.dll is built as the 32-bit one is (exactly the four exports, only
# system DLLs imported, no start-up code of the compiler's); tests run under
# Wine in a 64-bit prefix of the build tree (package wine64).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELTRANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELTRANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANE_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VELTRANE_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables carry the compiler's runtime libraries, and sit beside the
# DLLs, as in mingw-i686.cmake.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
if(NOT DEFINED CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

set(VELTRANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(VELTRANE_WINEARCH win64)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${VELTRANE_WINEARCH} ${VELTRANE_WINEPREFIX})
