// The fitter's flow with a calibrated mat, on a tablet and on a phone: tare the empty mat,
// record A (before) and B (after), replay A, compare them, print the report. Every figure the
// pages show must be matd's, in its unit; nothing may scroll sideways.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import {
  canvasCells,
  getJson,
  launch,
  refIndex,
  shotPath,
  simCalibration,
  sleep,
  startMat,
  startMatd,
  teardown,
  waitFor,
  workFile,
} from './harness.mjs';
import { DIVERGING_TABLE } from '../../src/lib/colormap.js';

const MATS = ['ttyACM0', 'ttyACM1'];
// The simulated riders mount after this many seconds: time enough to tare the empty mats.
const MOUNT_AFTER_S = 14;
const WIDTHS = [390, 768, 1024, 1440];
const MIN_PRINT_PX = (8 * 96) / 72; // 8 pt in CSS pixels
// A figure in a unit: kPa, N, cm², %, a grid position (row/column), or time; a dash for none.
const UNIT = /^(\u2013|[-+]?\d+(\.\d+)? (kPa|N|cm\u00b2|%)( \(.*\))?|(row|column) [-+]?\d+(\.\d+)?(, column [-+]?\d+(\.\d+)?)?)$/;

// The business on the report: a name and a logo (a PNG of one pixel).
const BUSINESS = 'Sattlerei Test & Co';
const logo = workFile('logo.png');
writeFileSync(logo, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));

const api = (world, p) => getJson(world.matd.url, p);
const texts = (page, sel) => page.$$eval(sel, (es) => es.map((e) => e.textContent.trim()));

// The cells of a table as {row key: [cell texts]}.
const tableRows = (page, sel) => page.$$eval(`${sel} tbody tr`, (trs) => Object.fromEntries(
  trs.map((tr) => [tr.dataset.row, [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())])));

// The first number of a figure's text ("row 12.3" -> 12.3).
const num = (t) => Number((t.match(/[-+]?\d+(\.\d+)?/) || [NaN])[0]);

function assertUnits(list, where) {
  assert.ok(list.length > 0, `${where}: figures shown`);
  for (const t of list) assert.match(t, UNIT, `${where}: "${t}" has its unit`);
}

async function noSidewaysScroll(page, name) {
  const size = page.viewportSize();
  for (const w of WIDTHS) {
    await page.setViewportSize({ width: w, height: size.height });
    await sleep(300);
    const [sw, cw] = await page.evaluate(() => [document.documentElement.scrollWidth,
      document.documentElement.clientWidth]);
    assert.ok(sw <= cw, `${name} at ${w} px: ${sw} px wide on a ${cw} px screen`);
    await page.screenshot({ path: shotPath(`fitting-${name}-${w}.png`), fullPage: true });
  }
  await page.setViewportSize(size);
}

