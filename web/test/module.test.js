// The WebAssembly module itself: what it imports and exports, and that its
// code holds no fused multiply-add and no SIMD, relaxed or not, so that
// every engine computes one rounded IEEE operation at a time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';

const file = new URL('../veltrane.wasm', import.meta.url);
const module = new WebAssembly.Module(readFileSync(file));

test('imports nothing; exports the four filters, the state functions and the memory', () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(
    WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort(),
    ['function BandPass', 'function HighPass', 'function SuperSmoother',
     'function Veltrane',
     ...['init', 'push', 'reset', 'restore', 'restore_expect', 'run', 'snapshot']
       .map((f) => `function veltrane_state_${f}`),
     'memory memory']);
});

const haveWabt = (() => {
  try {
    execFileSync('wasm2wat', ['--version']);
    return true;
  } catch {
    return false;
  }
})();
const noWabt = haveWabt ? false : 'wasm2wat and wat2wasm (Debian package wabt) are not installed';

// The instructions of a module that fuse or vectorise: its disassembly,
// with every proposal enabled so that any instruction is decoded and named.
function forbiddenInstructions(path) {
  const wat = execFileSync('wasm2wat', ['--enable-all', path],
                           { encoding: 'utf8', maxBuffer: 64 << 20 });
  const ops = new Set(wat.split('\n').map((l) => l.trim().split(/[\s()]/)[0]).filter(Boolean));
  assert.ok(ops.has('local.get'), 'the disassembly names the instructions');
  return [...ops].filter((op) => /relaxed|madd|fma|v128|[if](8|16|32|64)x\d/.test(op));
}

test('the scan finds fused and vector instructions', { skip: noWabt }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'veltrane-wasm-'));
  try {
    writeFileSync(join(dir, 'fma.wat'), `(module (func (param v128 v128 v128) (result v128)
      local.get 0 local.get 1 local.get 2 f32x4.relaxed_madd))`);
    execFileSync('wat2wasm', ['--enable-all', join(dir, 'fma.wat'), '-o', join(dir, 'fma.wasm')]);
    assert.deepEqual(forbiddenInstructions(join(dir, 'fma.wasm')), ['f32x4.relaxed_madd']);
  } finally {
    rmSync(dir, { recursive: true });
  }
});

test('no FMA, no SIMD, no relaxed SIMD in the code', { skip: noWabt }, () => {
  assert.deepEqual(forbiddenInstructions(file.pathname), []);
});

// The sources themselves refuse relaxed SIMD, whose multiply-adds fuse or
// not as the engine likes: a build with -mrelaxed-simd stops at the first
// header of the numeric code, one without compiles.
const haveClang = (() => {
  try {
    execFileSync('clang++', ['--version']);
    return true;
  } catch {
    return false;
  }
})();

test('a build with relaxed SIMD is refused', { skip: haveClang ? false : 'clang++ is not installed' }, () => {
  const header = new URL('../../src/core/strict_fp.h', import.meta.url).pathname;
  const compile = (...flags) => execFileSync('clang++',
    ['--target=wasm32-wasi', '-mcpu=mvp', ...flags, '-fsyntax-only', '-x', 'c++', header],
    { encoding: 'utf8', stdio: 'pipe' });
  compile();
  compile('-msimd128');
  assert.throws(() => compile('-mrelaxed-simd'),
                (e) => /build for WebAssembly without -mrelaxed-simd/.test(e.stderr));
});
