import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Pacer } from '../../src/lib/pacer.js';

const img = (seq, t) => ({ seq, time_us: t });

// Runs the pacer at 60 draws a second over [from, to) us; returns [wall time, seq] of each draw.
function draws(p, from, to) {
  const out = [];
  for (let now = from; now < to; now += 16667) {
    const i = p.take(now);
    if (i) out.push([now, i.seq]);
  }
  return out;
}

test('a burst of images is shown at the spacing of their stamps, not at once', () => {
  const p = new Pacer({ delayUs: 50000 });
  // Five images 40 ms apart at the mat, all handed over at the same moment.
  for (let k = 0; k < 5; k++) p.push(img(k, 1000000 + k * 40000), 5000000);
  const d = draws(p, 5000000, 5400000);
  assert.deepEqual(d.map(([, s]) => s), [0, 1, 2, 3, 4]);
  for (let k = 1; k < d.length; k++) {
    const gap = d[k][0] - d[k - 1][0];
    assert.ok(gap >= 16000 && gap <= 70000, `gap ${gap} us between image ${k - 1} and ${k}`);
  }
  assert.ok(d[0][0] >= 5050000, 'the play-out delay holds the first one back');
});

test('images stamped in pairs (a buffered reader) are spread out again', () => {
  const p = new Pacer({ delayUs: 50000 });
  const shown = [];
  // Every 80 ms two images arrive with the same stamp.
  for (let k = 0; k < 40; k++) {
    const t = Math.floor(k / 2) * 80000;
    p.push(img(k, t), 3000000 + t);
    if (k % 2) for (const d of draws(p, 3000000 + t, 3000000 + t + 80000)) shown.push(d);
  }
  const late = shown.slice(10); // once the mean spacing is learnt
  for (let k = 1; k < late.length; k++) {
    const gap = late[k][0] - late[k - 1][0];
    assert.ok(gap >= 16000, `images ${late[k - 1][1]} and ${late[k][1]} shown ${gap} us apart`);
  }
  // None lost once the spacing is learnt (the very first pair, stamped alike, may merge).
  const seqs = late.map(([, s]) => s);
  assert.deepEqual(seqs, Array.from({ length: seqs.length }, (_, i) => seqs[0] + i));
  assert.equal(seqs.at(-1), 38);
});

test('steady arrivals are each shown once, in order', () => {
  const p = new Pacer({ delayUs: 50000 });
  const shown = [];
  for (let k = 0; k < 50; k++) {
    p.push(img(k, k * 40000), 7000000 + k * 40000 + (k % 3) * 9000); // with jitter
    for (const [, s] of draws(p, 7000000 + k * 40000, 7000000 + (k + 1) * 40000)) shown.push(s);
  }
  assert.deepEqual(shown, Array.from({ length: shown.length }, (_, i) => i));
  assert.ok(shown.length >= 48);
});

test('far behind, or a stamp going backwards: the clock starts over at the newest image', () => {
  const p = new Pacer({ delayUs: 50000, maxLagUs: 500000 });
  p.push(img(1, 0), 0);
  assert.equal(p.take(60000).seq, 1);
  p.push(img(2, 40000), 2000000); // 2 s late
  assert.equal(p.take(2000000), null, 'held for the delay only');
  assert.equal(p.take(2050000).seq, 2);
  p.push(img(3, 10), 2100000); // a restarted stamp
  assert.equal(p.take(2150000).seq, 3, 'shown after the delay, not held for ages');
  p.push({ seq: 4 }, 2200000); // no stamp
  assert.equal(p.take(2250000).seq, 4);
});
