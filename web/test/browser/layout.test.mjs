// Narrow (phone) and wide layouts of the live page, each saved as a screenshot; touch works.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shotPath, startMat, startMatd, teardown, waitFor } from './harness.mjs';

let mats;
let matd;
let browser;

before(async () => {
  mats = [await startMat('ttyACM0', []), await startMat('ttyACM1', ['--seed', '9'])];
  matd = await startMatd();
  browser = await launch();
});

after(async () => {
  await teardown(browser, matd, ...mats);
});

const VIEWPORTS = [
  ['phone', { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true,
    hasTouch: true }],
  ['tablet', { viewport: { width: 1024, height: 768 }, hasTouch: true }],
  ['wide', { viewport: { width: 1680, height: 1000 } }],
];

for (const [name, opts] of VIEWPORTS) {
  test(`live page on a ${name} screen: everything within the width, the map whole`, async () => {
    const ctx = await browser.newContext(opts);
    const page = await ctx.newPage();
    // The wide screen opens the bare address, as a fitter types it: the first mat is chosen.
    await page.goto(name === 'wide' ? matd.url : `${matd.url}#/live/ttyACM0`);
    await waitFor(() => page.$$eval('#mat-list li[data-state="streaming"]', (l) => l.length === 2),
      'both mats streaming', 90000);
    const seqOf = () => page.$eval('canvas.heat[data-map^="live"]', (c) => Number(c.dataset.seq));
    const first = await waitFor(seqOf, 'an image drawn');
    await waitFor(async () => (await seqOf()) > first + 5, 'the picture to move on', 30000);
    const width = opts.viewport.width;
    const scroll = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(scroll <= width, `page ${scroll} px wide on a ${width} px screen`);
    const box = await page.locator('canvas.heat[data-map^="live"]').boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= width, `map at ${box.x}+${box.width}`);
    assert.ok(box.width >= 150, `map ${box.width} px wide`);
    assert.ok(Math.abs(box.height / box.width - 28 / 16) < 0.02, 'cells stay square');
    const bar = await page.locator('canvas.colorbar[data-map^="live"]').boundingBox();
    assert.ok(bar.x + bar.width <= width, 'colour bar within the screen');
    if (opts.hasTouch) {
      await page.tap('#mat-list li[data-mat="ttyACM1"] button');
      await waitFor(async () => (await page.getAttribute('#mat-list li[data-mat="ttyACM1"]',
        'class')) === 'chosen', 'the tapped mat chosen');
      assert.match(page.url(), /#\/live\/ttyACM1$/);
    }
    await page.screenshot({ path: shotPath(`live-${name}.png`), fullPage: true });
    await ctx.close();
  });
}
