// The demo page in headless Chromium, driven by playwright-core with the
// system's browser (no browser download): it loads, shows the closes and the
// four filters, computes the native reference bits, redraws as a slider
// moves, and logs no error.  A screenshot goes to $VELTRANE_WEB_SCREENSHOT
// (npm run screenshot: docs/web.png), else to a scratch file.
//
// The browser: $VELTRANE_CHROMIUM, else chromium (or Chrome) found on PATH.
import assert from 'node:assert/strict';
import { accessSync, constants, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { after, before, test } from 'node:test';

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

let server, browser, page, scratch;
const problems = [];

before(async () => {
  server = await serve(0);
  browser = await chromium.launch({
    executablePath: findBrowser(),
    // Chromium's sandbox needs an unprivileged user; as root it cannot start.
    chromiumSandbox: process.getuid?.() !== 0,
    // No connections of the browser's own: nothing but the page is reached.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 820 } });
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()}: ${r.url()}`));
  await page.goto(`http://127.0.0.1:${server.address().port}/web/demo/`);
  await page.waitForFunction(() => window.veltraneDemo?.renders >= 1, null, { timeout: 20000 });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (scratch) rmSync(scratch, { recursive: true });
});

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

test('a screenshot of the page', async () => {
  await nextFrames();
  let path = process.env.VELTRANE_WEB_SCREENSHOT;
  if (!path) {
    scratch = mkdtempSync(join(tmpdir(), 'veltrane-web-'));
    path = join(scratch, 'web.png');
  }
  const png = await page.screenshot({ path: resolve(path) });
  assert.ok(png.length > 20000, 'the screenshot shows a drawn page');
});

// Moves a slider with the keyboard, as a person would, one step a key.
async function moveSlider(key, steps) {
  const before = await page.evaluate(() => window.veltraneDemo.renders);
  await page.focus(`#period-${key}`);
  for (let i = 0; i < Math.abs(steps); ++i)
    await page.keyboard.press(steps > 0 ? 'ArrowRight' : 'ArrowLeft');
  await page.waitForFunction((n) => window.veltraneDemo.renders >= n, before + Math.abs(steps));
  await nextFrames();
}

test('moving a slider recomputes its filter and redraws', async () => {
  const chart = page.locator('#price-chart');
  const response = page.locator('#response-chart');
  const drawn = [await chart.screenshot(), await response.screenshot()];

  await moveSlider('veltrane', -10);
  assert.equal(await page.inputValue('#period-veltrane'), '10');
  assert.equal(await page.textContent('output[for=period-veltrane]'), '10');
  await assertPageComputes('Veltrane', [10]);
  assert.match(await page.textContent('#legend'), /Veltrane\(10\)/);
  assert.notDeepEqual(await chart.screenshot(), drawn[0], 'the price chart is redrawn');
  assert.notDeepEqual(await response.screenshot(), drawn[1], 'the response is redrawn');

  await moveSlider('smoother', +10);
  await assertPageComputes('SuperSmoother', [20]);
  await moveSlider('highPass', -28);
  await assertPageComputes('HighPass', [20]);
  await moveSlider('bandHigh', -28);
  await moveSlider('bandSmooth', +10);
  await assertPageComputes('BandPass', [20, 20]);
  // The filters not moved keep their bits.
  await assertPageComputes('Veltrane', [10]);
});

test('no error on the console, no failed request', () => {
  assert.deepEqual(problems, []);
});
