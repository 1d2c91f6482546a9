# WebAssembly (wasm32) build with Debian's clang and wasm-ld (lld).
#
#   cmake -S web -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32.cmake
#
# The target triple is wasm32-wasi only for its headers: the C++ headers of
# libc++-14-dev-wasm32 and the C headers and libc.a of wasi-libc, found in
# Debian's multiarch folders without a --sysroot.  The module links nothing
# from them but memmove and memset and imports nothing (see web/CMakeLists.txt).
# WebAssembly arithmetic is IEEE binary32/binary64 with round to nearest,
# subnormals kept, no traps and no excess precision; the MVP feature set
# (-mcpu=mvp) has no fused multiply-add and no SIMD, relaxed or not (and
# src/core/strict_fp.h stops a build with -mrelaxed-simd).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)

set(VELTRANE_WASM_TRIPLE wasm32-wasi)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VELTRANE_WASM_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${VELTRANE_WASM_TRIPLE})
set(CMAKE_C_FLAGS_INIT "-mcpu=mvp")
set(CMAKE_CXX_FLAGS_INIT "-mcpu=mvp -fno-exceptions -fno-rtti")
# Compiler checks link no program: a module has no main.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
