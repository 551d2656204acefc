// Two recordings side by side, as matd's comparison gives them (GET /api/compare): the figures
// of A's and B's maps and matd's differences B - A, each with its unit.
import { niceCeil } from './scale.js';
import { metricUnits } from './format.js';
import { FIGURES, figure } from './maps.js';

// Rows of the comparison table: {key, label, a, b, d} with a, b and d written out.
export function comparisonRows(cmp) {
  const am = cmp && cmp.a ? cmp.a.metrics : null;
  const bm = cmp && cmp.b ? cmp.b.metrics : null;
  const units = metricUnits(am || bm, cmp && cmp.unit);
  return FIGURES.map((spec) => {
    const a = figure(am, spec, { units });
    const b = figure(bm, spec, { units });
    const d = figure(cmp ? cmp.delta : null, spec, { units, signed: true });
    return { key: spec.key, label: spec.label, a: a.text, b: b.text, d: d.text,
      values: [a.value, b.value, d.value] };
  });
}

// The scale of the difference map: symmetric about zero, its end the round number at or above
// matd's largest difference (1 unit at least, so equal maps draw white).
export function differenceRange(cmp) {
  const m = cmp && cmp.diff ? cmp.diff.max_abs : 0;
  return niceCeil(Math.max(Number.isFinite(m) ? m : 0, 1));
}
