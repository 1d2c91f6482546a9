// The demo page: the bundled daily closes with the four filters, a slider
// and a stepper per period, and the frequency response of each filter, all
// computed by the package's WebAssembly module.  Changing a period
// recomputes that filter on the whole series, and its response, and
// redraws both charts.  Anything that fails to load (the module, the chart
// library, the closes) is said on the page, in place of the status line.
//
// Below, the sweep (sweep.js): one filter at every period of a range, by
// the package's batch call, as a heat map under the price chart.
//
// What the page computed is on window.veltraneDemo (closes, outputs, gains,
// renders, sweep), for the browser test to compare with the native
// reference bits.

import { setUpSweep } from './sweep.js';

// Both imported here, not at the top: the package's module instantiates
// the WebAssembly module as it is imported, and a failure there would
// otherwise stop this script before it could report anything.
const CHARTS = '../node_modules/lightweight-charts/dist/lightweight-charts.standalone.production.mjs';
const PACKAGE = '../veltrane.js';
let ColorType, LineSeries, createChart, createOptionsChart;
let bandPass, highPass, superSmoother, veltrane, Stream, sweep;

const CSV = new URL('../../data/daily-ohlcv.csv', import.meta.url);

// Bars shown at first: the last two years or so (the whole series scrolls).
const VISIBLE_BARS = 520;

const THEME = {
  background: '#151b27',
  text: '#aab3c5',
  grid: '#1f2736',
  border: '#2a3447',
};

// One slider and stepper per period: [key, label, min, max, first value].
const PERIODS = [
  ['veltrane', 'Veltrane', 2, 100, 20],
  ['smoother', 'SuperSmoother', 2, 100, 10],
  ['highPass', 'HighPass', 4, 200, 48],
  ['bandHigh', 'BandPass high-pass', 4, 200, 48],
  ['bandSmooth', 'BandPass smoothing', 2, 100, 10],
];

// The filters: colour, pane (0 with the prices, 1 around zero), the
// periods they read, their name with those periods, the call, and a
// Stream of the same filter for the live replay.
const FILTERS = {
  Veltrane: {
    color: '#f5a524', pane: 0, uses: ['veltrane'],
    name: (p) => `Veltrane(${p.veltrane})`,
    run: (x, p) => veltrane(x, p.veltrane),
    stream: (p) => new Stream('veltrane', p.veltrane),
  },
  SuperSmoother: {
    color: '#42b8f0', pane: 0, uses: ['smoother'],
    name: (p) => `SuperSmoother(${p.smoother})`,
    run: (x, p) => superSmoother(x, p.smoother),
    stream: (p) => new Stream('superSmoother', p.smoother),
  },
  HighPass: {
    color: '#f05a5a', pane: 1, uses: ['highPass'],
    name: (p) => `HighPass(${p.highPass})`,
    run: (x, p) => highPass(x, p.highPass),
    stream: (p) => new Stream('highPass', p.highPass),
  },
  BandPass: {
    color: '#5fcf75', pane: 1, uses: ['bandHigh', 'bandSmooth'],
    name: (p) => `BandPass(${p.bandHigh},${p.bandSmooth})`,
    run: (x, p) => bandPass(x, p.bandHigh, p.bandSmooth),
    stream: (p) => new Stream('bandPass', p.bandHigh, p.bandSmooth),
  },
};

// Frequency response: the gain |H(e^{i 2 pi / P})| of each filter at
// periods P from 2 to 250 bars, log-spaced, from its impulse response as
// the module computes it: a unit sample after zeros (so the warm-up seeds
// are zero too), over enough taps for every period the sliders offer to
// have decayed far below float precision.
const IMPULSE_AT = 8;
const TAPS = 2048;
const GRID = Array.from({ length: 161 }, (_, k) => 2 * 125 ** (k / 160));

