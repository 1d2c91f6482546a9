# The WebAssembly module and the npm package in web/: installs the pinned
# npm packages (npm ci), builds the module with clang for wasm32, runs the
# Node tests (reference bits, argument errors, memory across calls, the
# module's imports, exports and instructions), checks the type declarations,
# installs the packed package into a scratch project and calls it, and runs
# the demo page in headless Chromium.  Installs no Debian package itself:
# they are listed in .ci/packages/web (the build) and web-test.
set -euo pipefail
for tool in clang++ wasm-ld wasm2wat wat2wasm node npm chromium; do
    command -v "$tool" >/dev/null || {
        echo "70-web: $tool is missing (Debian packages: .ci/packages/web, web-test)" >&2
        exit 1
    }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd web
npm ci --no-audit --no-fund
npm run build
npm test
npm run test:types

# What `npm pack` ships, installed as an application would install it.
npm pack --silent --ignore-scripts --pack-destination "$scratch" >/dev/null
# The package carries the project's licence (web/LICENSE is a copy of it).
cmp ../LICENSE LICENSE
# (grep without -q reads the whole listing: under pipefail, a tar cut off
# by grep's early exit would fail the stage.)
tar -tzf "$scratch"/veltrane-*.tgz | grep -x package/LICENSE >/dev/null
mkdir "$scratch/app"
(
    cd "$scratch/app"
    npm init -y >/dev/null
    npm install --no-audit --no-fund --offline "$scratch"/veltrane-*.tgz >/dev/null
    node --input-type=module -e "
        import { veltrane, bandPass, Stream } from 'veltrane';
        const x = Float32Array.from({ length: 64 }, (_, i) => 50 + Math.sin(i / 4));
        const y = veltrane(x, 20);
        if (!(y instanceof Float32Array) || y.length !== 64 || y[0] !== x[0]) process.exit(1);
        const live = new Stream('veltrane', 20);
        live.run(x.subarray(0, 63));
        if (live.push(x[63]) !== y[63] || live.snapshot().length !== 52) process.exit(1);
        if (bandPass(x, 48, 10, { out: x }) !== x) process.exit(1);
        console.log('installed package: ok');"
)

npm run test:browser
