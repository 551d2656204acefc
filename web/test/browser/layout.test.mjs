// The live page on the screens a fitter uses, against matd with a calibration: nothing wider
// than the screen, the map whole with Tare and Record beside it without scrolling on tablets and
// desktops, the action bar in reach on a phone, touch-sized controls, figures with their units,
// and a mat list that keeps focus while it updates. Each layout is saved as a screenshot.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  launch,
  shotPath,
  simCalibration,
  startMat,
  startMatd,
  teardown,
  waitFor,
} from './harness.mjs';

let mats;
let matd;
let browser;

before(async () => {
  mats = [await startMat('ttyACM0', []), await startMat('ttyACM1', ['--seed', '9'])];
  matd = await startMatd(['--calibration', await simCalibration()]);
  browser = await launch();
});

after(async () => {
  await teardown(browser, matd, ...mats);
});

const touch = { hasTouch: true };
const VIEWPORTS = [
  ['phone', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true,
    ...touch }],
  ['tablet-portrait', { viewport: { width: 768, height: 1024 }, ...touch }],
  ['tablet', { viewport: { width: 1024, height: 768 }, ...touch }],
  ['desktop', { viewport: { width: 1440, height: 900 } }],
];

const LIVE = 'canvas.heat[data-map^="live"]';

async function openLive(opts, bare) {
  const ctx = await browser.newContext(opts);
  const page = await ctx.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  // The desktop opens the bare address, as a fitter types it: the first mat listed is chosen.
  await page.goto(bare ? matd.url : `${matd.url}#/live/ttyACM0`);
  await waitFor(() => page.$$eval('#mat-list li[data-state="streaming"]', (l) => l.length === 2),
    'both mats streaming', 90000);
  const seqOf = () => page.$eval(LIVE, (c) => Number(c.dataset.seq));
  const first = await waitFor(seqOf, 'an image drawn');
  await waitFor(async () => (await seqOf()) > first + 5, 'the picture to move on', 30000);
  return { ctx, page };
}

// Where an element is on the screen as it stands (no scrolling).
const inView = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight &&
    r.right <= innerWidth ? true : `${sel} at ${r.left},${r.top} ${r.width}x${r.height}`;
});

for (const [name, opts] of VIEWPORTS) {
  test(`live page on a ${name} screen: within the width, map and actions in reach`, async () => {
    const { ctx, page } = await openLive(opts, name === 'desktop');
    const { width, height } = opts.viewport;
    if (name === 'desktop') {
      assert.equal(await page.getAttribute('#mat-list li:first-child', 'class'), 'chosen',
        'the bare address opens the first mat listed');
    }
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= width, `page ${scroll} px wide on a ${width} px screen`);

    const box = await page.locator(LIVE).boundingBox();
    assert.ok(box.width >= 150, `map ${box.width} px wide`);
    assert.ok(Math.abs(box.height / box.width - 28 / 16) < 0.02, 'cells stay square');
    const bar = await page.locator('canvas.colorbar[data-map^="live"]').boundingBox();
    assert.ok(bar.x + bar.width <= width, 'colour bar within the screen');
    // On tablets and desktops the whole map, Tare and Record are there without scrolling; on a
    // phone the bar with Tare and Record stays on screen wherever the page is scrolled.
    if (name !== 'phone') {
      assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= width &&
        box.y + box.height <= height, `map at ${box.x},${box.y} ${box.width}x${box.height}`);
    } else {
      await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    }
    assert.equal(await inView(page, '#tare'), true);
    assert.equal(await inView(page, '#rec-toggle'), true);

    // Every control a finger uses is at least 44 px high (and wide).
    const small = await page.$$eval('main button, main select, main input, main textarea, ' +
      'main a.button, #nav a', (list) => list.filter((e) => e.getClientRects().length > 0)
      .map((e) => [e.id || e.textContent.trim(), e.getBoundingClientRect()])
      .filter(([, r]) => r.height < 44 || r.width < 44)
      .map(([n, r]) => `${n} ${Math.round(r.width)}x${Math.round(r.height)}`));
    assert.deepEqual(small, [], 'controls under 44 px');

    if (opts.hasTouch) {
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.tap('#mat-list li[data-mat="ttyACM1"] button');
      await waitFor(async () => (await page.getAttribute('#mat-list li[data-mat="ttyACM1"]',
        'class')) === 'chosen', 'the tapped mat chosen');
      assert.match(page.url(), /#\/live\/ttyACM1$/);
      await page.tap('#mat-list li[data-mat="ttyACM0"] button');
      await waitFor(async () => (await page.getAttribute('#mat-list li[data-mat="ttyACM0"]',
        'class')) === 'chosen', 'the first mat chosen again');
    }
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: shotPath(`live-${name}.png`) });
    await page.screenshot({ path: shotPath(`live-${name}-full.png`), fullPage: true });

    // While recording, the name and clock join Tare and Stop, and the map still fits.
    await page.fill('#rec-name', `Layout ${name}`);
    await page.click('#rec-toggle');
    await waitFor(() => page.isVisible('#rec-live'), 'the recording shown');
    for (const sel of ['#tare', '#rec-toggle', '#rec-live']) {
      await waitFor(async () => (await inView(page, sel)) === true, `${sel} in view while recording`,
        5000);
    }
    if (name !== 'phone') {
      await waitFor(async () => {
        const b = await page.locator(LIVE).boundingBox();
        return b.y >= 0 && b.y + b.height <= height;
      }, 'the whole map while recording', 5000);
    }
    await page.screenshot({ path: shotPath(`live-${name}-recording.png`) });
    await page.click('#rec-toggle');
    await waitFor(() => page.isVisible('#rec-saved'), 'the saved notice');
    await page.screenshot({ path: shotPath(`live-${name}-saved.png`) });
    await page.goto(`${matd.url}#/console/ttyACM0`);
    await page.waitForSelector('#console-mat option', { state: 'attached' });
    const consoleWidth = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(consoleWidth <= width, `console ${consoleWidth} px wide on a ${width} px screen`);
    await ctx.close();
  });
}

