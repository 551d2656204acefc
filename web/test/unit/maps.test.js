import { test } from 'node:test';
import assert from 'node:assert/strict';
import { figures, withUnit } from '../../src/lib/maps.js';

const calibrated = {
  total: 412.345, peak: 38.04, mean: 9.26, contact_cells: 98, contact_area_cm2: 490.4,
  cop: { row: 12.345, col: 7.5 }, symmetry_pct: -4.25, front_pct: 21.04,
  units: { pressure: 'kPa', load: 'N', area: 'cm\u00b2' },
};
const raw = { ...calibrated, total: 304875, peak: 3443.4, mean: 120.6, contact_area_cm2: null,
  units: { pressure: 'raw', load: 'raw', area: null } };

test('figures carry the unit of what they measure, with and without a calibration', () => {
  const text = (m) => Object.fromEntries(figures(m).map((f) => [f.key, f.text]));
  assert.deepEqual(text(calibrated), {
    total: '412.3 N', peak: '38.0 kPa', mean: '9.3 kPa', contact: '490 cm\u00b2',
    cop_row: 'row 12.3', cop_col: 'column 7.5', symmetry_pct: '-4.3 %', front_pct: '21.0 %',
  });
  // Raw counts are whole and say so; the area is a cell count.
  const r = text(raw);
  assert.equal(r.total, '304875 raw');
  assert.equal(r.peak, '3443 raw');
  assert.equal(r.contact, '98 cells');
  // An older matd sends no units: its figures are raw, never labelled kPa or N.
  const { units, ...bare } = calibrated;
  assert.equal(text(bare).total, '412 raw');
});

test('a map without load has dashes where it has no centre', () => {
  const empty = { total: 0, peak: 0, mean: 0, contact_cells: 0, contact_area_cm2: 0, cop: null,
    symmetry_pct: null, front_pct: null, units: calibrated.units };
  const f = Object.fromEntries(figures(empty).map((x) => [x.key, x]));
  assert.equal(f.contact.text, '0 cm\u00b2');
  assert.equal(f.total.text, '0.0 N');
  for (const k of ['cop_row', 'cop_col', 'symmetry_pct', 'front_pct']) {
    assert.equal(f[k].value, null);
    assert.equal(f[k].text, '\u2013');
  }
  assert.equal(figures(null)[0].text, '\u2013');
});

test('differences are signed; a zero has no sign', () => {
  for (const [v, unit, want] of [[2.25, 'N', '+2.3 N'], [-0.04, 'kPa', '0.0 kPa'],
    [-12.6, 'raw', '-13 raw'], [3, 'cells', '+3 cells'], [-0.5, 'row', 'row -0.5']]) {
    assert.equal(withUnit(v, unit, true), want, `${v} ${unit}`);
  }
  assert.equal(withUnit(-0.04, '%'), '0.0 %', 'no minus on a zero');
});
