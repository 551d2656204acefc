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
  return FIGURES.map((def) => {
    const a = figure(am, def, { units });
    const b = figure(bm, def, { units });
    const d = figure(cmp ? cmp.delta : null, def, { units, signed: true });
    return { key: def.key, label: def.label, a: a.text, b: b.text, d: d.text,
      values: [a.value, b.value, d.value] };
  });
}

// The scale of the difference map, symmetric about zero: matd's, else the round number at or
// above matd's largest difference (1 unit at least, so equal maps draw white).
export function differenceRange(cmp) {
  const d = (cmp && cmp.diff) || {};
  if (d.scale_max > 0) return d.scale_max;
  return niceCeil(Math.max(Number.isFinite(d.max_abs) ? d.max_abs : 0, 1));
}
