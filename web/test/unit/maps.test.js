import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CELLS, COLS, differenceMap, mapMetrics, maxAbs } from '../../src/lib/maps.js';

function map(cells) {
  const v = new Array(CELLS).fill(0);
  for (const [r, c, x] of cells) v[r * COLS + c] = x;
  return v;
}

test('metrics of a map: threshold, centre of pressure, halves', () => {
  // Front-left 100 at (2, 3), rear-right 300 at (20, 12), a cell at the threshold that must not
  // count, and one just above it.
  const m = mapMetrics(map([[2, 3, 100], [20, 12, 300], [5, 5, 10], [27, 15, 11]]), 10);
  assert.equal(m.total, 411);
  assert.equal(m.peak, 300);
  assert.equal(m.contact_cells, 3);
  assert.equal(m.mean, 137);
  assert.equal(m.left, 100);
  assert.equal(m.right, 311);
  assert.equal(m.front, 100);
  assert.equal(m.rear, 311);
  assert.ok(Math.abs(m.cop.row - (2 * 100 + 20 * 300 + 27 * 11) / 411) < 1e-9);
  assert.ok(Math.abs(m.cop.col - (3 * 100 + 12 * 300 + 15 * 11) / 411) < 1e-9);
  assert.ok(Math.abs(m.symmetry_pct - ((100 - 311) / 205.5) * 100) < 1e-9);
  assert.ok(Math.abs(m.front_pct - (100 / 411) * 100) < 1e-9);
});

test('metrics of an unloaded map have no centre, no symmetry', () => {
  const m = mapMetrics(map([[4, 4, 9]]), 10);
  assert.deepEqual([m.total, m.contact_cells, m.cop, m.symmetry_pct, m.front_pct],
    [0, 0, null, null, null]);
});

test('difference map is after minus before, cell by cell', () => {
  const a = map([[0, 0, 50], [10, 10, 200]]);
  const b = map([[0, 0, 80], [10, 10, 120], [27, 15, 5]]);
  const d = differenceMap(a, b);
  assert.equal(d[0], 30);
  assert.equal(d[10 * COLS + 10], -80);
  assert.equal(d[27 * COLS + 15], 5);
  assert.equal(d[1], 0);
  assert.equal(maxAbs(d), 80);
});
