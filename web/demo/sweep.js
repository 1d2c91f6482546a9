// The sweep view: one filter at every period of a range, computed in one
// batch call (the package's `sweep`, a row of outputs a period), drawn as
// a heat map on a canvas: the bars along x, the same bars as the price
// chart above shows (it follows that chart's scrolling and zoom), the
// periods up the y axis on a log scale.  A colour is the filter's value as
// a percentage of the close: for the oscillators (HighPass, BandPass) the
// value itself, for the smoothers (SuperSmoother, Veltrane) the distance
// from the close, so that the years of a close of 3 and of a close of 50
// share one scale.  The status line gives the batch call's time.
//
// What the view computed is on window.veltraneDemo.sweep (filter, periods,
// values, the call's ms, renders, draws) for the browser test.

// The filters the view offers: the rows' periods for a period P, their
// name, and whether a colour shows the value or its distance from the
// close.  BandPass(P, P) is the band centred on P: its gain peaks there, at
// one half.
const FILTERS = {
  bandPass: { periods: (p) => [p, p], name: (p) => `BandPass(${p},${p})`, around: 'zero' },
  superSmoother: { periods: (p) => p, name: (p) => `SuperSmoother(${p})`, around: 'close' },
  highPass: { periods: (p) => p, name: (p) => `HighPass(${p})`, around: 'zero' },
  veltrane: { periods: (p) => p, name: (p) => `Veltrane(${p})`, around: 'close' },
};

// The colour scale, from the most negative value through zero to the most
// positive: blue, the panel's own dark at zero, orange.  A table of 256
// colours, packed as the canvas's RGBA bytes.
const STOPS = [
  [-1, [120, 200, 255]], [-0.55, [40, 110, 210]], [0, [21, 27, 39]],
  [0.55, [200, 80, 40]], [1, [255, 196, 90]],
];
const LEVELS = 256;
const RAMP = (() => {
  const table = new Uint32Array(LEVELS);
  const bytes = new Uint8Array(table.buffer);
  for (let k = 0; k < LEVELS; ++k) {
    const t = (2 * k) / (LEVELS - 1) - 1;
    let s = 1;
    while (s < STOPS.length - 1 && STOPS[s][0] < t) ++s;
    const [t0, c0] = STOPS[s - 1];
    const [t1, c1] = STOPS[s];
    const f = (t - t0) / (t1 - t0);
    for (let i = 0; i < 3; ++i) bytes[4 * k + i] = Math.round(c0[i] + f * (c1[i] - c0[i]));
    bytes[4 * k + 3] = 255;
  }
  return table;
})();
const CSS_RAMP = `linear-gradient(to right, ${STOPS.map(([t, c]) => `rgb(${c}) ${(t + 1) * 50}%`).join(', ')})`;

const MIN_PERIOD = 2;
const MAX_PERIOD = 500;
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const AXIS = { text: '#aab3c5', line: '#2a3447', background: '#151b27', font: '11px system-ui, sans-serif' };
const DATE_AXIS_HEIGHT = 26;

// The value below which `share` of the magnitudes of `values` lie, from
// at most about 40,000 of them spread evenly: the scale's end, so that a
// few outliers do not wash the rest out.
function magnitudeQuantile(values, share) {
  const stride = Math.max(1, Math.floor(values.length / 40000));
  const picked = new Float32Array(Math.ceil(values.length / stride));
  let m = 0;
  for (let i = 0; i < values.length; i += stride) {
    const v = Math.abs(values[i]);
    if (Number.isFinite(v)) picked[m++] = v;
  }
  const sorted = picked.subarray(0, m).sort();
  return sorted[Math.min(m - 1, Math.floor(share * m))] || 1;
}

// What a colour shows of a value y on the close x, in % of the close.
const percent = (filter, y, x) => (filter.around === 'close' ? (100 * (y - x)) / x : (100 * y) / x);

