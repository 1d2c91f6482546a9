// Memory across calls: every call uses the same scratch region, so a
// million calls leave the WebAssembly memory as large as the first left it.
import assert from 'node:assert/strict';
import test from 'node:test';

import { bandPass, highPass, superSmoother, veltrane } from '../veltrane.js';
import { scratchBase, wasm } from '../wasm.js';

test('a million calls do not grow the memory', () => {
  const x = Float32Array.from({ length: 64 }, (_, i) => 50 + Math.sin(i / 3));
  const out = new Float32Array(64);
  const calls = [
    () => veltrane(x, 20),
    () => superSmoother(x, 10, { out }),
    () => highPass(Array.from(x), 48),
    () => bandPass(out, 48, 10, { out }),
  ];
  for (const call of calls) call();
  const bytes = wasm.memory.buffer.byteLength;
  for (let i = 0; i < 1_000_000; ++i) calls[i & 3]();
  assert.equal(wasm.memory.buffer.byteLength, bytes);
});

test('a longer series grows the memory once, to what it needs', () => {
  const n = 3_000_000;
  const x = new Float32Array(n).fill(1);
  veltrane(x, 20);
  const bytes = wasm.memory.buffer.byteLength;
  assert.ok(bytes >= scratchBase + 8 * n && bytes < scratchBase + 8 * n + 65536);
  for (let i = 0; i < 20; ++i) bandPass(x, 48, 10, { out: i & 1 ? x : undefined });
  veltrane([1, 2, 3], 3);
  assert.equal(wasm.memory.buffer.byteLength, bytes);
});
