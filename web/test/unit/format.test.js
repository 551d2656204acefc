import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  describeSymmetry,
  formatBytes,
  formatDuration,
  formatPressure,
  formatSigned,
  noImageText,
  printable,
} from '../../src/lib/format.js';

test('numbers, times and sizes', () => {
  const cases = [
    [formatSigned(3.24), '+3.2'],
    [formatSigned(-0.04), '0.0'], // no "-0.0"
    [formatSigned(-2.5, 0), '-3'],
    [formatSigned(null), '\u2013'],
    [formatPressure(12.34, 'kPa'), '12.3 kPa'],
    [formatPressure(812.6, 'raw'), '813'],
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
