// Record -> list -> replay -> compare -> report, as a fitter uses them, against the real matd.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  canvasCells,
  getJson,
  launch,
  refIndex,
  shotPath,
  startMat,
  startMatd,
  teardown,
  waitFor,
  workFile,
} from './harness.mjs';
import { DIVERGING_TABLE } from '../../src/lib/colormap.js';

let mats;
let matd;
let browser;
let page;
const ids = {};

before(async () => {
  // Two mats with different riders, so that the two recordings differ.
  mats = [await startMat('ttyACM0', ['--seed', '3']), await startMat('ttyACM1', ['--seed', '11'])];
  matd = await startMatd();
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1500, height: 1000 }, acceptDownloads: true });
  page.on('pageerror', (e) => console.error('page error:', e.message));
});

after(async () => {
  await teardown(browser, matd, ...mats);
});

async function record(mat, name, note) {
  await page.goto(`${matd.url}#/live/${mat}`);
  await waitFor(() => page.$(`#mat-list li[data-mat="${mat}"][data-state="streaming"]`),
    `${mat} streaming`, 90000);
  await page.selectOption('#colormap', 'viridis'); // kept for the other pages too
  await page.fill('#rec-name', name);
  await page.fill('#rec-note', note);
  await page.click('#rec-toggle');
  await waitFor(async () => (await page.getAttribute('#rec-toggle', 'data-active')) === 'true',
    'the recording to run');
  const m = await getJson(matd.url, `api/mats/${mat}`);
  assert.equal(m.recording.active, true);
  return m.recording.id;
}

test('two recordings started and stopped on the live page appear in the list', async () => {
  ids.a = await record('ttyACM0', 'Saddle A', 'Bella, before');
  ids.b = await record('ttyACM1', 'Saddle B', 'Bella, after the fitting');
  // Wait until both hold enough images, then stop them from the page.
  for (const id of [ids.a, ids.b]) {
    await waitFor(async () => (await getJson(matd.url, `api/recordings/${id}`)).images >= 60,
      `recording ${id} to grow`, 60000, 250);
  }
  for (const mat of ['ttyACM0', 'ttyACM1']) {
    await page.goto(`${matd.url}#/live/${mat}`);
    await waitFor(async () => (await page.getAttribute('#rec-toggle', 'data-active')) === 'true',
      'the page to know the recording');
    await page.click('#rec-toggle');
    await waitFor(async () => (await page.getAttribute('#rec-toggle', 'data-active')) === 'false',
      'the recording to stop');
  }
  await page.goto(`${matd.url}#/sessions`);
  for (const [id, name] of [[ids.a, 'Saddle A'], [ids.b, 'Saddle B']]) {
    const row = await waitFor(() => page.$(`#recordings tr[data-id="${id}"][data-active="false"]`),
      `${name} listed as finished`);
    assert.match(await row.textContent(), new RegExp(name));
  }
  assert.match(await page.textContent(`#recordings tr[data-id="${ids.a}"]`), /Bella, before/);
});

