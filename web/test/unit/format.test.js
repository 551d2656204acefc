import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  describeState,
  describeSymmetry,
  describeTare,
  formatBytes,
  formatDuration,
  formatClock,
  formatContact,
  formatSigned,
  formatValue,
  formatWhen,
  metricUnits,
  noImageText,
  printable,
  splitLineEnds,
} from '../../src/lib/format.js';

test('numbers, times and sizes', () => {
  const cases = [
    [formatSigned(3.24), '+3.2'],
    [formatSigned(-0.04), '0.0'], // no "-0.0"
    [formatSigned(-2.5, 0), '-3'],
    [formatSigned(null), '\u2013'],
    [formatValue(12.34, 'kPa'), '12.3 kPa'],
    [formatValue(939.64, 'N'), '939.6 N'],
    [formatValue(245.4, 'cm\u00b2'), '245 cm\u00b2'],
    [formatValue(812.6, 'raw'), '813 raw'],
    [formatValue(812.6, undefined), '813 raw'],
    [formatValue(NaN, 'kPa'), '\u2013'],
    [formatClock(0), '0:00'],
    [formatClock(59.99), '0:59'], // a running clock does not round up
    [formatClock(125), '2:05'],
    [formatClock(3725), '1:02:05'],
    [formatClock(-3), '0:00'],
    [formatDuration(0), '0:00.0'],
    [formatDuration(61.26), '1:01.3'],
    [formatDuration(59.96), '1:00.0'], // carries into the minute
    [formatDuration(3725.5), '1:02:05.5'],
    [formatDuration(-1), '\u2013'],
    [formatBytes(512), '512 B'],
    [formatBytes(1536), '1.5 KiB'],
    [formatBytes(5 * 1024 * 1024), '5.0 MiB'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('symmetry names the heavier side', () => {
  assert.equal(describeSymmetry(12.04), '+12.0 % (left heavier)');
  assert.equal(describeSymmetry(-3), '-3.0 % (right heavier)');
  assert.equal(describeSymmetry(0.01), '0.0 % (balanced)');
  assert.equal(describeSymmetry(null), '\u2013');
});

test('the no-image text, whole seconds', () => {
  assert.equal(noImageText(12.7), 'no images for 12 s \u2014 unplugged or wrong speed?');
});

test('control characters from a mat never reach the page as such', () => {
  assert.equal(printable('ok\x1b[2J\x07\x9b end\t'), 'ok\ufffd[2J\ufffd\ufffd end\t');
});

test('units: matd\'s own when sent, else implied by the mat\'s unit; load is a force', () => {
  const sent = { units: { pressure: 'kPa', load: 'N', area: 'cm\u00b2' } };
  assert.deepEqual(metricUnits(sent, 'raw'), { pressure: 'kPa', load: 'N', area: 'cm\u00b2' });
  assert.deepEqual(metricUnits({ units: { pressure: 'raw', load: 'raw', area: null } }, 'kPa'),
    { pressure: 'raw', load: 'raw', area: null });
  assert.deepEqual(metricUnits({ contact_area_cm2: 12 }, 'kPa'),
    { pressure: 'kPa', load: 'N', area: 'cm\u00b2' });
  assert.deepEqual(metricUnits({ contact_area_cm2: null }, 'raw'),
    { pressure: 'raw', load: 'raw', area: null });
  assert.deepEqual(metricUnits(null, 'kPa'), { pressure: 'kPa', load: 'N', area: null });

  const kpa = metricUnits(sent);
  assert.equal(formatContact({ contact_cells: 49, contact_area_cm2: 245.2 }, kpa),
    '245 cm\u00b2 (49 cells)');
  assert.equal(formatContact({ contact_cells: 49, contact_area_cm2: null }, metricUnits(null)),
    '49 cells');
});

test('when a tare was taken: the time today, the date on other days', () => {
  const now = new Date(2026, 11, 19, 15, 0, 0);
  assert.equal(formatWhen(new Date(2026, 11, 19, 9, 5, 7).toISOString(), now), '09:05:07');
  assert.equal(formatWhen(new Date(2026, 11, 18, 23, 59, 1).toISOString(), now),
    '2026-12-18 23:59:01');
  assert.equal(formatWhen(null, now), '\u2013');
  assert.equal(formatWhen('not a time', now), '\u2013');
});

test('console lines are cut at CR, LF and CR LF, as bytes or as matd writes them', () => {
  const cases = [
    ['OK\r', ['OK']],
    ['OK\\x0d', ['OK']],
    ['a\\x0d\\x0ab\\x0Dc', ['a', 'b', 'c']],
    ['one\r\ntwo\nthree', ['one', 'two', 'three']],
    ['a\r\rb', ['a', '', 'b']],
    ['\\x1b stays', ['\\x1b stays']],
    ['', ['']],
  ];
  for (const [text, want] of cases) assert.deepEqual(splitLineEnds(text), want, JSON.stringify(text));
});

test('a mat\'s state names matd\'s reason once; the tare says when it was taken', () => {
  assert.equal(describeState({ state: 'gone', reason: 'unplugged' }), 'gone (unplugged)');
  assert.equal(describeState({ state: 'gone', reason: 'gone' }), 'gone');
  assert.equal(describeState({ state: 'streaming', reason: null }), 'streaming');
  assert.equal(describeState({ state: 'failed', reason: 'exit 1\x1b[2J' }),
    'failed (exit 1\ufffd[2J)');

  const now = new Date(2026, 11, 19, 15, 0, 0);
  const taken = new Date(2026, 11, 19, 14, 2, 11).toISOString();
  const cases = [
    [{ tare: { state: 'on', frames: 25, taken } }, 'on', 'on since 14:02:11 (25 images)'],
    [{ tare: { state: 'on', frames: 25 } }, 'on', 'on (25 images)'], // older matd: no time
    [{ tare: { state: 'collecting', frames: 25, taken: null } }, 'collecting',
      'collecting (25 images) \u2026'],
    [{ calibrated: true, tare: { state: 'off', frames: 0, taken: null } }, 'never',
      'never tared \u2014 tare the unloaded mat'],
    [{ calibrated: false, tare: { state: 'off', frames: 0, taken: null } }, 'off', 'off'],
    [{}, 'off', 'off'],
  ];
  for (const [m, state, text] of cases) assert.deepEqual(describeTare(m, now), { state, text });
});
