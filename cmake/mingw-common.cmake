# What the MinGW-w64 toolchain files share, for the processor and Wine
# architecture they set before including it: VELTRANE_MINGW_TRIPLE (the
# compilers' prefix) and VELTRANE_WINEARCH (win32 or win64).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${VELTRANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELTRANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELTRANE_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${VELTRANE_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump of the target")

set(CMAKE_FIND_ROOT_PATH /usr/${VELTRANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Executables (the tests, the example host) carry the compiler's runtime
# libraries, so that they too need nothing but system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Executables and DLLs side by side, so that every test program finds
# Veltrane.dll in its own directory, as Windows looks there first.
if(NOT DEFINED CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endif()

# Test programs run under Wine, in a prefix of the build tree, through
# wine-run.sh (see there).
set(VELTRANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${VELTRANE_WINEARCH} ${VELTRANE_WINEPREFIX})
