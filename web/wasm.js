// The WebAssembly module of the four filters, loaded and instantiated once.
//
// It imports nothing and exports the four functions and its memory.  The
// module's own data and stack fill the memory it starts with; the samples of
// a call go above that, in one scratch region at the same place for every
// call, which grows (in 64 KiB pages) only when a longer series comes, so
// the memory is as large as the longest series so far needs, never larger.

const PAGE = 65536;
const MAX_BYTES = 65536 * PAGE; // wasm32 addresses 4 GiB

const url = new URL('./veltrane.wasm', import.meta.url);

// The module's bytes: from the file system for a file: URL (Node.js), by
// fetch otherwise (browsers, and any server the package is served from).
async function moduleBytes(where) {
  if (where.protocol === 'file:') {
    const fs = 'node:fs/promises'; // not resolved by browser bundlers
    const { readFile } = await import(/* @vite-ignore */ /* webpackIgnore: true */ fs);
    return readFile(where);
  }
  const response = await fetch(where);
  if (!response.ok)
    throw new Error(`veltrane: cannot load ${where}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

const { instance } = await WebAssembly.instantiate(await moduleBytes(url), {});

/** The module's exports: Veltrane, SuperSmoother, HighPass, BandPass, memory. */
export const wasm = instance.exports;

/** First byte of the scratch region: the end of the memory as instantiated. */
export const scratchBase = wasm.memory.buffer.byteLength;

/**
 * The memory's buffer, grown if needed so that `bytes` bytes fit from
 * scratchBase.  Throws a RangeError if they cannot.
 */
export function scratch(bytes) {
  const memory = wasm.memory;
  const end = scratchBase + bytes;
  const have = memory.buffer.byteLength;
  if (end > have) {
    if (end > MAX_BYTES)
      throw new RangeError(`the series needs ${end} bytes of WebAssembly memory, ` +
                           'more than wasm32 addresses (4 GiB)');
    try {
      memory.grow(Math.ceil((end - have) / PAGE));
    } catch (e) {
      throw new RangeError(`cannot grow the WebAssembly memory to ${end} bytes: ${e.message}`);
    }
  }
  return memory.buffer;
}
