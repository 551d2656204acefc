// Two recordings set side by side: shared scales, the difference map and the metrics of each
// with their difference.
import { delta, differenceMap, mapMetrics, maxAbs, maxOf } from './maps.js';
import { niceCeil } from './scale.js';

// Rows of the comparison table: key, label, value of a recording's summary, digits.
export const COMPARE_ROWS = [
  ['peak', 'Peak pressure (peak map)', (s) => s.peakMap.peak, 0],
  ['total', 'Mean total load', (s) => s.meanMap.total, 0],
  ['mean', 'Mean pressure of loaded cells', (s) => s.meanMap.mean, 1],
  ['contact', 'Contact area (cells, mean map)', (s) => s.meanMap.contact_cells, 0],
  ['cop_row', 'Centre of pressure, row (0 = front)', (s) => s.meanMap.cop?.row, 2],
  ['cop_col', 'Centre of pressure, column (0 = left)', (s) => s.meanMap.cop?.col, 2],
  ['symmetry', 'Left/right symmetry (%)', (s) => s.meanMap.symmetry_pct, 1],
  ['front', 'Front share (%)', (s) => s.meanMap.front_pct, 1],
  ['duration', 'Duration (s)', (s) => s.duration, 1],
  ['images', 'Images', (s) => s.images, 0],
];

export function summarize(rec, threshold = 10) {
  return {
    peakMap: mapMetrics(rec.peak || [], threshold),
    meanMap: mapMetrics(rec.mean || [], threshold),
    duration: rec.duration_s,
    images: rec.images,
  };
}

// basis: 'mean' or 'peak' for the difference map (b - a).
export function compareRecordings(a, b, basis = 'mean') {
  const peakHi = niceCeil(Math.max(maxOf(a.peak || []), maxOf(b.peak || []), 10));
  const meanHi = niceCeil(Math.max(maxOf(a.mean || []), maxOf(b.mean || []), 10));
  const diff = differenceMap(a[basis] || [], b[basis] || []);
  const diffRange = niceCeil(Math.max(maxAbs(diff), 1));
  const sa = summarize(a);
  const sb = summarize(b);
  const rows = COMPARE_ROWS.map(([key, label, get, digits]) => {
    const va = get(sa);
    const vb = get(sb);
    return { key, label, a: va, b: vb, d: delta(va, vb), digits };
  });
  return { peakHi, meanHi, diff, diffRange, rows };
}
