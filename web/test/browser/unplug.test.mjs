// What the live page shows when a mat goes away or falls silent: the mat gone, or the no-image
// state instead of a frozen picture.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startMat, startMatd, teardown, waitFor } from './harness.mjs';

let plugged;
let silent;
let matd;
let browser;
let page;

before(async () => {
  plugged = await startMat('ttyACM0', []);
  // Sends for a few seconds, then nothing while the line stays open.
  silent = await startMat('ttyACM1', ['--silent-after', '10']);
  matd = await startMatd();
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
});

after(async () => {
  await teardown(browser, matd, plugged, silent);
});

const banner = () => page.$eval('.live-map .banner', (b) => (b.hidden ? '' : b.textContent));

test('a silent mat shows the no-image state, with the seconds counting up', async () => {
  await page.goto(`${matd.url}#/live/ttyACM1`);
  await waitFor(() => page.$eval('canvas.heat[data-map^="live"]', (c) => c.dataset.seq),
    'a first image from the mat before it falls silent', 90000);
  const first = await waitFor(async () => {
    const t = await banner();
    return /^no images for \d+ s \u2014 unplugged or wrong speed\?$/.test(t) && t;
  }, 'the no-image text', 60000);
  const secs = (t) => Number(t.match(/for (\d+) s/)[1]);
  await waitFor(async () => secs(await banner()) > secs(first), 'the seconds to count up', 10000);
  assert.ok(await page.$eval('.live-map .heatmap', (f) => f.classList.contains('stale')),
    'the old picture is greyed out');
});

test('an unplugged mat is shown as gone', async () => {
  await page.goto(`${matd.url}#/live/ttyACM0`);
  await waitFor(() => page.$('#mat-list li[data-mat="ttyACM0"][data-state="streaming"]'),
    'ttyACM0 streaming', 90000);
  assert.equal(await banner(), '');
  await plugged.stop(); // matsim removes its /dev link as it ends: the unplug
  await waitFor(async () => {
    const item = await page.$('#mat-list li[data-mat="ttyACM0"]');
    const state = item ? await item.getAttribute('data-state') : 'missing';
    return state === 'gone' || state === 'missing';
  }, 'ttyACM0 gone from the list', 60000);
  await waitFor(async () => /gone/.test(await banner()) || /gone/.test(
    await page.textContent('#mat-state')), 'the gone state on the map', 30000);
});
