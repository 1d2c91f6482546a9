// The WebAssembly module itself: what it imports and exports, and that its
// code holds no fused multiply-add and no relaxed SIMD, and vector
// arithmetic only where each lane is the IEEE operation, so that every
// engine computes one rounded IEEE operation at a time.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import test from 'node:test';

const file = new URL('../veltrane.wasm', import.meta.url);
const module = new WebAssembly.Module(readFileSync(file));

test('imports nothing; exports the four filters, the engine\'s functions and the memory', () => {
  assert.deepEqual(WebAssembly.Module.imports(module), []);
  assert.deepEqual(
    WebAssembly.Module.exports(module).map((e) => `${e.kind} ${e.name}`).sort(),
    ['function BandPass', 'function HighPass', 'function SuperSmoother',
     'function Veltrane',
     ...['init', 'push', 'reset', 'restore', 'restore_expect', 'run', 'snapshot']
       .map((f) => `function veltrane_state_${f}`),
     ...['create', 'kernel', 'set_kernel'].map((f) => `function veltrane_context_${f}`),
     'function veltrane_filter_block', 'function veltrane_filter_grid',
     ...['get', 'init', 'push', 'put', 'restore', 'run', 'size', 'snapshot', 'snapshot_size']
       .map((f) => `function veltrane_bank_${f}`),
     'memory memory'].sort());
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

// The instructions of a module that fuse, or whose results the engine may
// choose: its disassembly, with every proposal enabled so that any
// instruction is decoded and named.  Vector instructions (simd128, in the
// batch kernel) pass when they move bits or do integer arithmetic, or are
// float operations whose every lane is the IEEE operation (the engine
// chooses only the bits of a computed NaN, which the kernel stores as
// 0x7FC00000); anything else, and everything relaxed or fused, is named.
const IEEE_VECTOR_OPS = new Set(['add', 'sub', 'mul', 'div', 'eq', 'ne', 'lt', 'le', 'gt', 'ge', 'neg',
                                 'abs', 'splat', 'extract_lane', 'replace_lane', 'demote_f64x2_zero',
                                 'promote_low_f32x4']);
function forbiddenInstructions(path) {
  const wat = execFileSync('wasm2wat', ['--enable-all', path],
                           { encoding: 'utf8', maxBuffer: 64 << 20 });
  const ops = new Set(wat.split('\n').map((l) => l.trim().split(/[\s()]/)[0]).filter(Boolean));
  assert.ok(ops.has('local.get'), 'the disassembly names the instructions');
  return [...ops].filter((op) => {
    if (/relaxed|madd|fma/.test(op)) return true;
    const vector = /^(v128|[if](8|16|32|64)x\d+)\.(.*)$/.exec(op);
    if (!vector) return false;
    const [, shape, , name] = vector;
    if (shape === 'v128' || shape.startsWith('i')) return false;
    return !IEEE_VECTOR_OPS.has(name);
  }).sort();
}

test('the scan finds fused, relaxed and engine-chosen instructions', { skip: noWabt }, () => {
  const dir = mkdtempSync(join(tmpdir(), 'veltrane-wasm-'));
  try {
    writeFileSync(join(dir, 'fma.wat'), `(module (func (param v128 v128 v128) (result v128)
      local.get 0 local.get 1 local.get 2 f32x4.relaxed_madd
      local.get 1 f64x2.mul local.get 2 f32x4.min
      local.get 2 local.get 0 i32x4.relaxed_laneselect local.get 0 v128.and))`);
    execFileSync('wat2wasm', ['--enable-all', join(dir, 'fma.wat'), '-o', join(dir, 'fma.wasm')]);
    assert.deepEqual(forbiddenInstructions(join(dir, 'fma.wasm')),
                     ['f32x4.min', 'f32x4.relaxed_madd', 'i32x4.relaxed_laneselect']);
  } finally {
    rmSync(dir, { recursive: true });
  }
});

test('no FMA, no relaxed SIMD, only IEEE vector arithmetic in the code', { skip: noWabt }, () => {
  assert.deepEqual(forbiddenInstructions(file.pathname), []);
});

// The vector instructions are the batch kernel's, built with -msimd128:
// the module has them.
test('the batch kernel is in the module, in simd128', { skip: noWabt }, () => {
  const wat = execFileSync('wasm2wat', ['--enable-all', file.pathname],
                           { encoding: 'utf8', maxBuffer: 64 << 20 });
  for (const op of ['f64x2.mul', 'f64x2.promote_low_f32x4', 'f32x4.demote_f64x2_zero'])
    assert.ok(wat.includes(op), op);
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
