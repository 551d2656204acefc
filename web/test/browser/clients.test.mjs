// A fitting from the first record to the report: a rider, a horse, saddles A and B, a fitter and
// a fitting made through the web view (and a set through the API), a ride per saddle on
// simulated mats with segments tapped on the live page, the same gait on both saddles compared
// region by region, the report printed. Every figure the pages show must be matd's.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  collectImages,
  getJson,
  holdSameImage,
  launch,
  release,
  shotPath,
  simCalibration,
  sleep,
  startMat,
  startMatd,
  teardown,
  waitFor,
  workFile,
} from './harness.mjs';

const MATS = ['ttyACM0', 'ttyACM1'];
const GAIT_S = 6; // seconds of each gait in a ride
const BUSINESS = 'Sattlerei Test & Co';
const logo = workFile('logo.png');
writeFileSync(logo, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
const SIZES = { tablet: { width: 1024, height: 768 }, phone: { width: 390, height: 844 } };
const MIN_PRINT_PX = (8 * 96) / 72; // 8 pt in CSS pixels

// Each mat starts just before its ride and rides walk, then trot; the walk lasts a little
// longer than the walk tapped, for the time matd takes to find the mat.
const RIDE = ['--mount-after', '0', '--ride', `walk:${GAIT_S + 3},trot:${GAIT_S}`];

const world = {};
const ids = {};
const api = (p) => getJson(world.matd.url, p);
async function send(method, p, body) {
  const r = await fetch(new URL(p, world.matd.url), { method, body: JSON.stringify(body),
    headers: { 'Content-Type': 'application/json' } });
  const j = await r.json();
  if (!r.ok) throw new Error(`${method} ${p}: ${r.status} ${j.error}`);
  return j;
}

// The first number of a figure's text ("-3.2 kPa" -> -3.2).
const num = (t) => Number((String(t).match(/[-+]?\d+(\.\d+)?/) || [NaN])[0]);

// A region table on the page as {region key: {figure: text}}.
const regionTable = (page, sel) => page.$$eval(`${sel} tbody tr[data-region]`, (trs) =>
  Object.fromEntries(trs.map((tr) => [tr.dataset.region, Object.fromEntries(
    [...tr.querySelectorAll('td[data-figure]')].map((td) => [td.dataset.figure,
      td.textContent.trim()]))])));

// Every figure of matd's table shown on the page, within the rounding of its text.
function assertTable(shown, table, where) {
  assert.ok(table && table.regions && table.regions.length > 0, `${where}: matd's regions`);
  const u = table.units;
  const unitOf = { share_pct: u.share_pct || '%', mean: u.pressure, peak: u.pressure,
    above_area: u.area };
  for (const r of table.regions) {
    const row = shown[`${r.row}-${r.col}`];
    assert.ok(row, `${where}: region ${r.row}-${r.col} shown`);
    for (const k of ['share_pct', 'mean', 'peak', 'above_area']) {
      assert.ok(row[k].endsWith(` ${unitOf[k]}`), `${where} ${k}: "${row[k]}" in ${unitOf[k]}`);
      if (r[k] === null) continue;
      const digits = (row[k].split(' ')[0].split('.')[1] || '').length;
      assert.ok(Math.abs(num(row[k]) - r[k]) <= 0.5 * 10 ** -digits + 1e-9,
        `${where} ${k} of ${r.row}-${r.col}: "${row[k]}" against matd's ${r[k]}`);
    }
  }
}

async function noSidewaysScroll(page, where) {
  const [sw, cw] = await page.evaluate(() => [document.documentElement.scrollWidth,
    document.documentElement.clientWidth]);
  assert.ok(sw <= cw, `${where}: ${sw} px wide on a ${cw} px screen`);
}

// Screenshots of a page at tablet and phone size, each checked for sideways scrolling.
async function shots(page, name) {
  const size = page.viewportSize();
  for (const [tag, vp] of Object.entries(SIZES)) {
    await page.setViewportSize(vp);
    await sleep(400);
    await noSidewaysScroll(page, `${name} (${tag})`);
    await page.screenshot({ path: shotPath(`clients-${name}-${tag}.png`), fullPage: true });
  }
  await page.setViewportSize(size);
}

async function fillForm(page, form, values) {
  for (const [k, v] of Object.entries(values)) {
    const sel = `${form} [name="${k}"]`;
    if ((await page.$eval(sel, (e) => e.tagName)) === 'SELECT') await page.selectOption(sel, v);
    else await page.fill(sel, v);
  }
  await page.click(`${form} button[type="submit"]`);
}

describe('a fitting from the client list to the report', () => {
  before(async () => {
    world.mats = [];
    world.matd = await startMatd(['--calibration', await simCalibration(),
      '--business-name', BUSINESS, '--logo', logo]);
    world.browser = await launch();
    world.page = await world.browser.newPage({ viewport: SIZES.tablet });
    world.errors = [];
    world.page.on('pageerror', (e) => world.errors.push(e.message));
  });

  after(async () => {
    if (world.images) world.images.stop();
    await teardown(world.browser, world.matd, ...(world.mats || []));
  });

  test('records made through the API are listed and found by the search', async () => {
    const rider = await send('POST', 'api/riders', { name: 'Api Rider', weight_kg: 70 });
    const horse = await send('POST', 'api/horses', { name: 'Api Horse', breed: 'Haflinger' });
    const saddle = await send('POST', 'api/saddles', { make: 'Api Saddle', weight_kg: 10 });
    await send('POST', 'api/fittings', { date: '2026-12-01', rider_id: rider.id,
      horse_id: horse.id, saddles: [saddle.id] });
    const { page } = world;
    await page.goto(`${world.matd.url}#/clients`);
    await waitFor(() => page.$(`#client-list li[data-id="${rider.id}"]`), 'the rider listed', 10000);
    assert.match(await page.textContent(`#client-list li[data-id="${rider.id}"]`),
      /70 kg · 1 fitting, last 2026-12-01/);
    await page.fill('#client-search', 'hafl'); // a horse's breed, in another case
    await waitFor(async () => (await page.$$('#client-list li[data-id]')).length === 0,
      'no rider matches', 5000);
    assert.equal((await page.$$('[data-kind="horses"] li[data-id]')).length, 1);
    await page.fill('#client-search', '');
  });

  test('rider, horse, saddles A and B, a fitter and a fitting made on the pages', async () => {
    const { page } = world;
    await page.goto(`${world.matd.url}#/clients`);
    // A weight matd refuses: its message, and the field marked.
    await page.click('[data-kind="riders"] details.add summary');
    await fillForm(page, '#new-rider', { name: 'Lisa', weight_kg: '400' });
    await waitFor(() => page.$('#new-rider label.invalid[data-field="weight_kg"]'), 'the field marked',
      5000);
    assert.match(await page.textContent('#new-rider .error'), /weight_kg/);
    // matsim's rider weighs 75 kg, its saddle 12 kg: the load check must agree.
    await fillForm(page, '#new-rider', { weight_kg: '75' });
    await waitFor(() => /^#\/client\/\d+$/.test(new URL(page.url()).hash), 'the client page', 10000);
    ids.rider = Number(new URL(page.url()).hash.split('/')[2]);
    assert.equal((await api(`api/riders/${ids.rider}`)).weight_kg, 75);

    await page.goto(`${world.matd.url}#/clients`);
    for (const [kind, values] of [['horses', { name: 'Bella', breed: 'Trakehner' }],
      ['saddles', { make: 'A', model: 'Dressur', weight_kg: '12' }],
      ['saddles', { make: 'B', model: 'Vielseitig', weight_kg: '11.5' }],
      ['fitters', { name: 'Franz' }]]) {
      const sec = `[data-kind="${kind}"]`;
      const before = (await api(`api/${kind}`))[kind].length;
      if (!(await page.$eval(`${sec} details.add`, (d) => d.open))) {
        await page.click(`${sec} details.add summary`);
      }
      await fillForm(page, `${sec} form.record-form`, values);
      await waitFor(async () => (await page.$$(`${sec} li[data-id]`)).length === before + 1,
        `the new entry of ${kind}`, 10000);
    }
    const saddles = (await api('api/saddles')).saddles;
    ids.a = saddles.find((s) => s.make === 'A').id;
    ids.b = saddles.find((s) => s.make === 'B').id;
    assert.equal(saddles.find((s) => s.id === ids.b).weight_kg, 11.5);
    ids.horse = (await api('api/horses')).horses.find((h) => h.name === 'Bella').id;
    ids.fitter = (await api('api/fitters')).fitters.find((f) => f.name === 'Franz').id;

    // A name edited in place.
    const item = `[data-kind="horses"] li[data-id="${ids.horse}"]`;
    await page.click(`${item} button:text("Edit")`);
    await fillForm(page, `${item} form`, { notes: 'kissing spines checked' });
    await waitFor(async () => (await api(`api/horses/${ids.horse}`)).notes === 'kissing spines checked',
      'the note saved', 10000);

    await page.fill('#client-search', 'lis');
    await waitFor(async () => (await page.$$('#client-list li[data-id]')).length === 1, 'Lisa found',
      5000);
    await shots(page, 'list');
    await page.click(`#client-list li[data-id="${ids.rider}"] a`);
    await page.waitForSelector('#new-fitting', { state: 'attached' });
    await page.click('details.add:has(#new-fitting) summary');
    await page.selectOption('#new-fitting [name="horse_id"]', String(ids.horse));
    await page.selectOption('#new-fitting [name="fitter_id"]', String(ids.fitter));
    await page.check(`#new-fitting input[name="saddle"][value="${ids.a}"]`);
    await page.check(`#new-fitting input[name="saddle"][value="${ids.b}"]`);
    await page.click('#new-fitting button[type="submit"]');
    await waitFor(() => /^#\/fitting\/\d+$/.test(new URL(page.url()).hash), 'the fitting page', 10000);
    ids.fitting = Number(new URL(page.url()).hash.split('/')[2]);
    const f = await api(`api/fittings/${ids.fitting}`);
    assert.deepEqual([f.rider_id, f.horse_id, f.fitter_id, [...f.saddles].sort()],
      [ids.rider, ids.horse, ids.fitter, [ids.a, ids.b].sort()]);
    await page.waitForSelector(`.saddle-card[data-saddle="${ids.b}"]`);
    assert.match(await page.textContent('#fitting-head'), /Lisa, 75 kg[\s\S]*Bella[\s\S]*Franz/);
  });

  test('a ride per saddle, its segments tapped on the live page, linked to the fitting', async () => {
    assert.ok(ids.fitting, 'the fitting made');
    const { page } = world;
    world.images = collectImages(world.matd.url, MATS[0]);
    ids.rides = {};
    for (const [key, mat, saddle] of [['a', MATS[0], ids.a], ['b', MATS[1], ids.b]]) {
      world.mats.push(await startMat(mat, ['--seed', String(5 + world.mats.length * 4), ...RIDE]));
      await page.goto(`${world.matd.url}#/fitting/${ids.fitting}`);
      await page.click(`.saddle-card[data-saddle="${saddle}"] a.ride-live`);
      await page.click(`#mat-list li[data-mat="${mat}"] button`);
      await waitFor(async () => (await api(`api/mats/${mat}`)).state === 'streaming', `${mat} streaming`,
        30000);
      assert.match(await page.textContent('#ride-target'), new RegExp(`Lisa .*saddle ${key.toUpperCase()}`));
      assert.equal(await page.isVisible('#segment-taps'), false, 'no taps before the recording');
      await page.click('#rec-toggle');
      await page.waitForSelector('#rec-toggle[data-active="true"]');
      await page.click('#segment-taps button[data-label="walk"]');
      await waitFor(async () => /open: Walk from/.test(await page.textContent('#segment-open')),
        'the open walk shown', 10000);
      await sleep(GAIT_S * 1000);
      await page.click('#segment-taps button[data-label="rising_trot"]');
      await waitFor(async () => /open: Rising trot/.test(await page.textContent('#segment-open')),
        'the open trot shown', 10000);
      if (key === 'a') await liveRegions(page);
      await sleep(GAIT_S * 1000);
      await page.click('#rec-toggle');
      await page.waitForSelector('#rec-saved .to-fitting');
      const id = await page.getAttribute('#rec-saved', 'data-id');
      ids.rides[key] = id;
      const rec = await api(`api/recordings/${encodeURIComponent(id)}`);
      const segs = (await api(`api/recordings/${encodeURIComponent(id)}/segments`)).segments;
      assert.deepEqual(segs.map((x) => x.label), ['walk', 'rising_trot']);
      // Stopping closed the trot at the recording's end; the walk ends where the trot began.
      assert.equal(segs[0].to_s, segs[1].from_s);
      assert.ok(Math.abs(segs[1].to_s - rec.duration_s) < 0.5, `trot to ${segs[1].to_s} s`);
      assert.ok(segs[1].to_s - segs[1].from_s > GAIT_S - 2, 'the trot lasts the time ridden');
      const links = (await api(`api/fittings/${ids.fitting}/recordings`)).recordings;
      assert.ok(links.some((l) => l.recording === id && l.saddle_id === saddle), `${id} with saddle ${key}`);
    }
  });

  test('replay: the segments edited and a new one marked, the figures of one segment', async () => {
    const { page } = world;
    const id = ids.rides.a;
    await page.goto(`${world.matd.url}#/replay/${encodeURIComponent(id)}`);
    await waitFor(async () => (await page.$$('#segments li[data-segment]')).length === 2,
      'the two segments', 10000);
    const segPath = `api/recordings/${encodeURIComponent(id)}/segments`;
    const [walk, trot] = (await api(segPath)).segments;
    const li = `#segments li[data-segment="${walk.id}"]`;
    await page.fill(`${li} input.seg-from`, '0.5');
    await page.click(`${li} button.seg-save`);
    await waitFor(async () => (await api(segPath)).segments[0].from_s === 0.5, 'the walk from 0.5 s', 10000);
    // A new segment with an own label, then deleted: the page asks first.
    await page.selectOption('#segment-new select.seg-label', '');
    await page.fill('#segment-new input.seg-custom', 'warm-up');
    await page.fill('#segment-new input[name="from"]', '0');
    await page.fill('#segment-new input[name="to"]', '0.4');
    await page.click('#segment-new button[type="submit"]');
    const added = await waitFor(async () => (await api(segPath)).segments.find((x) => x.label === 'warm-up'),
      'the new segment', 10000);
    assert.equal(added.to_s, 0.4);
    const row = `#segments li[data-segment="${added.id}"]`;
    await page.waitForSelector(row);
    await page.click(`${row} .confirm > button.danger`);
    assert.ok(await page.isVisible(`${row} .confirm-yes`), 'asked first');
    assert.equal((await api(segPath)).segments.length, 3, 'nothing deleted before the answer');
    await page.click(`${row} .confirm-yes`);
    await waitFor(async () => (await api(segPath)).segments.length === 2, 'the segment deleted', 10000);

    await page.selectOption('#analysis-segment', String(trot.id));
    const want = await api(`api/recordings/${encodeURIComponent(id)}/analysis?segment=${trot.id}`);
    await waitFor(() => page.$('#regions-mean tbody tr[data-region]'), 'the region table', 10000);
    assertTable(await regionTable(page, '#regions-mean'), want.regions.mean, 'replay, trot');
    assert.equal(await page.getAttribute('#load-check', 'data-verdict'), want.load_check.verdict);
  });

  test('the trot with saddle A against the trot with saddle B, region by region', async () => {
    const { page } = world;
    await page.goto(`${world.matd.url}#/fitting/${ids.fitting}`);
    const quick = '.quick-compare a[data-label="rising_trot"]';
    await page.waitForSelector(quick);
    // Each ride's load check beside it: matd's verdict, which for matsim's rider agrees.
    for (const key of ['a', 'b']) {
      const want = (await api(`api/recordings/${encodeURIComponent(ids.rides[key])}/analysis`)).load_check;
      assert.equal(want.verdict, 'agrees', `matd's load check of ride ${key}: ${JSON.stringify(want)}`);
      await waitFor(async () => (await page.getAttribute(`.ride[data-recording="${ids.rides[key]}"] .ride-check`,
        'data-verdict')) === want.verdict, `the load check of ride ${key} shown`, 10000);
    }
    await shots(page, 'fitting');
    const trot = async (key) => (await api(`api/recordings/${encodeURIComponent(ids.rides[key])}/segments`))
      .segments.find((x) => x.label === 'rising_trot').id;
    const [sa, sb] = [await trot('a'), await trot('b')];
    // Two segments chosen by hand give the same comparison as the one tap.
    await page.click(`.ride[data-recording="${ids.rides.a}"] .segment[data-segment="${sa}"] button.pick`);
    await page.click(`.ride[data-recording="${ids.rides.b}"] .segment[data-segment="${sb}"] button.pick`);
    const want = `#/compare?a=${ids.rides.a}&b=${ids.rides.b}&a_segment=${sa}&b_segment=${sb}`;
    assert.equal(await page.getAttribute('#compare-go', 'href'), want);
    assert.equal(await page.getAttribute(quick, 'href'), want);
    await page.click(quick);
    await page.waitForSelector('#regions-compare tbody tr[data-region]');
    const cmp = await api(`api/compare?a=${ids.rides.a}&b=${ids.rides.b}&a_segment=${sa}&b_segment=${
      sb}&basis=mean`);
    assert.equal(cmp.a.segment.id, sa);
    const shown = await page.$$eval('#regions-compare tbody tr[data-region]', (trs) =>
      Object.fromEntries(trs.map((tr) => [tr.dataset.region, Object.fromEntries(
        [...tr.querySelectorAll('td[data-figure]')].map((td) => [td.dataset.figure,
          Object.fromEntries([...td.querySelectorAll('[data-side]')].map((x) => [x.dataset.side,
            x.textContent.trim()]))]))])));
    for (const [side, table] of [['a', cmp.a.regions], ['b', cmp.b.regions], ['d', cmp.regions_diff]]) {
      const one = Object.fromEntries(Object.entries(shown).map(([k, f]) => [k,
        Object.fromEntries(Object.entries(f).map(([fk, v]) => [fk, v[side]]))]));
      assertTable(one, table, `compare ${side}`);
    }
    for (const side of ['a', 'b']) {
      assert.equal(await page.getAttribute(`#load-check-${side}`, 'data-verdict'),
        cmp[side].load_check.verdict);
      const measured = await page.textContent(`#load-check-${side} [data-lc="measured"]`);
      assert.ok(Math.abs(num(measured) - cmp[side].load_check.measured_n) <= 0.05, measured);
    }
    await shots(page, 'compare');
  });

  test('the fitting report: who, what, the regions A against B; printed to PDF', async () => {
    const { page } = world;
    await page.click('#to-report');
    await page.waitForSelector('#report[data-ready="true"]');
    const head = await page.textContent('#report-fitting');
    for (const t of ['Lisa (75 kg)', 'Bella, Trakehner', 'A Dressur (12 kg)', 'B Vielseitig (11.5 kg)',
      'Franz']) {
      assert.ok(head.includes(t), `"${t}" in the report's head: ${head}`);
    }
    assert.match(await page.textContent('#report'), /saddle A Dressur \(12 kg\), Rising trot/);
    assert.equal(await page.textContent('#report .business-name'), BUSINESS);
    await shots(page, 'report');
    await page.setViewportSize({ width: 688, height: 1000 });
    await page.emulateMedia({ media: 'print' });
    const small = await page.evaluate((min) => {
      const out = [];
      const walk = document.createTreeWalker(document.getElementById('report'), NodeFilter.SHOW_TEXT);
      for (let n; (n = walk.nextNode());) {
        const e = n.parentElement;
        if (!n.textContent.trim() || !e.getClientRects().length) continue;
        const px = parseFloat(getComputedStyle(e).fontSize);
        if (px < min) out.push(`${n.textContent.trim().slice(0, 30)}: ${px} px`);
      }
      return out;
    }, MIN_PRINT_PX - 0.01);
    assert.deepEqual(small, [], 'no text under 8 pt in print');
    assert.deepEqual(await page.$$eval('#report button, #report input, #report select, #report textarea',
      (es) => es.filter((e) => e.getClientRects().length).map((e) => e.outerHTML.slice(0, 60))), [],
    'no controls in print');
    const pdf = await page.pdf({ path: shotPath('clients-report.pdf'), format: 'A4' });
    assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
    await page.emulateMedia({ media: 'screen' });
    await page.setViewportSize(SIZES.tablet);
  });

  test('deleting a recording asks first, then moves its file aside', async () => {
    const { page } = world;
    const id = ids.rides.b;
    await page.goto(`${world.matd.url}#/fitting/${ids.fitting}`);
    const ride = `.ride[data-recording="${id}"]`;
    await page.click(`${ride} .confirm > button.danger`);
    await page.click(`${ride} .confirm-no`);
    assert.equal((await fetch(new URL(`api/recordings/${id}`, world.matd.url))).status, 200);
    await page.click(`${ride} .confirm > button.danger`);
    await page.click(`${ride} .confirm-yes`);
    await page.waitForSelector(ride, { state: 'detached' });
    assert.equal((await fetch(new URL(`api/recordings/${id}`, world.matd.url))).status, 404);
    assert.ok(existsSync(path.join(world.matd.records, 'deleted', `${id}.csv`)), 'moved aside');
    assert.deepEqual(world.errors, [], 'no errors on the pages');
  });
});

// The live page's region table against matd's regions of the image drawn (the picture held).
async function liveRegions(page) {
  await page.click('#show-regions');
  const img = await holdSameImage(page, world.images);
  await waitFor(() => page.$('#live-regions tbody tr[data-region]'), 'the live region table', 10000);
  assertTable(await regionTable(page, '#live-regions'), img.regions, 'live');
  assert.equal(await page.getAttribute('canvas.overlay', 'data-regions'), String(img.regions.regions.length));
  await shots(page, 'live');
  await release(page);
}
