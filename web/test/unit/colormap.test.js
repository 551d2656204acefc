import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  colormapIndex,
  divergingColor,
  DIVERGING_TABLE,
  isValidTable,
} from '../../src/lib/colormap.js';

test('colour index: ends, rounding and degenerate scales as the shared library has them', () => {
  const cases = [
    // v, lo, hi, index
    [0, 0, 100, 0],
    [-5, 0, 100, 0],
    [100, 0, 100, 255],
    [1e9, 0, 100, 255],
    [50, 0, 100, 128], // 127.5 rounds up
    [0.19, 0, 100, 0], // 0.48 rounds down
    [0.2, 0, 100, 1], // 0.51 rounds up
    [60, 50, 60, 255],
    [55, 50, 60, 128],
    [10, 100, 100, 0], // empty scale
    [10, 100, 50, 0], // inverted scale
    [NaN, 0, 100, 0],
  ];
  for (const [v, lo, hi, want] of cases) {
    assert.equal(colormapIndex(v, lo, hi), want, `index(${v}, ${lo}, ${hi})`);
  }
});

test('tables from the server are checked before use', () => {
  const good = Array.from({ length: 256 }, (_, i) => [i, 255 - i, 0]);
  assert.ok(isValidTable(good));
  assert.ok(!isValidTable(good.slice(1)));
  assert.ok(!isValidTable([...good.slice(1), [0, 0, 256]]));
  assert.ok(!isValidTable([...good.slice(1), [0, 0]]));
  assert.ok(!isValidTable({ length: 256 }));
});

test('diverging scale: blue below zero, near-white at zero, red above, symmetric', () => {
  const [lo, mid, hi] = [divergingColor(-10, 10), divergingColor(0, 10), divergingColor(10, 10)];
  assert.ok(lo[2] > lo[0], 'negative end is blue');
  assert.ok(hi[0] > hi[2], 'positive end is red');
  assert.ok(Math.min(...mid) > 235, `zero is near white: ${mid}`);
  // Equal magnitudes of both signs are equally far from white.
  const dist = (c) => Math.hypot(255 - c[0], 255 - c[1], 255 - c[2]);
  assert.ok(Math.abs(dist(divergingColor(-5, 10)) - dist(divergingColor(5, 10))) < 25);
  assert.equal(DIVERGING_TABLE.length, 256);
  assert.ok(isValidTable(DIVERGING_TABLE));
});
