// What the live page shows when a mat goes away or falls silent (the mat gone, or the no-image
// state instead of a frozen picture), and when matd itself does not answer (the board, not
// the mat, greyed figures, and a recovery without leftovers).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launch, shotPath, startMat, startMatd, teardown, waitFor } from './harness.mjs';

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
  // Without images for a while: "no images", or "stalled" where matd tells the reader runs.
  const first = await waitFor(async () => {
    const t = await banner();
    return (/^no images for \d+ s \u2014 unplugged or wrong speed\?$/.test(t) ||
      /^mat stalled: its reader runs, no images for \d+ s$/.test(t)) && t;
  }, 'the no-image text', 60000);
  const secs = (t) => Number(t.match(/for (\d+) s/)[1]);
  await waitFor(async () => secs(await banner()) > secs(first), 'the seconds to count up', 10000);
  assert.ok(await page.$eval('.live-map .heatmap', (f) => f.classList.contains('stale')),
    'the old picture is greyed out');
});

test('matd away: the board is unreachable, figures greyed; back: all clear by itself', async () => {
  await page.goto(`${matd.url}#/live/ttyACM0`);
  const seqOf = () => page.$eval('canvas.heat[data-map^="live"]', (c) => Number(c.dataset.seq));
  await waitFor(seqOf, 'an image drawn', 90000);
  await page.fill('#tare-frames', '4');
  await page.click('#tare');
  await waitFor(async () => (await page.getAttribute('#tare-state', 'data-state')) === 'on',
    'tare on', 60000);
  const tare = await page.textContent('#tare-state');
  // The silent mat is done with; a new portscout would take long over it.
  await silent.stop();
  const port = new URL(matd.url).port;
  await matd.stop();
  await waitFor(() => page.isVisible('#board-state'), 'the board unreachable', 30000);
  assert.match(await banner(), /^board unreachable/);
  assert.ok(await page.$eval('.live', (e) => e.classList.contains('offline')), 'figures greyed');
  assert.ok(await page.isDisabled('#tare') && await page.isDisabled('#rec-toggle'),
    'nothing to send while the board is away');
  assert.doesNotMatch(await page.innerText('main'), /unplugged or wrong speed/);
  await page.screenshot({ path: shotPath('live-board-unreachable.png') });

  matd = await startMatd([], { port, stateDir: matd.stateDir });
  const back = await waitFor(async () => !(await page.isVisible('#board-state')) &&
    (await banner()) === '' && seqOf(), 'the page to recover', 90000);
  await waitFor(async () => (await seqOf()) > back, 'the picture to move on', 30000);
  assert.ok(!(await page.$eval('.live', (e) => e.classList.contains('offline'))));
  assert.ok(await page.isEnabled('#tare') && await page.isEnabled('#rec-toggle'));
  const text = await page.innerText('body'); // what is shown
  assert.doesNotMatch(text, /Failed to fetch|unreachable|NetworkError/, 'no error left behind');
  // The tare outlived matd's restart, with the time it was taken.
  assert.equal(await page.textContent('#tare-state'), tare);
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
