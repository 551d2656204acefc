// The live page against the real matd: the mats listed, the map's colours at every cell equal to
// the colour map for the values matsim sent in that image, the metrics equal to matd's.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  canvasCells,
  collectImages,
  getJson,
  holdSameImage,
  release,
  launch,
  refIndex,
  shotPath,
  startMat,
  startMatd,
  teardown,
  waitFor,
  workFile,
} from './harness.mjs';

let matA;
let matB;
let matd;
let browser;
let page;
let images;

before(async () => {
  matA = await startMat('ttyACM0', ['--status-every', '8']);
  matB = await startMat('ttyACM1', ['--kind', 'B', '--seed', '5']);
  matd = await startMatd();
  images = collectImages(matd.url, 'ttyACM0');
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1400, height: 950 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${matd.url}#/live/ttyACM0`);
});

after(async () => {
  images.stop();
  await teardown(browser, matd, matA, matB);
});

test('the live page lists both mats with their type and state', async () => {
  for (const name of ['ttyACM0', 'ttyACM1']) {
    await waitFor(() => page.$(`#mat-list li[data-mat="${name}"][data-state="streaming"]`),
      `${name} listed as streaming`, 90000);
  }
  const text = await page.textContent('#mat-list');
  assert.match(text, /ttyACM0\s*MT_SAT_1/);
  assert.match(text, /ttyACM1/);
  await waitFor(() => page.$eval('canvas.heat[data-map^="live"]', (c) => c.dataset.seq),
    'a first image drawn');
});

test('canvas colours at every cell match the colour map for the values of that image', async () => {
  const tables = await getJson(matd.url, 'api/colormaps');
  await page.selectOption('#colormap', 'viridis');
  await page.selectOption('#scale-mode', 'fixed');
  await page.fill('#scale-max', '4000');
  await page.dispatchEvent('#scale-max', 'change');
  const sent = () => matA.sentImages();

  const image = await holdSameImage(page, images);
  const seq = image.seq;
  assert.equal(await page.$eval('canvas.heat[data-map^="live"]', (c) => c.dataset.hi), '4000');

  // matd passed on exactly what the simulated mat sent (no tare is set).
  const key = image.values.join(',');
  assert.ok(sent().some((v) => v.join(',') === key), 'the image is one matsim sent');

  const cells = await canvasCells(page, 'canvas.heat[data-map^="live"]');
  const table = tables.viridis;
  const distinct = new Set();
  for (let i = 0; i < 448; i++) {
    const want = table[refIndex(image.values[i], 0, 4000)];
    assert.deepEqual(cells[i], want, `cell row ${Math.floor(i / 16)} column ${i % 16}: value ${
      image.values[i]}`);
    distinct.add(want.join(','));
  }
  assert.ok(distinct.size > 10, 'the image spans many colours');

  // The metrics shown are matd's for that image; without a calibration they say "raw" and
  // the contact is a count of cells.
  const shown = async (k) => page.textContent(`#metrics td[data-metric="${k}"]`);
  const m = image.metrics;
  assert.equal(await shown('total'), `${m.total} raw`);
  assert.equal(await shown('peak'), `${m.peak} raw`);
  assert.equal(await shown('mean'), `${Math.round(m.mean)} raw`);
  assert.equal(await shown('contact'), `${m.contact_cells} cells`);
  assert.equal(await shown('cop'), `row ${m.cop.row.toFixed(1)}, column ${m.cop.col.toFixed(1)}`);
  const si = m.symmetry_pct;
  assert.ok((await shown('symmetry')).startsWith(`${si > 0 ? '+' : ''}${si.toFixed(1)} %`));
  assert.ok((await shown('front')).startsWith(`${m.front_pct.toFixed(1)} % front`));
  assert.equal(await shown('seq'), String(seq));

  // The colour bar names its scale and unit.
  const bar = await page.getAttribute('canvas.colorbar[data-map^="live"]', 'aria-label');
  assert.equal(bar, 'colour scale 0 to 4000 raw');

  // A tap on a cell gives that cell's value of the picture shown; a second tap takes it away.
  const peakAt = image.values.indexOf(Math.max(...image.values));
  const [row, col] = [Math.floor(peakAt / 16), peakAt % 16];
  const box = await page.locator('canvas.heat[data-map^="live"]').boundingBox();
  const at = { x: box.x + ((col + 0.5) * box.width) / 16, y: box.y + ((row + 0.5) * box.height) / 28 };
  await page.mouse.click(at.x, at.y);
  assert.equal(await page.textContent('#cell-value'),
    `row ${row}, column ${col}: ${image.values[peakAt]} raw`);
  await page.mouse.click(at.x, at.y);
  assert.doesNotMatch(await page.textContent('#cell-value'), /row/);
  await release(page);
});

test('switching the colour map redraws with the other table; the view as a PNG', async () => {
  const tables = await getJson(matd.url, 'api/colormaps');
  await page.selectOption('#colormap', 'clinical');
  const image = await holdSameImage(page, images);
  const cells = await canvasCells(page, 'canvas.heat[data-map^="live"]');
  for (let i = 0; i < 448; i++) {
    assert.deepEqual(cells[i], tables.clinical[refIndex(image.values[i], 0, 4000)]);
  }
  await release(page);
  await page.screenshot({ path: shotPath('live-held-clinical.png') });

  // The PNG of the view comes from the browser's own encoder, map, marks and bar in one picture.
  const [dl] = await Promise.all([page.waitForEvent('download'),
    page.click('.live-map .map-tools button')]);
  const file = workFile('live.png');
  await dl.saveAs(file);
  const png = readFileSync(file);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  assert.ok(width > 16 * 20 && height > 28 * 20, `picture ${width} x ${height}`);
});