test('with a calibration every live figure carries its unit: kPa, N, cm²', async () => {
  const { ctx, page } = await openLive(VIEWPORTS[2][1], false);
  const shown = (k) => page.textContent(`#metrics td[data-metric="${k}"]`);
  await waitFor(async () => /cm²/.test(await shown('contact')), 'a contact area');
  assert.match(await shown('total'), /^\d+\.\d N$/, 'total load is a force');
  assert.match(await shown('peak'), /^\d+\.\d kPa$/);
  assert.match(await shown('mean'), /^\d+\.\d kPa$/);
  assert.match(await shown('contact'), /^\d+ cm² \(\d+ cells\)$/);
  assert.match(await shown('symmetry'), /^[+-]?\d+\.\d %/);
  assert.match(await shown('front'), /^\d+\.\d % front/);
  assert.match(await shown('fps'), /^\d+\.\d \/s$/);
  assert.equal(await page.getAttribute('canvas.colorbar[data-map^="live"]', 'data-unit'), 'kPa');
  const box = await page.locator(LIVE).boundingBox();
  await page.mouse.click(box.x + (8.5 * box.width) / 16, box.y + (14.5 * box.height) / 28);
  assert.match(await page.textContent('#cell-value'), /^row 14, column 8: \d+\.\d kPa$/);
  // A calibrated mat never tared says so.
  const mat = await (await fetch(new URL('api/mats/ttyACM0', matd.url))).json();
  assert.equal(mat.calibrated, true);
  assert.equal(mat.tare.taken, null);
  assert.equal(await page.getAttribute('#tare-state', 'data-state'), 'never');
  assert.match(await page.textContent('#tare-state'), /^never tared/);
  await ctx.close();
});

test('keyboard focus on a mat button survives 10 s of list updates', async () => {
  const { ctx, page } = await openLive(VIEWPORTS[2][1], false);
  await page.focus('#mat-list li[data-mat="ttyACM1"] button');
  await page.evaluate(() => {
    window.focusedButton = document.activeElement;
  });
  const start = Date.now();
  while (Date.now() - start < 10000) {
    await new Promise((r) => setTimeout(r, 500));
    const same = await page.evaluate(() => document.activeElement === window.focusedButton &&
      window.focusedButton.isConnected);
    assert.ok(same, `focus lost after ${Date.now() - start} ms`);
  }
  // The focused button still works: Enter chooses its mat.
  await page.keyboard.press('Enter');
  await waitFor(async () => (await page.getAttribute('#mat-list li[data-mat="ttyACM1"]',
    'class')) === 'chosen', 'the focused mat chosen');
  await ctx.close();
});