for (const viewport of [{ width: 1024, height: 768 }, { width: 390, height: 844 }]) {
  describe(`the fitter's flow at ${viewport.width}x${viewport.height}`, () => {
    const world = {};
    const ids = {};
    const tag = `${viewport.width}`;

    before(async () => {
      world.mats = [];
      for (const [i, name] of MATS.entries()) {
        world.mats.push(await startMat(name, ['--seed', String(3 + 8 * i),
          '--mount-after', String(MOUNT_AFTER_S)]));
      }
      world.started = Date.now();
      world.matd = await startMatd(['--calibration', await simCalibration(),
        '--business-name', BUSINESS, '--logo', logo]);
      world.browser = await launch();
      world.page = await world.browser.newPage({ viewport, hasTouch: viewport.width < 700 });
      world.page.on('pageerror', (e) => console.error('page error:', e.message));
    });

    after(async () => {
      // The next viewport's mats take the same names in /dev: these end (and unlink) first.
      await teardown(world.browser, world.matd, ...(world.mats || []));
    });

    test('tare of the empty mats: no contact, no centre of pressure', async () => {
      const { page } = world;
      for (const mat of MATS) {
        await page.goto(`${world.matd.url}#/live/${mat}`);
        await waitFor(async () => (await api(world, `api/mats/${mat}`)).state === 'streaming',
          `${mat} streaming`, 60000);
        await page.click('#tare');
        await waitFor(async () => (await api(world, `api/mats/${mat}`)).tare.state === 'on',
          `${mat} tared`, 30000);
        assert.ok(Date.now() - world.started < MOUNT_AFTER_S * 1000, 'tared before the rider mounted');
        const img = await api(world, `api/mats/${mat}/image`);
        assert.equal(img.unit, 'kPa');
        assert.equal(img.metrics.contact_cells, 0, 'matd: no contact on the empty mat');
        assert.equal(img.metrics.cop, null);
        // The page shows the same: zero area in cm², no centre.
        await waitFor(async () => /^0 cm\u00b2/.test(
          await page.textContent('#metrics [data-metric="contact"]')), 'zero contact shown', 10000);
        assert.equal((await page.textContent('#metrics [data-metric="cop"]')).trim(), '\u2013');
      }
      world.tared = true;
      await page.screenshot({ path: shotPath(`fitting-tared-${tag}.png`), fullPage: true });
    });

    test('record A and B on the live page; the live figures carry their units', async () => {
      assert.ok(world.tared, 'the mats tared');
      const { page } = world;
      await sleep(Math.max(0, world.started + (MOUNT_AFTER_S + 2) * 1000 - Date.now()));
      for (const [key, mat, name] of [['a', MATS[0], 'Before'], ['b', MATS[1], 'After']]) {
        await page.goto(`${world.matd.url}#/live/${mat}`);
        await waitFor(async () => (await api(world, `api/mats/${mat}/image`)).metrics.contact_cells > 0,
          `the rider on ${mat}`, 30000);
        await waitFor(async () => / N$/.test(await page.textContent('#metrics [data-metric="total"]')),
          'the total load in N', 10000);
        assertUnits((await texts(page, '#metrics [data-metric="total"], #metrics [data-metric="peak"], #metrics [data-metric="contact"]')),
          `live ${mat}`);
        await page.fill('#rec-name', `Saddle ${name}`);
        await page.fill('#rec-note', `Bella, ${name.toLowerCase()} the fitting`);
        await page.click('#rec-toggle');
        const rec = await waitFor(async () => (await api(world, `api/mats/${mat}`)).recording.id,
          'the recording to start');
        ids[key] = rec;
        await waitFor(async () => (await api(world, `api/recordings/${rec}`)).images >= 75,
          'enough images', 30000, 250);
        await page.click('#rec-toggle');
        await waitFor(async () => !(await api(world, `api/mats/${mat}`)).recording.active,
          'the recording to stop');
      }
    });

    test('replay A: its kPa values on the recording\'s scale, figures with units', async () => {
      assert.ok(ids.a && ids.b, 'both recordings made'); // else fail now, not after waits
      const { page } = world;
      await page.goto(`${world.matd.url}#/sessions`);
      await waitFor(() => page.$(`#recordings tr[data-id="${ids.a}"][data-active="false"]`),
        'A listed as finished');
      await page.click(`#recordings tr[data-id="${ids.a}"] a[href^="#/replay/"]`);
      const rec = await api(world, `api/recordings/${encodeURIComponent(ids.a)}`);
      assert.equal(rec.unit, 'kPa');
      const canvas = 'canvas.heat[data-map^="replay"]';
      await waitFor(async () => (await page.textContent('#position')) === `image 1 of ${rec.images}`,
        'the first image');
      for (let i = 0; i < 4; i++) await page.click('#step-forward');
      await waitFor(async () => (await page.$eval(canvas, (c) => c.dataset.frame)) === '5',
        'image 5 drawn');
      // The recording's own frame 5 (in kPa), on one scale for the whole recording.
      const frames = await api(world, `api/recordings/${encodeURIComponent(ids.a)}/frames?from=5&count=1`);
      const frame = frames.frames[0];
      assert.equal(frames.unit, 'kPa');
      assert.equal(frame.index, 5);
      const hi = Number(await page.$eval(canvas, (c) => c.dataset.hi));
      assert.equal(hi, rec.scale_max);
      assert.ok(Math.max(...frame.values) <= hi, 'the scale covers the image');
      const tables = await api(world, 'api/colormaps');
      const table = tables[await page.$eval(canvas, (c) => c.dataset.colormap)];
      const checkCells = async (top) => {
        const cells = await canvasCells(page, canvas);
        for (let i = 0; i < 448; i++) {
          assert.deepEqual(cells[i], table[refIndex(frame.values[i], 0, top)], `cell ${i} on 0-${top}`);
        }
      };
      await checkCells(hi);
      const loaded = frame.values.filter((v) => v > 0.1 * hi && v < hi).length;
      assert.ok(loaded > 20, 'the rider shows on the scale (not one solid colour)');
      // The fitter's fixed scale instead, for the image and both maps; then back.
      await page.selectOption('#replay-scale', 'fixed');
      await page.fill('#replay-scale-max', String(hi / 2));
      await page.dispatchEvent('#replay-scale-max', 'change');
      assert.deepEqual(await page.$$eval('canvas.heat', (cs) => cs.map((c) => Number(c.dataset.hi))),
        [hi / 2, hi / 2, hi / 2]);
      await checkCells(hi / 2);
      await page.selectOption('#replay-scale', 'recording');
      // A tapped cell tells its value in the frame, in kPa.
      const box = await page.$eval(canvas, (c) => c.getBoundingClientRect().toJSON());
      await page.mouse.click(box.x + box.width * (4.5 / 16), box.y + box.height * (10.5 / 28));
      assert.equal(await page.textContent('#replay-cell'),
        `row 10, column 4: ${frame.values[10 * 16 + 4].toFixed(1)} kPa`);
      // The image's figures are matd's for that frame, in their units.
      const shown = await texts(page, '#metrics td');
      assertUnits(shown, 'replay image');
      const total = await page.textContent('#metrics [data-metric="total"]');
      assert.match(total, / N$/);
      assert.ok(Math.abs(num(total) - frame.metrics.total) <= 0.051, `${total} vs ${frame.metrics.total}`);
      assertUnits((await texts(page, '#map-figures td')), 'peak and mean maps');
      assert.equal((await page.$$eval('#series-plot .plot', (ps) => ps.map((p) => p.dataset.unit)))
        .join(','), 'N,%,row');
      await noSidewaysScroll(page, `replay-${tag}`);
      await page.goto(`${world.matd.url}#/sessions`);
      await waitFor(() => page.$(`#recordings tr[data-id="${ids.b}"]`), 'the list');
      await noSidewaysScroll(page, `sessions-${tag}`);
    });

    test('compare A with B: the figures and maps are matd\'s', async () => {
      assert.ok(ids.a && ids.b, 'both recordings made'); // else fail now, not after waits
      const { page } = world;
      const q = `a=${encodeURIComponent(ids.a)}&b=${encodeURIComponent(ids.b)}`;
      await page.goto(`${world.matd.url}#/compare?${q}&basis=mean`);
      await waitFor(() => page.$('#compare-metrics tbody tr'), 'the comparison');
      const [mean, peak] = await Promise.all([api(world, `api/compare?${q}&basis=mean`),
        api(world, `api/compare?${q}&basis=peak`)]);
      assert.equal(mean.unit, 'kPa');
      const rows = await tableRows(page, '#compare-metrics');
      for (const r of Object.values(rows)) assertUnits(r, 'compare');
      // Each figure is matd's, rounded as shown (one decimal; whole cm²).
      const pick = {
        total: (m) => m.total, peak: (m) => m.peak, mean: (m) => m.mean,
        contact: (m) => m.contact_area_cm2, front_pct: (m) => m.front_pct,
        cop_row: (m) => m.cop && m.cop.row, symmetry_pct: (m) => m.symmetry_pct,
      };
      for (const [key, get] of Object.entries(pick)) {
        const tol = key === 'contact' ? 0.51 : 0.051;
        const [a, b, d] = rows[key].map(num);
        for (const [shownV, want, what] of [[a, get(mean.a.metrics), 'A'], [b, get(mean.b.metrics), 'B'],
          [d, get(mean.delta), 'B - A']]) {
          if (want === null || want === undefined) continue;
          assert.ok(Math.abs(shownV - want) <= tol, `${key} ${what}: ${shownV} vs matd's ${want}`);
        }
      }
      assert.match(rows.total[0], / N$/);
      assert.ok(Math.abs(num(rows.peak_max[1]) - peak.b.metrics.peak) <= 0.051, 'highest pressure of B');
      // A and B on one scale per map kind: matd's.
      const hiOf = (sel) => page.$eval(sel, (x) => Number(x.dataset.hi));
      for (const [kind, c] of [['peak', peak], ['mean', mean]]) {
        assert.equal(await hiOf(`canvas.heat[data-map="${kind}-${ids.a}"]`), c.scale_max);
        assert.equal(await hiOf(`canvas.heat[data-map="${kind}-${ids.b}"]`), c.scale_max);
      }
      // The difference map at matd's largest difference.
      const diff = mean.diff.map;
      let at = 0;
      for (let i = 0; i < 448; i++) if (Math.abs(diff[i]) > Math.abs(diff[at])) at = i;
      assert.ok(Math.abs(Math.abs(diff[at]) - mean.diff.max_abs) <= 0.01, 'max_abs: the map\'s largest, as rounded');
      const range = await hiOf('canvas.heat[data-map="difference"]');
      const cells = await canvasCells(page, 'canvas.heat[data-map="difference"]');
      assert.deepEqual(cells[at], DIVERGING_TABLE[refIndex(diff[at], -range, range)]);
      await noSidewaysScroll(page, `compare-${tag}`);
    });

    test('the report prints on A4 with no text under 8 pt', async () => {
      assert.ok(ids.a && ids.b, 'both recordings made'); // else fail now, not after waits
      const { page } = world;
      await page.click('#to-report');
      await waitFor(() => page.$('#report[data-ready="true"]'), 'the report');
      const text = await page.textContent('#report');
      for (const s of ['Saddle Before', 'Saddle After', 'Bella, before the fitting', 'kPa', ' N']) {
        assert.ok(text.includes(s), `the report names ${s}`);
      }
      assertUnits(Object.values(await tableRows(page, '#compare-metrics')).flat(), 'report');
      assert.equal((await page.$$('#report img.report-plot')).length, 3, 'the plots over time');
      await page.fill('#report-notes', 'Gullet one size wider.');
      await noSidewaysScroll(page, `report-${tag}`);
      // Printed: the width of A4 inside its margins.
      const size = page.viewportSize();
      await page.setViewportSize({ width: 688, height: 1000 });
      await page.emulateMedia({ media: 'print' });
      const sizes = await page.evaluate(() => {
        const out = [];
        const root = document.getElementById('report');
        const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let n; (n = walk.nextNode());) {
          const e = n.parentElement;
          if (!n.textContent.trim() || !e.getClientRects().length) continue;
          out.push([parseFloat(getComputedStyle(e).fontSize), n.textContent.trim().slice(0, 40)]);
        }
        // Text drawn into the maps and plots, at the size they are printed.
        for (const img of root.querySelectorAll('img[data-font-px]')) {
          out.push([(img.getBoundingClientRect().width / img.naturalWidth) * Number(img.dataset.fontPx),
            `image ${img.alt || img.className}`]);
        }
        return out;
      });
      for (const [px, what] of sizes) assert.ok(px >= MIN_PRINT_PX - 0.01, `${what}: ${px} px`);
      assert.ok(sizes.some(([, w]) => w.startsWith('image ')), 'maps and plots measured');
      assert.equal(await page.$eval('.notes-print', (e) => getComputedStyle(e).display), 'block');
      const pdf = await page.pdf({ path: shotPath(`fitting-report-${tag}.pdf`), format: 'A4' });
      const pages = (pdf.toString('latin1').match(/\/Type\s*\/Page[^s]/g) || []).length;
      // The maps and figures, the regions A against B (where matd gives them) on a page of their
      // own, then the plots with the notes (never the notes alone).
      const most = (await page.$('#report .report-regions')) ? 3 : 2;
      assert.ok(pages >= 1 && pages <= most, `${pages} pages`);
      await page.emulateMedia({ media: 'screen' });
      await page.setViewportSize(size);
    });

    test('the report names the business from matd\'s settings, with its logo', async () => {
      const { page } = world;
      assert.ok(await page.$('#report[data-ready="true"]'), 'the report shown');
      const info = await api(world, 'api/info');
      assert.equal(info.business && info.business.name, BUSINESS);
      assert.equal(info.business.logo, '/api/logo');
      assert.equal(await page.textContent('#report .business-name'), BUSINESS);
      await waitFor(() => page.$eval('#report .business-logo', (i) => i.complete && i.naturalWidth > 0),
        'the logo', 10000);
    });
  });
}