function gains(filter, p) {
  const x = new Float32Array(IMPULSE_AT + TAPS);
  x[IMPULSE_AT] = 1;
  const h = filter.run(x, p).subarray(IMPULSE_AT);
  return Float64Array.from(GRID, (period) => {
    // The sum of h[n] e^{-i w n}, the phasor turned one step of w at a time.
    const w = (2 * Math.PI) / period;
    const c = Math.cos(w);
    const s = Math.sin(w);
    let re = 0;
    let im = 0;
    let pr = 1;
    let pi = 0;
    for (let n = 0; n < h.length; ++n) {
      re += h[n] * pr;
      im -= h[n] * pi;
      const t = pr * c - pi * s;
      pi = pr * s + pi * c;
      pr = t;
    }
    return Math.hypot(re, im);
  });
}

async function loadCloses() {
  const response = await fetch(CSV);
  if (!response.ok) throw new Error(`cannot load ${CSV}: HTTP ${response.status}`);
  const [header, ...rows] = (await response.text()).trim().split(/\r?\n/);
  const columns = header.split(',');
  const date = columns.indexOf('Date');
  const close = columns.indexOf('Close');
  const times = [];
  const values = [];
  for (const row of rows) {
    const cells = row.split(',');
    times.push(cells[date]);
    values.push(Number(cells[close]));
  }
  return { times, closes: Float32Array.from(values) };
}

function chartOptions(extra) {
  return {
    autoSize: true,
    layout: {
      background: { type: ColorType.Solid, color: THEME.background },
      textColor: THEME.text,
      fontSize: 11,
      panes: { separatorColor: THEME.border },
    },
    grid: { vertLines: { color: THEME.grid }, horzLines: { color: THEME.grid } },
    rightPriceScale: { borderColor: THEME.border },
    timeScale: { borderColor: THEME.border },
    crosshair: { mode: 0 },
    ...extra,
  };
}

function legendEntry(color, text) {
  const entry = document.createElement('span');
  entry.style.setProperty('--swatch', color);
  entry.textContent = text;
  return entry;
}

// A row per period: its name, a slider, and the value in a number field
// between a step down and a step up (the slider alone has a pixel or less a
// step on a phone).  All three set the same period.
function buildControls(form, periods, onChange) {
  for (const [key, label, min, max, value] of PERIODS) {
    periods[key] = value;
    const filter = Object.values(FILTERS).find((f) => f.uses.includes(key));
    const id = `period-${key}`;
    const row = Object.assign(document.createElement('div'), { className: 'period' });
    const name = document.createElement('label');
    name.htmlFor = id;
    name.innerHTML = `<i style="background:${filter.color}"></i>${label}`;
    const slider = Object.assign(document.createElement('input'), {
      type: 'range', id, min, max, value, step: 1,
    });
    slider.style.setProperty('--accent', filter.color);
    const field = Object.assign(document.createElement('input'), {
      type: 'number', id: `value-${key}`, min, max, value, step: 1, inputMode: 'numeric',
    });
    field.setAttribute('aria-label', `${label} period in bars`);
    const button = (text, delta, what) => {
      const b = Object.assign(document.createElement('button'), { type: 'button', textContent: text });
      b.setAttribute('aria-label', `${what} the ${label} period`);
      b.addEventListener('click', () => set(periods[key] + delta));
      return b;
    };
    const stepper = Object.assign(document.createElement('span'), { className: 'stepper' });
    stepper.append(button('\u2212', -1, 'Shorten'), field, button('+', +1, 'Lengthen'));

    function set(v) {
      const p = Math.min(max, Math.max(min, Math.round(v)));
      slider.value = field.value = String(p);
      if (p === periods[key]) return;
      periods[key] = p;
      onChange(key);
    }
    slider.addEventListener('input', () => set(Number(slider.value)));
    // Typed values apply as they are typed when they are periods of the
    // range; anything else waits for the field's change, which clamps it.
    field.addEventListener('input', () => {
      const v = field.valueAsNumber;
      if (Number.isInteger(v) && v >= min && v <= max) set(v);
    });
    field.addEventListener('change', () => set(Number.isFinite(field.valueAsNumber)
                                                ? field.valueAsNumber : periods[key]));
    row.append(name, slider, stepper);
    form.append(row);
  }
}

