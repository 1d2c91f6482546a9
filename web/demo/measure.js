// Times the page's answer to a period slider in headless Chromium: from
// the key press that moves a slider one step to the end of the frame drawn
// with the filter's new line and response, on a series of 10,000 bars (the
// daily closes, continued by a copy of themselves scaled to go on from the
// last close, on consecutive weekdays).  Each of the five sliders is moved
// 20 steps up and 20 down, one press at a time, the next once the frame of
// the last is drawn and a random 0 to 17 ms later (a key comes at any
// moment of a frame at 60 Hz); the first 5 moves of each are left out as
// warm-up.
//
//   node web/demo/measure.js [--bars N] [--moves N] [--screen desktop|phone]
//   (the browser: $VELTRANE_CHROMIUM, else chromium on PATH)
//
// For each move, in the page's own clock (performance.now()):
//   input: the keydown's time stamp to the end of the page's handler (the
//          filter on every bar, its response, the chart's new data);
//   frame: the keydown to the end of the next frame: the chart draws in an
//          animation frame callback, and a message posted from a callback
//          after it arrives once that frame's rendering is done.
// It prints the median, the 95th percentile and the largest of each, by
// slider and over all moves, and the batch call's time for the sweep's
// first map on the same bars; a speed, not a test: nothing is asserted.
import { accessSync, constants, readFileSync } from 'node:fs';
import { delimiter, join } from 'node:path';
import { parseArgs } from 'node:util';

import { chromium } from 'playwright-core';

import { serve } from './serve.js';

const { values: args } = parseArgs({
  options: {
    bars: { type: 'string', default: '10000' },
    moves: { type: 'string', default: '20' },
    screen: { type: 'string', default: 'desktop' },
  },
});
const BARS = Number(args.bars);
const STEPS = Number(args.moves);
const WARM_UP = 5;
const SCREENS = {
  desktop: { viewport: { width: 1280, height: 800 } },
  phone: { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true },
};
const SLIDERS = ['veltrane', 'smoother', 'highPass', 'bandHigh', 'bandSmooth'];

function findBrowser() {
  if (process.env.VELTRANE_CHROMIUM) return process.env.VELTRANE_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  throw new Error('no Chromium found: put it on PATH or set VELTRANE_CHROMIUM');
}

// The closes, continued to `bars` bars: each further copy scaled so that
// its first close follows on from the last, on one weekday after another
// from the first date on.
function longSeries(bars) {
  const [header, ...rows] = readFileSync(new URL('../../data/daily-ohlcv.csv', import.meta.url), 'utf8')
    .trim().split(/\r?\n/);
  const close = header.split(',').indexOf('Close');
  const closes = rows.map((row) => Number(row.split(',')[close]));
  const lines = ['Date,Close'];
  const day = new Date(`${rows[0].slice(0, 10)}T00:00:00Z`);
  let factor = 1;
  for (let i = 0; i < bars; ++i) {
    const k = i % closes.length;
    if (i > 0 && k === 0) factor *= closes[closes.length - 1] / closes[0];
    lines.push(`${day.toISOString().slice(0, 10)},${(closes[k] * factor).toFixed(4)}`);
    do day.setUTCDate(day.getUTCDate() + 1); while (day.getUTCDay() === 0 || day.getUTCDay() === 6);
  }
  return `${lines.join('\n')}\n`;
}

// Put into the page: each slider's input, after the page's own handler,
// notes the time and asks for the frame after the chart's.
function instrument() {
  const moves = [];
  let move = null;
  window.measured = moves;
  addEventListener('keydown', (event) => { move = { start: event.timeStamp }; }, true);
  for (const slider of document.querySelectorAll('input[type=range]'))
    slider.addEventListener('input', () => {
      const m = move;
      m.slider = slider.id;
      m.handled = performance.now();
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          m.drawn = performance.now();
          moves.push(m);
        };
        channel.port2.postMessage(null);
      });
    });
}

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { median: quantile(sorted, 0.5), p95: quantile(sorted, 0.95), max: sorted[sorted.length - 1] };
}

const server = await serve(0);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: findBrowser(),
  chromiumSandbox: process.getuid?.() !== 0,
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage(SCREENS[args.screen]);
  const csv = longSeries(BARS);
  await page.route('**/daily-ohlcv.csv', (route) => route.fulfill({ contentType: 'text/csv', body: csv }));
  await page.goto(`${origin}/web/demo/`);
  // Drawn, the sweep too, unless the package has no batch call.
  await page.waitForFunction(() => window.veltraneDemo?.renders >= 1 &&
                             (window.veltraneDemo.sweep?.draws >= 1 ||
                              document.getElementById('sweep-status').classList.contains('error')),
                             null, { timeout: 60000 });
  const { bars, sweepMs, sweepRows } = await page.evaluate(() => ({
    bars: window.veltraneDemo.closes.length,
    sweepMs: window.veltraneDemo.sweep.ms,
    sweepRows: window.veltraneDemo.sweep.periods.length,
  }));
  await page.evaluate(instrument);
  const bySlider = {};
  for (const key of SLIDERS) {
    await page.focus(`#period-${key}`);
    for (const arrow of ['ArrowRight', 'ArrowLeft'])
      for (let i = 0; i < STEPS; ++i) {
        const before = await page.evaluate(() => window.measured.length);
        // A person's key comes at any moment of a frame, not just after one.
        await new Promise((done) => setTimeout(done, Math.random() * 17));
        await page.keyboard.press(arrow);
        await page.waitForFunction((n) => window.measured.length > n, before, { polling: 'raf' });
      }
    bySlider[key] = (await page.evaluate(() => window.measured.splice(0))).slice(WARM_UP);
  }
  const all = Object.values(bySlider).flat();
  const row = (name, moves) => {
    const input = summary(moves.map((m) => m.handled - m.start));
    const frame = summary(moves.map((m) => m.drawn - m.start));
    return { name, moves: moves.length, input, frame };
  };
  const rows = [...SLIDERS.map((key) => row(key, bySlider[key])), row('all', all)];
  const ms = (v) => v.toFixed(1).padStart(6);
  console.log(`${bars} bars, ${args.screen} (${SCREENS[args.screen].viewport.width}x` +
              `${SCREENS[args.screen].viewport.height}), Chromium ${browser.version()}`);
  console.log('slider        moves   input: median   p95   max   frame: median   p95   max  (ms)');
  for (const r of rows)
    console.log(`${r.name.padEnd(12)} ${String(r.moves).padStart(6)}         ${ms(r.input.median)}` +
                `${ms(r.input.p95)}${ms(r.input.max)}          ${ms(r.frame.median)}${ms(r.frame.p95)}` +
                `${ms(r.frame.max)}`);
  if (sweepRows)
    console.log(`sweep: ${sweepRows} periods x ${bars} bars in one batch call, ${sweepMs.toFixed(1)} ms`);
} finally {
  await browser.close();
  server.close();
}
