import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Player } from '../../src/lib/player.js';
import { Trail } from '../../src/lib/trail.js';

// Ten images at 25 per second, then a gap of one second, then two more.
const TIMES = [...Array.from({ length: 10 }, (_, i) => i * 40000), 1360000, 1400000];

test('replay follows the images own times at the chosen speed and stops at the end', () => {
  const p = new Player(TIMES);
  p.play();
  assert.equal(p.advance(39), 0);
  assert.equal(p.advance(1), 1);
  assert.equal(p.advance(200), 6);
  p.speed = 2;
  assert.equal(p.advance(60), 9); // 120 ms of recording: 6 -> 9
  assert.equal(p.advance(400), 9, 'waits through the gap');
  assert.equal(p.advance(110), 10);
  assert.equal(p.advance(1000), 11);
  assert.equal(p.playing, false, 'stops at the last image');
  p.play();
  assert.equal(p.index, 0, 'play at the end starts over');
});

test('step and seek stay inside the recording and pause it', () => {
  const p = new Player(TIMES);
  p.play();
  assert.equal(p.step(-1), 0);
  assert.equal(p.playing, false);
  assert.equal(p.step(3), 3);
  assert.equal(p.seek(99), 11);
  assert.equal(p.seek(-4), 0);
  assert.equal(new Player([]).seek(5), 0);
});

test('the centre of pressure trail is bounded and broken where an image had no load', () => {
  const t = new Trail(4);
  for (const p of [{ row: 1, col: 1 }, { row: 2, col: 2 }, null, { row: 3, col: 3 },
    { row: 4, col: 4 }, { row: 5, col: 5 }]) t.push(p);
  assert.equal(t.points.length, 4);
  assert.deepEqual(t.segments(), [[{ row: 3, col: 3 }, { row: 4, col: 4 }, { row: 5, col: 5 }]]);
});
