// The demo page in headless Chromium, driven by playwright-core with the
// system's browser (no browser download), on a desktop screen (1280x800)
// and a phone's (390x844): it loads, shows the closes and the four
// filters, computes the native reference bits, gives every chart 300 px or
// more, redraws as a slider, a stepper or a typed value changes a period,
// replays the closes bar by bar through Streams to the one-shot bits,
// sweeps a filter over a range of periods in one batch call to the
// one-series bits and draws its heat map, logs no error and asks nothing
// of any other host.  When the module or the closes fail to load, the page
// says so, and so it does of a package without the batch call.  The screenshots go to the folder
// $VELTRANE_WEB_SCREENSHOTS as web.png and web-phone.png (npm run
// screenshot: docs/), else to a scratch folder.
//
// The browser: $VELTRANE_CHROMIUM, else chromium (or Chrome) found on PATH.
import assert from 'node:assert/strict';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

import { serve } from '../../demo/serve.js';
import { firstDifference, hex, loadReference } from '../reference.js';

function findBrowser() {
  if (process.env.VELTRANE_CHROMIUM) return process.env.VELTRANE_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter))
    for (const name of ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable']) {
      try {
        accessSync(join(dir, name), constants.X_OK);
        return join(dir, name);
      } catch {}
    }
  throw new Error('no Chromium found: install it (Debian: apt-get install chromium), ' +
                  'put it on PATH or set VELTRANE_CHROMIUM to its path');
}

const { series, cases } = loadReference();
const reference = (filter, ...periods) =>
  cases.find((c) => c.filter === filter && c.series === 'close' &&
                    c.periods.join() === periods.join()).bits;

const SCREENS = [
  { name: 'desktop', viewport: { width: 1280, height: 800 }, picture: 'web.png', fullPage: true },
  { name: 'phone', viewport: { width: 390, height: 844 }, picture: 'web-phone.png', fullPage: true,
    mobile: { isMobile: true, hasTouch: true, deviceScaleFactor: 1 } },
];

let server, browser, origin, scratch;

before(async () => {
  server = await serve(0);
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({
    executablePath: findBrowser(),
    // Chromium's sandbox needs an unprivileged user; as root it cannot start.
    chromiumSandbox: process.getuid?.() !== 0,
    // No connections of the browser's own: nothing but the page is reached.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true });
});

function screenshotPath(file) {
  const dir = process.env.VELTRANE_WEB_SCREENSHOTS;
  if (dir) return resolve(dir, file);
  scratch ??= mkdtempSync(join(tmpdir(), 'veltrane-web-'));
  return join(scratch, file);
}

// A page on a screen, with every console error, page error, failed request
// and request off the test's server written down.
async function openPage(screen, problems, prepare = async () => {}) {
  const page = await browser.newPage({ viewport: screen.viewport, ...screen.mobile });
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.origin !== origin && url.protocol !== 'data:')
      problems.push(`request off the machine: ${r.url()}`);
  });
  await prepare(page);
  await page.goto(`${origin}/web/demo/`);
  return page;
}