// Puts the lower pane's label at the top of that pane, below the upper one
// and the separator between them.
function placePaneLabels(chart) {
  const [upper] = chart.panes();
  document.getElementById('pane-oscillators').style.top = `${upper.getHeight() + 1 + 4}px`;
}

// What `promise` gives, or an error that says what could not be loaded.
async function loading(what, promise) {
  try {
    return await promise;
  } catch (error) {
    throw new Error(`cannot load ${what}: ${error.message}`, { cause: error });
  }
}

async function main() {
  const status = document.getElementById('status');
  ({ ColorType, LineSeries, createChart, createOptionsChart } =
    await loading('the chart library', import(CHARTS)));
  ({ bandPass, highPass, superSmoother, veltrane, Stream, sweep } =
    await loading('the WebAssembly module', import(PACKAGE)));
  const { times, closes } = await loading('the daily closes', loadCloses());
  const periods = {};
  const demo = { closes, periods, outputs: {}, gains: {}, grid: GRID, renders: 0 };
  window.veltraneDemo = demo;

  const priceBox = document.getElementById('price-chart');
  const prices = createChart(priceBox, chartOptions({
    localization: { priceFormatter: (v) => v.toFixed(2) },
  }));
  const closeSeries = prices.addSeries(LineSeries, {
    color: '#7d8799', lineWidth: 1, priceLineVisible: false,
    lastValueVisible: false, crosshairMarkerVisible: false,
  });
  // The chart's times as numbers (seconds since 1970, UTC), made once: a
  // date string would be parsed again on every redraw of a line.
  const stamps = times.map((t) => Date.parse(`${t}T00:00:00Z`) / 1000);
  closeSeries.setData(stamps.map((time, i) => ({ time, value: closes[i] })));

  const response = createOptionsChart(document.getElementById('response-chart'), chartOptions({
    localization: { precision: 0, priceFormatter: (v) => v.toFixed(2) },
    timeScale: { borderColor: THEME.border, fixLeftEdge: true, fixRightEdge: true },
    handleScroll: false,
    handleScale: false,
  }));
  // Unit gain, for reference.
  response.addSeries(LineSeries, {
    color: '#3a455a', lineWidth: 1, lineStyle: 2, priceLineVisible: false,
    lastValueVisible: false, crosshairMarkerVisible: false,
  }).setData(GRID.map((time) => ({ time, value: 1 })));

  const lines = {};
  const legends = { price: document.getElementById('legend'),
                    response: document.getElementById('response-legend') };
  const entries = {};
  legends.price.append(legendEntry('#7d8799', 'Close'));
  legends.response.append(legendEntry('#3a455a', 'gain 1'));
  for (const [label, filter] of Object.entries(FILTERS)) {
    entries[label] = [legendEntry(filter.color, label), legendEntry(filter.color, label)];
    legends.price.append(entries[label][0]);
    legends.response.append(entries[label][1]);
    const style = { color: filter.color, lineWidth: 2, priceLineVisible: false };
    lines[label] = {
      price: prices.addSeries(LineSeries, style, filter.pane),
      gain: response.addSeries(LineSeries, { ...style, lastValueVisible: false }),
    };
  }
  prices.panes()[0].setStretchFactor(0.64);
  prices.panes()[1].setStretchFactor(0.36);

  function update(label) {
    const filter = FILTERS[label];
    const start = performance.now();
    const y = filter.run(closes, periods);
    const middle = performance.now();
    const g = gains(filter, periods);
    const end = performance.now();
    demo.outputs[label] = y;
    demo.gains[label] = g;
    const name = filter.name(periods);
    for (const entry of entries[label]) entry.textContent = name;
    lines[label].price.setData(stamps.map((time, i) => ({ time, value: y[i] })));
    lines[label].gain.setData(GRID.map((time, k) => ({ time, value: g[k] })));
    return `${name} on ${closes.length} bars in ${(middle - start).toFixed(1)} ms, ` +
           `its response in ${(end - middle).toFixed(1)} ms`;
  }

  function render(labels) {
    const done = labels.map(update);
    demo.renders += 1;
    status.textContent = done[done.length - 1];
  }

  buildControls(document.getElementById('periods'), periods, (key) =>
    render(Object.keys(FILTERS).filter((label) => FILTERS[label].uses.includes(key))));
  render(Object.keys(FILTERS));
  prices.timeScale().setVisibleLogicalRange({ from: closes.length - VISIBLE_BARS, to: closes.length + 2 });
  response.timeScale().fitContent();
  setUpReplay({ closes, stamps, periods, demo, lines, prices });
  setUpSweep({ sweep, closes, times, prices, demo });
  // The panes' heights follow the chart's size, which follows the box's.
  const place = () => requestAnimationFrame(() => placePaneLabels(prices));
  new ResizeObserver(place).observe(priceBox);
  place();
}

