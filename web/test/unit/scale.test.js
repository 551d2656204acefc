import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AutoScale, niceCeil, niceTicks } from '../../src/lib/scale.js';

test('round upper ends', () => {
  const cases = [
    [1, 1], [1.01, 2], [2, 2], [2.1, 2.5], [3, 5], [7, 10], [10, 10], [11, 20],
    [240, 250], [251, 500], [0.3, 0.5], [0, 1], [-4, 1], [Infinity, 1],
  ];
  for (const [x, want] of cases) assert.equal(niceCeil(x), want, `niceCeil(${x})`);
});

test('ticks are round, ascending and within the scale', () => {
  assert.deepEqual(niceTicks(0, 1000, 5), [0, 200, 400, 600, 800, 1000]);
  assert.deepEqual(niceTicks(0, 250, 5), [0, 50, 100, 150, 200, 250]);
  assert.deepEqual(niceTicks(-20, 20, 4), [-20, -10, 0, 10, 20]);
  assert.deepEqual(niceTicks(5, 5), [5]);
});

test('automatic scale: no change from image to image under a noisy steady load', () => {
  const s = new AutoScale();
  const his = [];
  for (let i = 0; i < 200; i++) his.push(s.update(800 + ((i * 37) % 120) - 60));
  const settled = his.slice(20);
  assert.equal(new Set(settled).size, 1, `scale moved: ${[...new Set(settled)]}`);
  assert.ok(settled[0] >= 860 && settled[0] <= 2000, `upper end ${settled[0]}`);
});

test('automatic scale: follows a higher load soon, a lighter one slowly, in round steps', () => {
  const s = new AutoScale();
  for (let i = 0; i < 50; i++) s.update(400);
  const before = s.hi;
  let k = 0;
  while (s.update(3000) < 3000 && k < 50) k++;
  assert.ok(k < 15, `took ${k} images to cover a peak of 3000`);
  for (let i = 0; i < 5; i++) s.update(300);
  assert.ok(s.hi >= 3000, 'a few light images do not pull the scale down');
  for (let i = 0; i < 300; i++) s.update(300);
  assert.ok(s.hi < 3000 && s.hi >= 330, `settles back near the light load: ${s.hi}`);
  for (const v of [before, s.hi]) assert.equal(v, niceCeil(v), `${v} is round`);
});

test('automatic scale: an empty mat keeps a usable scale', () => {
  const s = new AutoScale({ floor: 10 });
  assert.equal(s.update(0), 10);
  assert.equal(s.update(NaN), 10);
});