for (const screen of SCREENS) describe(`the page on a ${screen.name} screen`, () => {
  let page;
  const problems = [];

  before(async () => {
    page = await openPage(screen, problems);
    await page.waitForFunction(() => window.veltraneDemo?.renders >= 1, null, { timeout: 20000 });
  });

  after(() => page?.close());

  // The bits of a Float32Array the page holds at `path` in window.veltraneDemo.
  async function pageBits(path) {
    const words = await page.evaluate((p) => {
      const value = p.reduce((v, key) => v[key], window.veltraneDemo);
      return Array.from(new Uint32Array(value.buffer, value.byteOffset, value.length));
    }, path);
    return new Float32Array(Uint32Array.from(words).buffer);
  }

  async function assertPageComputes(filter, periods) {
    const i = firstDifference(await pageBits(['outputs', filter]), reference(filter, ...periods));
    assert.equal(i, -1, `${filter}(${periods}) in the page differs at sample ${i}`);
  }

  const nextFrames = () => page.evaluate(() => new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done))));

  test('the page reads the closes and computes the native bits', async () => {
    const closes = new Uint32Array((await pageBits(['closes'])).buffer);
    assert.deepEqual(Array.from(closes).map(hex), Array.from(series.get('close')).map(hex));
    await assertPageComputes('Veltrane', [20]);
    await assertPageComputes('SuperSmoother', [10]);
    await assertPageComputes('HighPass', [48]);
    await assertPageComputes('BandPass', [48, 10]);
    assert.match(await page.textContent('#legend'), /Veltrane\(20\).*BandPass\(48,10\)/);
    assert.match(await page.textContent('#response-legend'),
                 /Veltrane\(20\).*SuperSmoother\(10\).*HighPass\(48\).*BandPass\(48,10\)/);
  });

  test('the frequency response is computed for every filter', async () => {
    const { grid, gains } = await page.evaluate(() => ({
      grid: window.veltraneDemo.grid,
      gains: Object.fromEntries(Object.entries(window.veltraneDemo.gains)
        .map(([k, v]) => [k, Array.from(v)])),
    }));
    const at = (label, period) => gains[label][grid.findIndex((p) => p >= period)];
    const last = grid.length - 1;
    // Low-pass: gain 1 for slow cycles and next to 0 at two bars; high-pass the
    // other way round; the band passes neither end.
    assert.ok(Math.abs(gains.SuperSmoother[last] - 1) < 1e-3 && gains.SuperSmoother[0] < 1e-3);
    assert.ok(Math.abs(gains.Veltrane[last] - 1) < 2e-2 && gains.Veltrane[0] < 1e-3);
    assert.ok(Math.abs(gains.HighPass[0] - 1) < 1e-3 && gains.HighPass[last] < 0.1);
    assert.ok(gains.BandPass[0] < 1e-3 && gains.BandPass[last] < 0.1 && at('BandPass', 24) > 0.8);
  });

  test('every chart is 300 px wide or more, the page no wider than the screen', async () => {
    await nextFrames();
    const { charts, canvases, pageWidth } = await page.evaluate(() => ({
      charts: [...document.querySelectorAll('.chart')].map((e) => [e.id, e.getBoundingClientRect().width]),
      // The drawn width, price scale included, of each chart's widest canvas.
      canvases: [...document.querySelectorAll('.chart')].map((e) =>
        Math.max(...[...e.querySelectorAll('canvas')].map((c) => c.getBoundingClientRect().width))),
      pageWidth: document.documentElement.scrollWidth,
    }));
    assert.deepEqual(charts.map(([id]) => id), ['price-chart', 'response-chart', 'sweep-chart']);
    for (const [i, [id, width]] of charts.entries()) {
      assert.ok(width >= 300, `${id} is ${width} px wide`);
      assert.ok(canvases[i] >= 0.6 * width, `${id} draws ${canvases[i]} px of its ${width}`);
    }
    assert.ok(pageWidth <= screen.viewport.width, `the page is ${pageWidth} px wide`);
    // Both panes of the price chart say what they show, each over its own pane.
    const labels = await page.evaluate(() => ['pane-prices', 'pane-oscillators'].map((id) => {
      const e = document.getElementById(id);
      return { text: e.textContent, top: e.getBoundingClientRect().top };
    }));
    assert.match(labels[0].text, /Close, Veltrane, SuperSmoother/);
    assert.match(labels[1].text, /HighPass, BandPass/);
    assert.ok(labels[1].top > labels[0].top + 150, 'the lower label is on the lower pane');
  });

  test('a screenshot of the page', async () => {
    await page.waitForFunction(() => window.veltraneDemo.sweep.draws >= 1);
    await nextFrames();
    const png = await page.screenshot({ path: screenshotPath(screen.picture), fullPage: screen.fullPage });
    assert.ok(png.length > 20000, 'the screenshot shows a drawn page');
  });

  // Changes a period as a person would and waits for the redraw: `how`
  // does it, and the page renders `renders` times.
  async function change(how, renders = 1) {
    const before = await page.evaluate(() => window.veltraneDemo.renders);
    await how();
    await page.waitForFunction((n) => window.veltraneDemo.renders >= n, before + renders);
    await nextFrames();
  }

  // Moves a slider with the keyboard, one step a key.
  const moveSlider = (key, steps) => change(async () => {
    await page.focus(`#period-${key}`);
    for (let i = 0; i < Math.abs(steps); ++i)
      await page.keyboard.press(steps > 0 ? 'ArrowRight' : 'ArrowLeft');
  }, Math.abs(steps));

  test('a slider, a stepper and a typed value recompute their filter and redraw', async () => {
    const chart = page.locator('#price-chart');
    const response = page.locator('#response-chart');
    const drawn = [await chart.screenshot(), await response.screenshot()];

    await moveSlider('veltrane', -10);
    assert.equal(await page.inputValue('#period-veltrane'), '10');
    assert.equal(await page.inputValue('#value-veltrane'), '10');
    await assertPageComputes('Veltrane', [10]);
    assert.match(await page.textContent('#legend'), /Veltrane\(10\)/);
    assert.match(await page.textContent('#response-legend'), /Veltrane\(10\)/);
    assert.notDeepEqual(await chart.screenshot(), drawn[0], 'the price chart is redrawn');
    assert.notDeepEqual(await response.screenshot(), drawn[1], 'the response is redrawn');

    // A typed value applies as it is typed; then the stepper, tapped on the
    // phone and clicked on the desktop, one bar a press.
    await change(() => page.fill('#value-smoother', '17'));
    assert.equal(await page.inputValue('#period-smoother'), '17');
    const plus = page.getByRole('button', { name: 'Lengthen the SuperSmoother period' });
    for (let i = 0; i < 3; ++i)
      await change(() => (screen.mobile ? plus.tap() : plus.click()));
    assert.equal(await page.inputValue('#value-smoother'), '20');
    await assertPageComputes('SuperSmoother', [20]);
    // A value out of range is clamped when the field is left.
    await change(async () => {
      await page.fill('#value-highPass', '999');
      await page.press('#value-highPass', 'Enter');
      await page.locator('#value-highPass').blur();
    });
    assert.equal(await page.inputValue('#value-highPass'), '200');
    assert.equal(await page.inputValue('#period-highPass'), '200');
    await moveSlider('highPass', -180);
    await assertPageComputes('HighPass', [20]);
    await moveSlider('bandHigh', -28);
    await moveSlider('bandSmooth', +10);
    await assertPageComputes('BandPass', [20, 20]);
    // The filters not changed keep their bits.
    await assertPageComputes('Veltrane', [10]);
  });

  test('the replay feeds the closes bar by bar through Streams and ends on the one-shot bits', async () => {
    // The periods the test above left: Veltrane(10), SuperSmoother(20),
    // HighPass(20), BandPass(20,20), all in the reference.
    const replay = page.locator('#replay');
    await (screen.mobile ? replay.tap() : replay.click());
    await page.waitForFunction(() => {
      const live = window.veltraneDemo.live;
      return live && live.bars > 0 && live.bars < window.veltraneDemo.closes.length;
    }, null, { polling: 'raf' });
    assert.ok(await page.isDisabled('#period-veltrane'), 'the periods wait for the replay');
    const growing = await page.locator('#price-chart').screenshot();
    await page.waitForFunction(() => window.veltraneDemo.live.done, null, { timeout: 60000 });
    await nextFrames();
    assert.notDeepEqual(await page.locator('#price-chart').screenshot(), growing, 'the lines grew');
    const live = await page.evaluate(() => ({ ...window.veltraneDemo.live, outputs: undefined }));
    assert.equal(live.same, true, 'the page found the one-shot bits');
    assert.equal(live.bars, series.get('close').length);
    assert.ok(live.frames > 1, 'more than one frame');
    for (const [filter, periods] of [['Veltrane', [10]], ['SuperSmoother', [20]], ['HighPass', [20]],
                                     ['BandPass', [20, 20]]]) {
      const i = firstDifference(await pageBits(['live', 'outputs', filter]), reference(filter, ...periods));
      assert.equal(i, -1, `${filter}(${periods}) replayed differs at bar ${i}`);
    }
    assert.match(await page.textContent('#live-status'),
                 /^5550 bars fed one at a time: every value, the last ones Veltrane\(10\) 0x[0-9a-f]{8}, .*BandPass\(20,20\) 0x[0-9a-f]{8} included, equals the one-shot call's bits$/);
    assert.ok(!(await page.isDisabled('#period-veltrane')));
  });

  // The bits of row r of the sweep the page holds.
  async function sweepRow(r) {
    const words = await page.evaluate((row) => {
      const { values, periods } = window.veltraneDemo.sweep;
      const n = values.length / periods.length;
      return Array.from(new Uint32Array(values.buffer, values.byteOffset + 4 * row * n, n));
    }, r);
    return new Float32Array(Uint32Array.from(words).buffer);
  }

  async function assertSweepRows(filter, rows) {
    const { periods } = await page.evaluate(() => window.veltraneDemo.sweep);
    for (const [period, ...pair] of rows) {
      const r = periods.indexOf(period);
      assert.ok(r >= 0, `no row for period ${period}`);
      const i = firstDifference(await sweepRow(r), reference(filter, period, ...pair));
      assert.equal(i, -1, `the sweep's row of ${filter}(${[period, ...pair]}) differs at bar ${i}`);
    }
  }

  // How many colours the heat map shows, of the blue and the orange sides:
  // a drawn map has many of each (of the 127 a side).
  const mapColours = () => page.evaluate(() => {
    const canvas = document.getElementById('sweep-canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    const blue = new Set();
    const orange = new Set();
    for (let i = 0; i < data.length; i += 4) {
      const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
      if (b > r + 40) blue.add((r << 16) | (g << 8) | b);
      if (r > b + 40) orange.add((r << 16) | (g << 8) | b);
    }
    return { blue: blue.size, orange: orange.size };
  });

  // Waits for the sweep's next computation (when `renders` grows) and the
  // drawing after it.
  async function sweepChange(how) {
    const before = await page.evaluate(() => window.veltraneDemo.sweep.renders);
    await how();
    await page.waitForFunction((n) => window.veltraneDemo.sweep.renders > n, before);
    await nextFrames();
  }

  test('the sweep: one batch call, its rows the one-series bits, drawn as a heat map', async () => {
    await page.waitForFunction(() => window.veltraneDemo.sweep.draws >= 1);
    const bars = series.get('close').length;
    const first = await page.evaluate(() => {
      const { filter, periods, values } = window.veltraneDemo.sweep;
      return { filter, periods, length: values.length };
    });
    assert.equal(first.filter, 'bandPass');
    assert.deepEqual(first.periods, Array.from({ length: 196 }, (_, k) => 5 + k));
    assert.equal(first.length, 196 * bars);
    await assertSweepRows('BandPass', [[20, 20]]);
    assert.match(await page.textContent('#sweep-status'),
                 /^BandPass\(P,P\) for P = 5 to 200: 196 periods × 5550 bars = 1,087,800 samples in one batch call, \d+\.\d ms$/);
    assert.match(await page.textContent('#sweep-scale'), /^−(\d+(\.\d+)?) %\+\1 %filter, in % of the close$/);
    let colours = await mapColours();
    assert.ok(colours.blue > 20 && colours.orange > 20, `the map shows ${JSON.stringify(colours)} colours`);

    // Another filter over another range: the rows are its own.
    const map = page.locator('#sweep-canvas');
    const drawn = await map.screenshot();
    await sweepChange(() => page.selectOption('#sweep-filter', 'superSmoother'));
    await sweepChange(() => page.fill('#sweep-from', '10'));
    await sweepChange(async () => {
      await page.fill('#sweep-to', '48');
      await page.locator('#sweep-to').blur();
    });
    const { periods } = await page.evaluate(() => window.veltraneDemo.sweep);
    assert.deepEqual(periods, Array.from({ length: 39 }, (_, k) => 10 + k));
    await assertSweepRows('SuperSmoother', [[10], [20], [48]]);
    assert.match(await page.textContent('#sweep-status'),
                 /^SuperSmoother\(P\) for P = 10 to 48: 39 periods × 5550 bars = 216,450 samples in one batch call, /);
    assert.match(await page.textContent('#sweep-scale'), /filter − close, in % of the close$/);
    assert.match(await page.textContent('#sweep-label'), /^SuperSmoother\(P\), P = 10 to 48$/);
    const redrawn = await map.screenshot();
    assert.notDeepEqual(redrawn, drawn, 'the map is redrawn');
    // A range out of order is the same range; one past the limits is
    // clamped when the field is left.
    await sweepChange(async () => {
      await page.fill('#sweep-from', '999');
      await page.locator('#sweep-from').blur();
    });
    assert.equal(await page.inputValue('#sweep-from'), '500');
    assert.deepEqual((await page.evaluate(() => window.veltraneDemo.sweep.periods)).slice(0, 2), [48, 49]);
    await sweepChange(() => page.fill('#sweep-from', '10'));

    // Each period on its own scale: the same rows, other colours.
    await sweepChange(() => page.check('#sweep-rows'));
    assert.match(await page.textContent('#sweep-scale'), /^−1\+1filter − close, in % of the close, each period/);
    await assertSweepRows('SuperSmoother', [[10], [48]]);
    assert.notDeepEqual(await map.screenshot(), redrawn, 'the map is redrawn');
    colours = await mapColours();
    assert.ok(colours.blue > 20 && colours.orange > 20, `the map shows ${JSON.stringify(colours)} colours`);

    // The map follows the price chart's bars: scrolled there, redrawn here.
    const draws = await page.evaluate(() => window.veltraneDemo.sweep.draws);
    const before = await map.screenshot();
    await page.locator('#price-chart').scrollIntoViewIfNeeded();
    const box = await page.locator('#price-chart').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 3);
    await page.mouse.wheel(0, 400);
    await page.waitForFunction((n) => window.veltraneDemo.sweep.draws > n, draws);
    await nextFrames();
    assert.notDeepEqual(await map.screenshot(), before, 'the map follows the price chart');

    // Pointing at the map (a tap on the phone) reads a value out.
    await map.scrollIntoViewIfNeeded();
    const at = await map.boundingBox();
    const x = at.x + at.width / 2;
    const y = at.y + at.height / 2;
    if (screen.mobile) await page.touchscreen.tap(x, y);
    else await page.mouse.move(x, y);
    assert.match(await page.textContent('#sweep-point'),
                 /^\d{4}-\d\d-\d\d: SuperSmoother\(\d+\) = -?\d+\.\d{3} \(-?\d+\.\d\d %\), close \d+\.\d\d$/);
  });

  test('no error on the console, no failed request, nothing asked of another host', () => {
    assert.deepEqual(problems, []);
  });
});

