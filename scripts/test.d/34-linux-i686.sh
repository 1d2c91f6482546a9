# 32-bit x86 Linux: cross build with gcc (the linux-i686 preset), the whole
# test suite and the battery run by CTest through the target's own loader.
# Then the situation of a native -m32 build: the same compiler without the
# toolchain file, so that CMake takes the build machine (x86_64) for the
# target; the numeric regime must still see 32-bit x86 in the compiler and
# the library must hold no x87 arithmetic.
set -euo pipefail
jobs=$(nproc)
if [ "$jobs" -gt 8 ]; then jobs=8; fi
cmake --preset linux-i686 -B build-tests/linux-i686
cmake --build build-tests/linux-i686 -j "$jobs"
ctest --test-dir build-tests/linux-i686 --output-on-failure -j "$jobs"

build=build-tests/linux-i686-m32
rm -rf "$build"
CC=i686-linux-gnu-gcc CXX=i686-linux-gnu-g++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DVELTRANE_BUILD_TESTS=OFF -DVELTRANE_BUILD_TOOLS=OFF -DVELTRANE_BUILD_EXAMPLES=OFF \
    | tee "$build.log"
grep -q 'set(CMAKE_SYSTEM_PROCESSOR "x86_64")' "$build/CMakeFiles/"*/CMakeSystem.cmake
grep -q 'Numeric regime: 32-bit x86, SSE2 arithmetic' "$build.log"
cmake --build "$build" -j "$jobs" --target Veltrane
cmake -DOBJDUMP=i686-linux-gnu-objdump -DBINARY="$build/libVeltrane.so" \
    -P tests/check_machine_code.cmake
echo "i686 without a toolchain file: SSE2 arithmetic, no x87"
