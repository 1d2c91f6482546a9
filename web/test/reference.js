// The shared table of expected outputs, tests/data/reference.txt: input
// series and the expected output of each filter case, as float32 bit
// patterns (made by tests/reference/make_reference.py, independently of
// the library), and the rule by which an output matches it.
import { readFileSync } from 'node:fs';

export const REFERENCE = new URL('../../tests/data/reference.txt', import.meta.url);

/** { series: Map(name -> Uint32Array), cases: [{ filter, periods, series, bits }] } */
export function loadReference(path = REFERENCE) {
  const words = readFileSync(path, 'utf8')
    .split('\n')
    .map((line) => line.replace(/#.*/, ''))
    .join(' ')
    .split(/\s+/)
    .filter(Boolean);
  const series = new Map();
  const cases = [];
  let i = 0;
  const hexWords = (n) => {
    const bits = Uint32Array.from(words.slice(i, i + n), (w) => parseInt(w, 16));
    if (bits.length !== n) throw new Error('reference: short series');
    i += n;
    return bits;
  };
  while (i < words.length) {
    const kind = words[i++];
    if (kind === 'series') {
      const name = words[i++];
      const n = Number(words[i++]);
      series.set(name, hexWords(n));
    } else if (kind === 'case') {
      const filter = words[i++];
      const periods = [Number(words[i++])];
      if (filter === 'BandPass') periods.push(Number(words[i++]));
      const name = words[i++];
      const n = Number(words[i++]);
      cases.push({ filter, periods, series: name, bits: hexWords(n) });
    } else {
      throw new Error(`reference: unexpected '${kind}'`);
    }
  }
  return { series, cases };
}

export const CANONICAL_NAN = 0x7fc00000;

// The library stores every NaN it computes (index 4 on) as 0x7FC00000, and
// the table is to hold exactly that.  Today's table still holds the NaNs of
// the machine that made it (0xFFC00000, 0x7FC00001 among them), so until it
// is regenerated a NaN expected from index 4 on is matched by the canonical
// NaN, and by nothing else.  Once the table holds canonical NaNs, set this
// to false: every output must then equal its expected bits.
const TABLE_HAS_MACHINE_NANS = true;

const isNaNBits = (b) => (b & 0x7fffffff) > 0x7f800000;

export function sampleMatches(index, got, want) {
  if (got === want) return true;
  return TABLE_HAS_MACHINE_NANS && index >= 4 && isNaNBits(want) && got === CANONICAL_NAN;
}

/** Index of the first sample of `got` (a Float32Array) that does not match, or -1. */
export function firstDifference(got, want) {
  const bits = new Uint32Array(got.buffer, got.byteOffset, got.length);
  if (bits.length !== want.length) return Math.min(bits.length, want.length);
  for (let i = 0; i < bits.length; ++i)
    if (!sampleMatches(i, bits[i], want[i])) return i;
  return -1;
}

export const hex = (b) => b.toString(16).padStart(8, '0');
