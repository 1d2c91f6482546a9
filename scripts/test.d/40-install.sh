# Installs into a temporary prefix and builds a small consumer against it,
# once through find_package(Veltrane) and once through pkg-config: a program
# of the four exports, and one of the engine checked against them.
set -euo pipefail
root=$PWD
build=build-tests/install
rm -rf "$build"
prefix=$root/$build/prefix
cmake -S . -B "$build/tree" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_TESTS=OFF \
    -DVELTRANE_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/nonexistent
cmake --build "$build/tree" -j "$(nproc)"
cmake --install "$build/tree" --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name 'libVeltrane.so.0.1.0')")
test "$(readlink "$libdir/libVeltrane.so")" = libVeltrane.so.0
objdump -p "$libdir/libVeltrane.so.0.1.0" | grep -q 'SONAME *libVeltrane.so.0$'
"$prefix/bin/veltrane" --version | grep -q '^veltrane 0.1.0$'
test -f "$prefix/share/man/man1/veltrane.1"
test -f "$prefix/share/bash-completion/completions/veltrane"
test -f "$prefix/include/veltrane.h"
test -f "$prefix/include/veltrane_engine.h"
cmp LICENSE "$prefix/share/doc/veltrane/LICENSE"

# find_package; the version file must refuse an incompatible request.
cmake -S tools/install-check -B "$build/cmake" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$build/cmake"
LD_LIBRARY_PATH=$libdir "$build/cmake/consumer"
LD_LIBRARY_PATH=$libdir "$build/cmake/engine_consumer"
if cmake -S tools/install-check -B "$build/cmake-0.2" -DCMAKE_PREFIX_PATH="$prefix" \
    -DVELTRANE_WANT=0.2 >"$build/cmake-0.2.log" 2>&1; then
    echo "find_package(Veltrane 0.2) accepted version 0.1.0" >&2
    exit 1
fi

# pkg-config, with the prefix found from the .pc file's own place.
export PKG_CONFIG_PATH=$libdir/pkgconfig
test "$(pkg-config --modversion veltrane)" = 0.1.0
cc tools/install-check/consumer.c $(pkg-config --cflags --libs veltrane) \
    -o "$build/consumer-pc"
LD_LIBRARY_PATH=$libdir "$build/consumer-pc"
test "$(pkg-config --modversion veltrane-engine)" = 0.1.0
pkg-config --libs veltrane-engine | grep -q -- '-lVeltraneEngine'
cc tools/install-check/engine_consumer.c $(pkg-config --cflags --libs veltrane veltrane-engine) \
    -o "$build/engine-consumer-pc"
LD_LIBRARY_PATH=$libdir "$build/engine-consumer-pc"
echo "install: ok"
