import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareRecordings } from '../../src/lib/compare.js';
import { CELLS, COLS } from '../../src/lib/maps.js';

function rec(cells, extra = {}) {
  const peak = new Array(CELLS).fill(0);
  const mean = new Array(CELLS).fill(0);
  for (const [r, c, p, m] of cells) {
    peak[r * COLS + c] = p;
    mean[r * COLS + c] = m;
  }
  return { peak, mean, duration_s: 10, images: 250, ...extra };
}

test('both recordings share one scale per map kind; the difference scale is symmetric', () => {
  const a = rec([[3, 2, 900, 400], [20, 12, 300, 100]]);
  const b = rec([[3, 2, 1300, 250], [20, 12, 200, 180]], { duration_s: 12.5 });
  const c = compareRecordings(a, b, 'mean');
  assert.equal(c.peakHi, 2000); // covers 1300, the higher of both peaks
  assert.equal(c.meanHi, 500);
  assert.equal(c.diff[3 * COLS + 2], -150);
  assert.equal(c.diff[20 * COLS + 12], 80);
  assert.equal(c.diffRange, 200);
  const byKey = Object.fromEntries(c.rows.map((r) => [r.key, r]));
  assert.deepEqual([byKey.peak.a, byKey.peak.b, byKey.peak.d], [900, 1300, 400]);
  assert.deepEqual([byKey.total.a, byKey.total.b, byKey.total.d], [500, 430, -70]);
  assert.equal(byKey.duration.d, 2.5);
  // Centre of pressure row of the mean map: a = (3*400 + 20*100)/500, b = (3*250 + 20*180)/430.
  assert.ok(Math.abs(byKey.cop_row.d - ((3 * 250 + 20 * 180) / 430 - 6.4)) < 1e-9);
  assert.equal(compareRecordings(a, b, 'peak').diff[3 * COLS + 2], 400);
});

test('an empty recording compares without a centre of pressure', () => {
  const c = compareRecordings(rec([]), rec([[1, 1, 50, 40]]));
  const cop = c.rows.find((r) => r.key === 'cop_row');
  assert.equal(cop.a, undefined);
  assert.equal(cop.d, null);
  assert.equal(c.diffRange, 50);
});