test('replay: position, step, seek and play over the recorded images', async () => {
  const rec = await getJson(matd.url, `api/recordings/${ids.a}`);
  const n = rec.images;
  await page.click(`#recordings tr[data-id="${ids.a}"] a[href^="#/replay/"]`);
  await waitFor(async () => (await page.textContent('#position')) === `image 1 of ${n}`,
    'the first image');
  const canvas = 'canvas.heat[data-map^="replay"]';
  const shownIndex = () => page.$eval(canvas, (c) => Number(c.dataset.index));
  await page.click('#step-forward');
  await page.click('#step-forward');
  await waitFor(async () => (await shownIndex()) === 2, 'image 3 drawn');
  assert.equal(await page.textContent('#position'), `image 3 of ${n}`);

  // The drawn image is the recording's image 3 (matd counts from 1), in the page's colour map,
  // on the recording's one scale.
  const tables = await getJson(matd.url, 'api/colormaps');
  const frame = (await getJson(matd.url, `api/recordings/${ids.a}/frames?from=3&count=1`)).frames[0];
  assert.equal(frame.index, 3);
  const hi = Number(await page.$eval(canvas, (c) => c.dataset.hi));
  assert.equal(hi, rec.scale_max);
  const cells = await canvasCells(page, canvas);
  const table = tables.viridis;
  for (let i = 0; i < 448; i++) assert.deepEqual(cells[i], table[refIndex(frame.values[i], 0, hi)]);

  await page.click('#step-back');
  await waitFor(async () => (await shownIndex()) === 1, 'one back');

  // Seek to the end: position and time of the last image.
  await page.fill('#seek', String(n - 1));
  await waitFor(async () => (await shownIndex()) === n - 1, 'the last image drawn');
  assert.equal(await page.textContent('#position'), `image ${n} of ${n}`);
  const last = (await getJson(matd.url, `api/recordings/${ids.a}/frames?from=${n}&count=1`))
    .frames[0];
  assert.equal(last.index, n);
  const secs = last.time_us / 1e6;
  const expectTime = `${Math.floor(secs / 60)}:${(secs % 60).toFixed(1).padStart(4, '0')}`;
  assert.ok((await page.textContent('#time')).startsWith(expectTime),
    `time ${await page.textContent('#time')} starts with ${expectTime}`);

  // Play from the middle at double speed: the position moves on by itself.
  await page.fill('#seek', '10');
  await page.selectOption('#speed', '2');
  await page.click('#play');
  await waitFor(async () => (await shownIndex()) > 20, 'the replay to move on');
  await page.click('#play');
  const paused = await shownIndex();
  assert.ok(paused > 20);

  // The metrics plot is there with its three series.
  assert.equal((await page.$$('#series-plot .plot canvas')).length, 3);

  // The download is the record file itself.
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  const file = workFile('download.csv');
  await dl.saveAs(file);
  const text = readFileSync(file, 'utf8');
  assert.match(text, /^#/, 'a record file begins with its header');
  const rows = text.split('\n').filter((l) => /^\d/.test(l));
  assert.equal(rows.length, n, 'one row per image');
  assert.equal(rows[2].split(',').slice(2).join(','), frame.values.join(','));
});

test('compare: shared scales and the difference map at a cell where the two differ', async () => {
  await page.goto(`${matd.url}#/compare?a=${encodeURIComponent(ids.a)}&b=${encodeURIComponent(ids.b)}`);
  const diffSel = 'canvas.heat[data-map="difference"]';
  await waitFor(() => page.$(diffSel), 'the difference map');
  const cmp = await getJson(matd.url, `api/compare?a=${encodeURIComponent(ids.a)}&b=${
    encodeURIComponent(ids.b)}&basis=mean`);
  const peaks = await getJson(matd.url, `api/compare?a=${encodeURIComponent(ids.a)}&b=${
    encodeURIComponent(ids.b)}&basis=peak`);
  const d = cmp.diff.map;
  let at = 0;
  for (let i = 0; i < 448; i++) if (Math.abs(d[i]) > Math.abs(d[at])) at = i;
  assert.ok(Math.abs(d[at]) > 0, 'the recordings differ');
  const range = Number(await page.$eval(diffSel, (c) => c.dataset.hi));
  assert.ok(range >= Math.abs(d[at]) && range < 2.5 * Math.abs(d[at]), `range ${range}`);
  assert.equal(Number(await page.$eval(diffSel, (c) => c.dataset.lo)), -range);
  const cells = await canvasCells(page, diffSel);
  assert.deepEqual(cells[at], DIVERGING_TABLE[refIndex(d[at], -range, range)]);
  // Red where B carries more, blue where less, white where both are equal.
  const c = cells[at];
  if (d[at] > 0) assert.ok(c[0] > c[2], `more in B is red: ${c}`);
  else assert.ok(c[2] > c[0], `less in B is blue: ${c}`);
  const same = d.findIndex((x) => x === 0);
  if (same >= 0) assert.ok(Math.min(...cells[same]) > 235, 'no difference is near white');

  // Peak maps of both on one scale, mean maps of both on one scale.
  const hiOf = (sel) => page.$eval(sel, (x) => x.dataset.hi);
  assert.equal(await hiOf(`canvas.heat[data-map="peak-${ids.a}"]`),
    await hiOf(`canvas.heat[data-map="peak-${ids.b}"]`));
  assert.equal(await hiOf(`canvas.heat[data-map="mean-${ids.a}"]`),
    await hiOf(`canvas.heat[data-map="mean-${ids.b}"]`));

  // The figures table: each recording's highest pressure and their difference, as matd has
  // them; without a calibration in raw counts.
  const peakA = Math.round(peaks.a.metrics.peak);
  const peakB = Math.round(peaks.b.metrics.peak);
  const figureCells = await page.$$eval('#compare-metrics tr[data-row="peak_max"] td',
    (tds) => tds.map((t) => t.textContent.trim()));
  assert.deepEqual(figureCells, [`${peakA} raw`, `${peakB} raw`,
    `${peakB - peakA > 0 ? '+' : ''}${Math.round(peaks.delta.peak)} raw`]);
  await page.screenshot({ path: shotPath('compare-wide.png'), fullPage: true });
});

test('report: a printable page with maps, metrics, notes and date', async () => {
  await page.click('#to-report');
  await waitFor(() => page.$('#report img.report-map'), 'the report maps');
  assert.equal((await page.$$('#report img.report-map')).length, 5);
  const text = await page.textContent('#report');
  for (const s of ['Saddle A', 'Saddle B', 'Bella, before', 'Bella, after the fitting', 'Date:']) {
    assert.ok(text.includes(s), `report names ${s}`);
  }
  await page.fill('#report-notes', 'Gullet one size wider.');
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.$eval('.topbar', (e) => getComputedStyle(e).display), 'none');
  assert.equal(await page.$eval('.notes-print', (e) => getComputedStyle(e).display), 'block');
  const pdf = await page.pdf({ path: shotPath('report.pdf'), format: 'A4' });
  assert.ok(pdf.length > 10000);
  await page.emulateMedia({ media: 'screen' });
});