test('tare collects, then shows as on; clearing it turns it off', async () => {
  await page.fill('#tare-frames', '4');
  await page.click('#tare');
  await waitFor(async () => (await page.getAttribute('#tare-state', 'data-state')) === 'on',
    'tare on', 60000);
  const mat = await getJson(matd.url, 'api/mats/ttyACM0');
  assert.equal(mat.tare.state, 'on');
  // When it was taken, as the tablet's clock reads matd's time.
  const d = new Date(mat.tare.taken);
  const p2 = (x) => String(x).padStart(2, '0');
  assert.equal(await page.textContent('#tare-state'), `on since ${p2(d.getHours())}:${
    p2(d.getMinutes())}:${p2(d.getSeconds())} (4 images)`);
  await page.click('#tare-clear');
  await waitFor(async () => (await page.getAttribute('#tare-state', 'data-state')) === 'off',
    'tare off', 30000);
});

test('a recording shows its name and clock, ends itself after its fixed length, and leaves a ' +
  'lasting notice', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1024, height: 768 } });
  const p = await ctx.newPage();
  await p.clock.install(); // real time flows; fastForward skips the 30 s
  await p.goto(`${matd.url}#/live/ttyACM1`);
  await waitFor(() => p.$('#mat-list li[data-mat="ttyACM1"][data-state="streaming"]'),
    'ttyACM1 streaming', 90000);
  await p.fill('#rec-name', 'Bella, saddle A');
  await p.fill('#rec-note', 'before the fitting');
  await p.selectOption('#rec-length', '30');
  await p.click('#rec-toggle');
  await waitFor(async () => (await p.getAttribute('#rec-toggle', 'data-active')) === 'true',
    'the recording to run');
  assert.match(await p.textContent('#rec-live'), /^\u25cf Bella, saddle A 0:0\d \u00b7 0:[23]\d left$/);
  assert.ok(await p.isDisabled('#rec-name'), 'the name is fixed while recording');
  await p.screenshot({ path: shotPath('live-recording.png') });
  const id = (await getJson(matd.url, 'api/mats/ttyACM1')).recording.id;

  await p.clock.fastForward(31000);
  await waitFor(async () => (await p.getAttribute('#rec-toggle', 'data-active')) === 'false',
    'the recording to stop at its length');
  const rec = await waitFor(async () => {
    const r = await getJson(matd.url, `api/recordings/${id}`);
    return r.active === false && r;
  }, 'matd to have ended the recording');
  assert.equal(rec.name, 'Bella, saddle A');
  const enc = encodeURIComponent(id);
  assert.equal(await p.getAttribute('#rec-saved a.to-replay', 'href'), `#/replay/${enc}`);
  assert.equal(await p.getAttribute('#rec-saved a.to-compare', 'href'), `#/compare?a=${enc}`);
  assert.match(await p.textContent('#rec-saved'), /Saved: Bella, saddle A/);
  assert.equal(await p.inputValue('#rec-name'), '', 'the name cleared for the next ride');
  assert.equal(await p.inputValue('#rec-note'), '');
  // Still there after several state events.
  await new Promise((r) => setTimeout(r, 2500));
  assert.ok(await p.isVisible('#rec-saved'), 'the notice lasts');
  await p.screenshot({ path: shotPath('live-saved.png') });

  // A fixed length ends on time also while the page shows another mat.
  await p.selectOption('#rec-length', '30');
  await p.click('#rec-toggle');
  await waitFor(async () => (await p.getAttribute('#rec-toggle', 'data-active')) === 'true',
    'the second recording to run');
  const second = (await getJson(matd.url, 'api/mats/ttyACM1')).recording.id;
  await p.click('#mat-list li[data-mat="ttyACM0"] button');
  await waitFor(async () => (await p.getAttribute('#mat-list li[data-mat="ttyACM0"]', 'class')) ===
    'chosen', 'the other mat shown');
  await p.clock.fastForward(33000);
  await waitFor(async () => (await getJson(matd.url, `api/recordings/${second}`)).active === false,
    'the second recording ended at its length', 30000);
  await ctx.close();
});

test('the console sends a line to the mat and shows what comes back', async () => {
  await page.goto(`${matd.url}#/console/ttyACM0`);
  // "stop" is answered with a reply line (while streaming the mat answers in status records).
  await page.fill('#console-line', 'stop');
  await page.press('#console-line', 'Enter');
  await waitFor(() => page.$('#console-out .sent'), 'the sent line shown');
  assert.match(await page.textContent('#console-out .sent'), /> stop/);
  const replies = () => page.$$eval('#console-out .reply', (l) => l.map((e) => e.textContent));
  await waitFor(async () => (await replies()).some((t) => /stop OK/.test(t)),
    'the reply from the mat', 30000);
  // The mat's status lines ("# ...", one every 8 images here) are hidden until asked for; line
  // ends are line breaks, never shown as bytes.
  for (const t of await replies()) {
    assert.doesNotMatch(t, /^#/, 'a status line shown');
    assert.doesNotMatch(t, /\\x0[da]|\ufffd/i, `line end shown as a byte in ${JSON.stringify(t)}`);
  }
  await page.check('#console-status');
  await waitFor(async () => (await replies()).some((t) => t.startsWith('#')),
    'the status lines shown on request', 30000);
  await page.fill('#console-line', 'run');
  await page.press('#console-line', 'Enter');
});