// Live replay: each filter's Stream, made with the periods shown, is fed
// the closes one bar at a time, as bars would come in, and its line grows
// bar by bar, the chart following the newest bar.  At the end the outputs
// are compared, as bits, with the one-shot calls' that the page drew
// before, and the line under the button says what it found.
const BARS_A_FRAME = 40;

function setUpReplay({ closes, stamps, periods, demo, lines, prices }) {
  const button = document.getElementById('replay');
  const line = document.getElementById('live-status');
  const form = document.getElementById('periods');
  const bits = (v) => new Uint32Array(v.buffer, v.byteOffset, v.length);
  const hex = (w) => `0x${w.toString(16).padStart(8, '0')}`;
  button.disabled = false;
  button.addEventListener('click', () => {
    const labels = Object.keys(FILTERS);
    const streams = labels.map((label) => FILTERS[label].stream(periods));
    const live = { bars: 0, done: false, frames: 0, outputs: {}, same: null };
    for (const label of labels) {
      live.outputs[label] = new Float32Array(closes.length);
      lines[label].price.setData([]);
    }
    demo.live = live;
    button.disabled = true;
    for (const field of form.elements) field.disabled = true;
    line.className = '';

    const frame = () => {
      const end = Math.min(closes.length, live.bars + BARS_A_FRAME);
      for (let i = live.bars; i < end; ++i)
        labels.forEach((label, k) => {
          const y = streams[k].push(closes[i]);
          live.outputs[label][i] = y;
          lines[label].price.update({ time: stamps[i], value: y });
        });
      live.bars = end;
      live.frames += 1;
      prices.timeScale().setVisibleLogicalRange({ from: end - VISIBLE_BARS, to: end + 2 });
      line.textContent = `bar ${end} of ${closes.length}`;
      if (end < closes.length) {
        requestAnimationFrame(frame);
        return;
      }
      // Every bar, as bits, against the one-shot call's output.
      const found = labels.map((label) => {
        const a = bits(live.outputs[label]);
        const b = bits(demo.outputs[label]);
        return { label, at: a.findIndex((w, i) => w !== b[i]), last: a[a.length - 1],
                 name: streams[labels.indexOf(label)].name };
      });
      const wrong = found.filter((f) => f.at >= 0);
      live.same = wrong.length === 0;
      line.className = live.same ? 'same' : 'error';
      line.textContent = live.same
        ? `${closes.length} bars fed one at a time: every value, the last ones ` +
          `${found.map((f) => `${f.name} ${hex(f.last)}`).join(', ')} included, ` +
          'equals the one-shot call\'s bits'
        : `${wrong.map((f) => `${f.name} differs from the one-shot call at bar ${f.at}`).join('; ')}`;
      live.done = true;
      button.disabled = false;
      for (const field of form.elements) field.disabled = false;
    };
    requestAnimationFrame(frame);
  });
}

main().catch((error) => {
  const status = document.getElementById('status');
  status.textContent = `Error: ${error.message}`;
  status.classList.add('error');
  status.setAttribute('role', 'alert');
  throw error;
});