// What the page says when something it needs does not come: each case
// fails one request, and the status line must name what is missing.
const FAILURES = [
  ['the WebAssembly module', '**/veltrane.wasm', (r) => r.fulfill({ status: 404, body: '' }),
   /^Error: cannot load the WebAssembly module: .*veltrane\.wasm: HTTP 404/],
  ['the package', '**/web/veltrane.js', (r) => r.abort(),
   /^Error: cannot load the WebAssembly module: .*veltrane\.js/],
  ['the chart library', '**/lightweight-charts.standalone.production.mjs', (r) => r.abort(),
   /^Error: cannot load the chart library: /],
  ['the closes', '**/daily-ohlcv.csv', (r) => r.fulfill({ status: 500, body: '' }),
   /^Error: cannot load the daily closes: .*daily-ohlcv\.csv: HTTP 500/],
  ['the closes, no connection', '**/daily-ohlcv.csv', (r) => r.abort(),
   /^Error: cannot load the daily closes: /],
];

// A package of the one-series calls and Stream but no batch call: the
// sweep says it has none, the rest of the page works.
test('a package without the batch call: the sweep says so, the rest works', async () => {
  const problems = [];
  const page = await openPage(SCREENS[0], problems, (p) => p.route('**/web/veltrane.js', (r) => r.fulfill({
    contentType: 'text/javascript',
    body: "export { veltrane, superSmoother, highPass, bandPass, Stream } from './veltrane.js?whole';",
  })));
  try {
    await page.waitForFunction(() => window.veltraneDemo?.renders >= 1, null, { timeout: 20000 });
    assert.match(await page.textContent('#sweep-status'), /no batch call \(sweep\)/);
    assert.ok(await page.isDisabled('#sweep-filter'));
    assert.deepEqual(problems, []);
  } finally {
    await page.close();
  }
});

describe('when a file does not load, the page says what', () => {
  for (const [what, pattern, fail, message] of FAILURES)
    test(what, async () => {
      const page = await openPage(SCREENS[1], [], (p) => p.route(pattern, fail));
      try {
        await page.waitForFunction(() => document.getElementById('status').classList.contains('error'),
                                   null, { timeout: 20000 });
        assert.match(await page.textContent('#status'), message);
        assert.equal(await page.getAttribute('#status', 'role'), 'alert');
      } finally {
        await page.close();
      }
    });
});