// Two significant digits, the scale's end as the legend shows it.
const roundScale = (v) => Number(v.toPrecision(2));

export function setUpSweep({ sweep, closes, times, prices, demo }) {
  const canvas = document.getElementById('sweep-canvas');
  const box = document.getElementById('sweep-chart');
  const status = document.getElementById('sweep-status');
  const point = document.getElementById('sweep-point');
  const scale = document.getElementById('sweep-scale');
  const choice = document.getElementById('sweep-filter');
  const from = document.getElementById('sweep-from');
  const to = document.getElementById('sweep-to');
  const rowScales = document.getElementById('sweep-rows');
  const n = closes.length;
  const view = { filter: null, periods: [], values: null, shown: null, end: 1,
                 ms: 0, renders: 0, draws: 0, drawMs: 0 };
  demo.sweep = view;

  if (typeof sweep !== 'function') {
    status.textContent = 'This build of the package has no batch call (sweep): no sweep to show.';
    status.classList.add('error');
    for (const field of [choice, from, to, rowScales]) field.disabled = true;
    return;
  }

  scale.innerHTML = '<span class="lo"></span><span class="bar"></span><span class="hi"></span>' +
                    '<span class="what"></span>';
  scale.querySelector('.bar').style.setProperty('--ramp', CSS_RAMP);

  // The rows' values, then what a colour shows, as a share of the scale's end.
  const range = { from: from.valueAsNumber, to: to.valueAsNumber };
  function compute() {
    const lo = Math.min(range.from, range.to);
    const hi = Math.max(range.from, range.to);
    const key = choice.value;
    const filter = FILTERS[key];
    const periods = Array.from({ length: hi - lo + 1 }, (_, k) => lo + k);
    const start = performance.now();
    const values = sweep(key, closes, periods.map(filter.periods));
    const ms = performance.now() - start;
    const shown = new Float32Array(values.length);
    for (let r = 0, at = 0; r < periods.length; ++r)
      for (let i = 0; i < n; ++i, ++at)
        shown[at] = percent(filter, values[at], closes[i]);
    // The scale's end: one for the whole map, or each row's own, and the
    // values as shares of it, from -1 to 1.
    const own = rowScales.checked;
    const ends = new Float32Array(periods.length);
    const end = roundScale(magnitudeQuantile(shown, 0.99));
    for (let r = 0; r < periods.length; ++r) {
      const row = shown.subarray(r * n, (r + 1) * n);
      ends[r] = own ? magnitudeQuantile(row, 0.99) : end;
      for (let i = 0; i < n; ++i) row[i] /= ends[r];
    }
    Object.assign(view, { filter: key, periods, values, shown, end, ends, own, ms, lo, hi,
                          renders: view.renders + 1 });
    scale.querySelector('.lo').textContent = own ? '\u22121' : `\u2212${end} %`;
    scale.querySelector('.hi').textContent = own ? '+1' : `+${end} %`;
    scale.querySelector('.what').textContent =
      (filter.around === 'close' ? 'filter \u2212 close, in % of the close' : 'filter, in % of the close') +
      (own ? ', each period to its own 99th percentile' : '');
    document.getElementById('sweep-label').textContent = `${filter.name('P')}, P = ${lo} to ${hi}`;
    status.classList.remove('error');
    status.textContent = `${filter.name('P')} for P = ${lo} to ${hi}: ${periods.length} periods ` +
      `\u00d7 ${n} bars = ${(periods.length * n).toLocaleString('en')} samples in one batch call, ` +
      `${ms.toFixed(1)} ms`;
    schedule();
  }

  // Drawing: at most once a frame, whatever asks for it.
  let pending = false;
  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      draw();
    });
  }

  // Where bar i is on the price chart's time scale: x = a + i s, in CSS px
  // from the left of its plot, which is where this one's starts too.
  function barScale() {
    const ts = prices.timeScale();
    const a = ts.logicalToCoordinate(0);
    const b = ts.logicalToCoordinate(1);
    return a === null || b === null ? null : { a, s: b - a };
  }

  function draw() {
    const start = performance.now();
    const dpr = window.devicePixelRatio || 1;
    const width = box.clientWidth;
    const height = box.clientHeight;
    if (width === 0 || height === 0 || !view.shown) return;
    if (canvas.width !== Math.round(width * dpr) || canvas.height !== Math.round(height * dpr)) {
      canvas.width = Math.round(width * dpr);
      canvas.height = Math.round(height * dpr);
    }
    // The axis of periods takes the price scale's width, so that the plots
    // of both charts line up.
    const axis = Math.max(44, prices.priceScale('right').width());
    const plotW = Math.max(1, width - axis);
    const plotH = Math.max(1, height - DATE_AXIS_HEIGHT);
    const pw = Math.round(plotW * dpr);
    const ph = Math.round(plotH * dpr);
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = AXIS.background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);

    const bars = barScale();
    const { periods, shown, lo, hi } = view;
    // The row of each line of pixels (nearest period on the log scale) and
    // the bar of each column (-1 where there is none).
    const logLo = Math.log(lo - 0.5);
    const logHi = Math.log(hi + 0.5);
    const rowAt = new Int32Array(ph);
    for (let y = 0; y < ph; ++y) {
      const p = Math.exp(logHi - ((y + 0.5) / ph) * (logHi - logLo));
      rowAt[y] = Math.min(periods.length - 1, Math.max(0, Math.round(p) - lo));
    }
    const barAt = new Int32Array(pw).fill(-1);
    if (bars)
      for (let x = 0; x < pw; ++x) {
        const i = Math.round(((x + 0.5) / dpr - bars.a) / bars.s);
        if (i >= 0 && i < n) barAt[x] = i;
      }
    const image = ctx.createImageData(pw, ph);
    const pixels = new Uint32Array(image.data.buffer);
    const background = RAMP[(LEVELS - 1) >> 1];
    const toLevel = (LEVELS - 1) / 2;
    for (let y = 0; y < ph; ++y) {
      const row = rowAt[y] * n;
      for (let x = 0, at = y * pw; x < pw; ++x, ++at) {
        const i = barAt[x];
        if (i < 0) {
          pixels[at] = background;
          continue;
        }
        const v = shown[row + i];
        const k = Math.round((v + 1) * toLevel);
        pixels[at] = RAMP[k < 0 ? 0 : k > LEVELS - 1 ? LEVELS - 1 : Number.isNaN(k) ? (LEVELS - 1) >> 1 : k];
      }
    }
    ctx.putImageData(image, 0, 0);

    // The axes: periods on the right, dates below, as the price chart's.
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.strokeStyle = AXIS.line;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(plotW + 0.5, 0);
    ctx.lineTo(plotW + 0.5, plotH + 0.5);
    ctx.lineTo(0, plotH + 0.5);
    ctx.stroke();
    ctx.fillStyle = AXIS.text;
    ctx.font = AXIS.font;
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const yOf = (p) => ((logHi - Math.log(p)) / (logHi - logLo)) * plotH;
    const marks = [];
    for (const p of [lo, 2, 3, 5, 10, 20, 30, 50, 100, 200, 300, 500, hi])
      if (p >= lo && p <= hi && !marks.includes(p)) marks.push(p);
    marks.sort((p, q) => q - p);
    let last = -Infinity;
    for (const p of marks) {
      const y = yOf(p);
      // The range's ends always; the round values where they leave room.
      if (p !== lo && p !== hi && (y - last < 16 || yOf(lo) - y < 16)) continue;
      ctx.fillRect(plotW, Math.round(y), 4, 1);
      ctx.fillText(String(p), plotW + 7, Math.min(plotH - 6, Math.max(6, y)));
      last = y;
    }
    ctx.save();
    ctx.translate(width - 6, plotH / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText('period, bars', 0, 0);
    ctx.restore();
    if (bars) drawDates(ctx, bars, plotW, plotH);
    view.draws += 1;
    view.drawMs = performance.now() - start;
  }

  // Dates below the map: the first bar of every month, every second, third,
  // sixth month or year, whichever leaves 80 px or more between labels;
  // a year's first label is the year, the others the month.
  function drawDates(ctx, { a, s }, plotW, plotH) {
    const first = Math.max(0, Math.ceil(-a / s));
    const last = Math.min(n - 1, Math.floor((plotW - a) / s));
    if (last < first) return;
    const monthsShown = (last - first + 1) / 21;
    const step = [1, 2, 3, 6, 12, 24, 60].find((m) => (plotW / monthsShown) * m >= 64) ?? 120;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'top';
    let previous = first > 0 ? times[first - 1].slice(0, 7) : '';
    for (let i = first; i <= last; ++i) {
      const month = times[i].slice(0, 7);
      if (month === previous) continue;
      previous = month;
      const y = Number(month.slice(0, 4));
      const m = Number(month.slice(5, 7)) - 1;
      if ((y * 12 + m) % step !== 0) continue;
      const x = a + i * s;
      if (x < 14 || x > plotW - 14) continue;
      ctx.fillRect(Math.round(x), plotH, 1, 4);
      ctx.fillText(m === 0 ? String(y) : MONTHS[m], x, plotH + 7);
    }
  }

  // The value under the pointer: its bar, period and value.
  const readOut = (event) => {
    const bars = barScale();
    if (!bars || !view.shown) return;
    const rect = canvas.getBoundingClientRect();
    const axis = Math.max(44, prices.priceScale('right').width());
    const x = event.clientX - rect.left;
    const y = event.clientY - rect.top;
    const plotH = rect.height - DATE_AXIS_HEIGHT;
    const i = Math.round((x - bars.a) / bars.s);
    if (x > rect.width - axis || y > plotH || i < 0 || i >= n) {
      point.textContent = '';
      return;
    }
    const logLo = Math.log(view.lo - 0.5);
    const logHi = Math.log(view.hi + 0.5);
    const r = Math.min(view.periods.length - 1,
                       Math.max(0, Math.round(Math.exp(logHi - (y / plotH) * (logHi - logLo))) - view.lo));
    const at = r * n + i;
    point.textContent = `${times[i]}: ${FILTERS[view.filter].name(view.periods[r])} = ` +
      `${view.values[at].toFixed(3)} (${percent(FILTERS[view.filter], view.values[at], closes[i]).toFixed(2)} %), ` +
      `close ${closes[i].toFixed(2)}`;
  };
  // A finger's tap says it too.
  canvas.addEventListener('pointermove', readOut);
  canvas.addEventListener('pointerdown', readOut);
  canvas.addEventListener('pointerleave', (event) => {
    if (event.pointerType === 'mouse') point.textContent = '';
  });

  // A period typed in the range applies when it is a period of the range
  // (the fields' own limits); anything else is put back when the field is
  // left.
  for (const [end, field] of [['from', from], ['to', to]]) {
    const set = (v) => {
      if (v === range[end]) return;
      range[end] = v;
      compute();
    };
    field.addEventListener('input', () => {
      const v = field.valueAsNumber;
      if (Number.isInteger(v) && v >= MIN_PERIOD && v <= MAX_PERIOD) set(v);
    });
    field.addEventListener('change', () => {
      const v = Math.round(field.valueAsNumber);
      const clamped = Number.isFinite(v) ? Math.min(MAX_PERIOD, Math.max(MIN_PERIOD, v)) : range[end];
      field.value = String(clamped);
      set(clamped);
    });
  }
  choice.addEventListener('change', compute);
  rowScales.addEventListener('change', compute);
  prices.timeScale().subscribeVisibleLogicalRangeChange(schedule);
  new ResizeObserver(schedule).observe(box);
  compute();
}
