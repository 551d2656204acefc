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
  assert.ok(seqs.at(-1) >= 38);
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

test('far behind: the clock starts over at the newest image', () => {
  const p = new Pacer({ delayUs: 50000, maxLagUs: 500000 });
  p.push(img(1, 0), 0);
  assert.equal(p.take(60000).seq, 1);
  p.push(img(2, 40000), 2000000); // 2 s late
  assert.equal(p.take(2000000), null, 'held for the delay only');
  assert.equal(p.take(2050000).seq, 2);
});

test('an image twice or late (two sources racing) is dropped and the stream goes on', () => {
  // Wall-clock stamps, as matd gives them; wall time of the page on a clock of its own.
  const T = 1.7e15;
  const p = new Pacer({ delayUs: 50000 });
  p.push(img(10, T + 400000), 1000000); // from the stream
  p.push(img(11, T + 440000), 1040000);
  p.push(img(10, T + 400000), 1045000); // the same image again, from a request that came late
  p.push(img(9, T + 360000), 1046000); // an older one
  const shown = [];
  for (let k = 12; k < 40; k++) {
    p.push(img(k, T + 400000 + (k - 10) * 40000), 1000000 + (k - 10) * 40000);
    for (const [, s] of draws(p, 1000000 + (k - 11) * 40000, 1000000 + (k - 10) * 40000)) {
      shown.push(s);
    }
  }
  assert.ok(shown.length >= 25, `shown: ${shown}`);
  assert.deepEqual(shown, [...shown].sort((a, b) => a - b));
  assert.ok(!shown.includes(9));
  assert.ok(shown.at(-1) >= 37, 'keeps up with the stream');
});

test('images without a stamp are shown as they come, a little delayed', () => {
  const p = new Pacer({ delayUs: 50000 });
  p.push({ seq: 1 }, 1000000);
  assert.equal(p.take(1000000), null);
  assert.equal(p.take(1050000).seq, 1);
  p.push({ seq: 2 }, 1100000);
  assert.equal(p.take(1150000).seq, 2);
  // Stamps again (wall clock, far from the page's clock): shown, not held for ever.
  p.push(img(3, 1.7e15), 1200000);
  assert.equal(p.take(1250000).seq, 3);
  p.push(img(4, 1.7e15 + 40000), 1240000);
  assert.equal(p.take(1300000).seq, 4);
});

// A seeded stream at 25 a second over one connection: image k arrives at its stamp + 2 ms +
// jitter(k), but never before the one before it. Draws at 60 a second; returns each draw as
// [wall time, seq, arrival] and the pacer.
function ride(jitter, n = 500, opts = {}) {
  const p = new Pacer(opts);
  const at = [];
  for (let k = 0; k < n; k++) at.push(Math.max(k ? at[k - 1] : 0, k * 40000 + 2000 + jitter(k)));
  const shown = [];
  let next = 0;
  for (let now = 0; now < n * 40000 + 1000000; now += 16667) {
    for (; next < n && at[next] <= now; next++) p.push(img(next, next * 40000), at[next]);
    const i = p.take(now);
    if (i) shown.push([now, i.seq, at[i.seq]]);
  }
  return { shown, p };
}
const k40 = (k) => k * 40000;
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.floor(q * (v.length - 1))];
function lcg(seed) {
  let x = seed;
  return () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
}

test('a quiet line is drawn close behind the stamps, every image once and in order', () => {
  const r = lcg(7);
  const j = Array.from({ length: 500 }, () => Math.floor(r() * 3000));
  const { shown, p } = ride((k) => j[k]);
  const late = shown.filter(([, s]) => s >= 200).map(([now, s]) => now - k40(s));
  assert.ok(quantile(late, 0.99) <= 40000, `p99 ${quantile(late, 0.99)} us behind the stamp`);
  assert.ok(p.currentDelayUs < 20000, `delay ${p.currentDelayUs} us`);
  assert.deepEqual(shown.map(([, s]) => s), Array.from({ length: 500 }, (_, i) => i));
});

test('under jitter the delay grows to hold it: smooth, in order, nothing before it came', () => {
  // 0..120 ms of jitter: arrivals in bunches.
  const r = lcg(3);
  const j = Array.from({ length: 500 }, () => Math.floor(r() * 120000));
  const { shown, p } = ride((k) => j[k]);
  const seqs = shown.map(([, s]) => s);
  assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b), 'in order');
  for (const [now, s, at] of shown) assert.ok(now >= at, `image ${s} drawn before it came`);
  assert.ok(p.currentDelayUs >= 100000, `delay ${p.currentDelayUs} us`);
  // Once the jitter is learnt, at the mat's rhythm: every image, none two frames early.
  const settled = shown.filter(([, s]) => s >= 100);
  assert.ok(settled.length >= 395, `${settled.length} of 400 drawn`);
  for (let k = 1; k < settled.length; k++) {
    const gap = settled[k][0] - settled[k - 1][0];
    assert.ok(gap >= 16000 && gap <= 70000, `gap ${gap} us before image ${settled[k][1]}`);
  }
});

test('when the jitter stops, the delay shrinks by steps without bunching the pictures', () => {
  const r = lcg(11);
  const j = Array.from({ length: 600 }, (_, k) => (k < 200 ? Math.floor(r() * 100000) : 1000));
  const { shown, p } = ride((k) => j[k], 600, { windowSize: 50 });
  assert.ok(p.currentDelayUs < 20000, `delay ${p.currentDelayUs} us at the end`);
  const after = shown.filter(([, s]) => s >= 200);
  assert.deepEqual(after.map(([, s]) => s), Array.from({ length: 400 }, (_, i) => 200 + i));
  for (let k = 1; k < after.length; k++) {
    assert.ok(after[k][0] - after[k - 1][0] >= 16000, `image ${after[k][1]} bunched`);
  }
});

test('after a stall of the page the delay is back near the quiet one after the window', () => {
  // Images 200..229 reach the page together 1.2 s late (a busy tab), then the line is quiet: the
  // stall's late ones count as jitter for the 125 images (5 s) of the window, then no more.
  const { shown, p } = ride((k) => (k >= 200 && k < 230 ? 1200000 - (k - 200) * 40000 : 1000));
  const seqs = shown.map(([, s]) => s);
  assert.deepEqual(seqs, [...seqs].sort((a, b) => a - b), 'in order');
  assert.ok(seqs.filter((s) => s > 240).length >= 255, 'every image after the stall drawn');
  const later = shown.filter(([, s]) => s >= 400).map(([now, s]) => now - k40(s));
  assert.ok(quantile(later, 0.99) <= 40000, `p99 ${quantile(later, 0.99)} us behind the stamp`);
  assert.ok(p.currentDelayUs < 20000, `delay ${p.currentDelayUs} us`);
});
