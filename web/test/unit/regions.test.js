import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  customLabel,
  loadCheckText,
  regionComparison,
  regionName,
  regionRows,
  segmentText,
} from '../../src/lib/regions.js';
import { compareHash, quickPairs } from '../../src/lib/picks.js';

const region = (row, col, f) => ({ row, col, first_row: row * 9, last_row: row * 9 + 8,
  first_col: col * 5, last_col: col * 5 + 4, load: 1, contact_area: 1, ...f });
const units = { load: 'N', share_pct: '%', pressure: 'kPa', area: 'cm\u00b2' };
const table = (f, u = units) => ({ grid: { rows: 1, cols: 2 }, units: u,
  area_above: { value: 20, unit: 'kPa' }, regions: [region(0, 0, f[0]), region(0, 1, f[1])] });

test('region names: the 3 x 3 bands as the rider sees them, other grids counted', () => {
  const g3 = { rows: 3, cols: 3 };
  assert.deepEqual([[0, 0], [0, 2], [1, 1], [1, 0], [2, 1]].map(([r, c]) =>
    regionName({ row: r, col: c }, g3)),
  ['front left', 'front right', 'middle', 'middle left', 'rear middle']);
  assert.equal(regionName({ row: 3, col: 1 }, { rows: 4, cols: 2 }), 'band 4 column 2');
});

test('a region table keeps matd\'s order and writes each figure with the table\'s unit', () => {
  const t = table([{ share_pct: 61.25, mean: 3.14, peak: 9.8, above_area: 12.5 },
    { share_pct: 38.75, mean: 2, peak: null, above_area: 0 }]);
  const rows = regionRows(t);
  assert.deepEqual(rows.map((r) => r.key), ['0-0', '0-1']);
  assert.deepEqual(rows[0].cells.map((c) => c.text), ['61.3 %', '3.1 kPa', '9.8 kPa', '12.5 cm\u00b2']);
  assert.equal(rows[1].cells[2].text, '\u2013'); // no number is made up
  // Without a calibration: raw pressures and whole cells.
  const raw = regionRows(table([{ share_pct: 50, mean: 812.6, peak: 1000, above_area: 3 }, {}],
    { share_pct: '%', pressure: 'raw', area: 'cells', load: 'raw' }));
  assert.deepEqual(raw[0].cells.map((c) => c.text), ['50.0 %', '813 raw', '1000 raw', '3 cells']);
});

test('A against B per region: B - A signed, shares in the diff table\'s own unit', () => {
  const a = table([{ share_pct: 60, mean: 3, peak: 9, above_area: 10 }, { share_pct: 40, mean: 2,
    peak: 5, above_area: 0 }]);
  const b = table([{ share_pct: 55, mean: 2.5, peak: 9, above_area: 4 }, { share_pct: 45,
    mean: 2.4, peak: 6, above_area: 0 }]);
  const d = table([{ share_pct: -5, mean: -0.5, peak: 0, above_area: -6 }, { share_pct: 5,
    mean: 0.4, peak: 1, above_area: 0 }], { ...units, share_pct: 'pp' });
  const rows = regionComparison(a, b, d);
  assert.deepEqual(rows[0].cells[0], { key: 'share_pct', a: '60.0 %', b: '55.0 %', d: '-5.0 pp' });
  assert.deepEqual(rows[1].cells.map((c) => c.d), ['+5.0 pp', '+0.4 kPa', '+1.0 kPa', '0.0 cm\u00b2']);
});

test('the load check names its verdict and writes its figures with units', () => {
  const t = loadCheckText({ measured_n: 851, expected_n: 853.24, deviation_pct: -0.26,
    verdict: 'agrees', rider_kg: 75, saddle_kg: 12 });
  assert.deepEqual(t, { verdict: 'agrees', word: 'agrees', measured: '851.0 N',
    expected: '853.2 N', deviation: '-0.3 %', weights: 'rider 75 kg + saddle 12 kg' });
  const none = loadCheckText({ measured_n: 851, expected_n: null, deviation_pct: null,
    verdict: 'no-weight', rider_kg: null, saddle_kg: 12 });
  assert.deepEqual([none.word, none.expected, none.deviation, none.weights],
    ['no weight entered', '\u2013', '\u2013', 'rider \u2013 + saddle 12 kg']);
  assert.equal(loadCheckText({ verdict: 'high', deviation_pct: 14 }).word, 'reads high');
});

test('custom segment labels: 1 to 40 bytes, no control characters', () => {
  for (const [text, want] of [['  jump  ', 'jump'], ['', null], ['a\u0007b', null],
    ['x'.repeat(40), 'x'.repeat(40)], ['x'.repeat(41), null], ['\u00e9'.repeat(21), null]]) {
    assert.equal(customLabel(text), want, JSON.stringify(text));
  }
  const fmt = (t) => `${t}s`;
  assert.equal(segmentText({ label: 'rising_trot', from_s: 1, to_s: 2 }, fmt),
    'Rising trot 1s \u2013 2s');
  assert.equal(segmentText({ label: 'walk', from_s: 3, to_s: null }, fmt), 'Walk from 3s');
});

test('one tap compares a gait on two saddles; open segments and one saddle twice do not', () => {
  const seg = (id, label, to = 10) => ({ id, label, from_s: 0, to_s: to });
  const rides = [
    { recording: 'r1', saddle_id: 1, segments: [seg(1, 'walk'), seg(2, 'trot')] },
    { recording: 'r2', saddle_id: 1, segments: [seg(3, 'trot')] },
    { recording: 'r3', saddle_id: 2, segments: [seg(4, 'trot'), seg(5, 'walk', null)] },
  ];
  const pairs = quickPairs(rides);
  assert.deepEqual(pairs.map((p) => [p.label, p.a.segment.id, p.b.segment.id]), [['trot', 2, 4]]);
  assert.equal(compareHash('compare', { recording: 'r1', segment: 2 }, { recording: 'r3',
    segment: null }), '#/compare?a=r1&b=r3&a_segment=2');
});
