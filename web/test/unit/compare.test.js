import { test } from 'node:test';
import assert from 'node:assert/strict';
import { comparisonRows, differenceRange } from '../../src/lib/compare.js';

const units = { pressure: 'kPa', load: 'N', area: 'cm\u00b2' };
// matd's comparison of two mean maps, cut down to what the table reads.
const cmp = {
  unit: 'kPa', basis: 'mean', scale_max: 50,
  a: { id: 'a', metrics: { total: 400, peak: 30, mean: 8, contact_cells: 90, contact_area_cm2: 450,
    cop: { row: 12, col: 7.5 }, symmetry_pct: 5, front_pct: 20, units } },
  b: { id: 'b', metrics: { total: 380.5, peak: 26, mean: 7.5, contact_cells: 96,
    contact_area_cm2: 480, cop: null, symmetry_pct: null, front_pct: 24, units } },
  diff: { max_abs: 7.3 },
  delta: { total: -19.5, peak: -4, mean: -0.5, contact_cells: 6, contact_area_cm2: 30, cop: null,
    symmetry_pct: null, front_pct: 4 },
};

test('the comparison table shows matd\'s figures and differences with units', () => {
  const rows = Object.fromEntries(comparisonRows(cmp).map((r) => [r.key, r]));
  assert.deepEqual([rows.total.a, rows.total.b, rows.total.d], ['400.0 N', '380.5 N', '-19.5 N']);
  assert.deepEqual([rows.contact.a, rows.contact.b, rows.contact.d],
    ['450 cm\u00b2', '480 cm\u00b2', '+30 cm\u00b2']);
  assert.equal(rows.front_pct.d, '+4.0 %');
  // B without a centre of pressure: no difference is made up for it.
  assert.deepEqual([rows.cop_row.a, rows.cop_row.b, rows.cop_row.d], ['row 12.0', '\u2013', '\u2013']);
  assert.deepEqual(rows.peak.values, [30, 26, -4]);
});

test('the difference scale: matd\'s, else a round number at or above its largest difference', () => {
  for (const [maxAbs, want] of [[7.3, 10], [0, 1], [2.5, 2.5], [undefined, 1], [120, 200]]) {
    assert.equal(differenceRange({ diff: { max_abs: maxAbs } }), want, `${maxAbs}`);
  }
  assert.equal(differenceRange({ diff: { max_abs: 7.3, scale_max: 25 } }), 25, 'matd\'s own');
});
