// What the benchmarks share: the time of a batch of calls, and the median
// of the repetitions.

// Seconds a sample of `calls` calls of `call`, each over `samples` samples.
export function perSample(call, calls, samples) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; ++i) call();
  return Number(process.hrtime.bigint() - start) * 1e-9 / (calls * samples);
}

export const median = (v) => {
  const s = [...v].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
