// Pressure maps (28 x 16 values, row r = values r*16 .. r*16+15; rows 0-13 the front half,
// columns 0-7 the left half as seen from the rider) and the figures matd computed for them,
// written out with their units. The page computes no figure of its own.
import { formatFixed, formatValue, metricUnits } from './format.js';

export const ROWS = 28;
export const COLS = 16;
export const CELLS = ROWS * COLS;

const DASH = '\u2013';

// The figures a metrics object gives: label and quantity (which of the units applies).
// 'pressure' and 'load' take their unit from matd; the others carry a fixed one.
export const FIGURES = [
  { key: 'total', label: 'Total load', kind: 'load' },
  { key: 'peak', label: 'Peak pressure', kind: 'pressure' },
  { key: 'mean', label: 'Mean pressure (loaded cells)', kind: 'pressure' },
  { key: 'contact', label: 'Contact area', kind: 'area' },
  { key: 'cop_row', label: 'Centre of pressure, row (0 = front)', kind: 'row' },
  { key: 'cop_col', label: 'Centre of pressure, column (0 = left)', kind: 'column' },
  { key: 'symmetry_pct', label: 'Left/right symmetry', kind: 'percent' },
  { key: 'front_pct', label: 'Front share', kind: 'percent' },
];

// The number behind a figure, or null where the map has none (no load: no centre of pressure).
export function figureValue(m, key) {
  if (!m) return null;
  let v;
  if (key === 'contact') v = m.contact_area_cm2 ?? m.contact_cells;
  else if (key === 'cop_row') v = m.cop ? m.cop.row : m.cop_row;
  else if (key === 'cop_col') v = m.cop ? m.cop.col : m.cop_col;
  else v = m[key];
  return Number.isFinite(v) ? v : null;
}

// The unit written after a figure of this kind.
export function figureUnit(kind, units) {
  switch (kind) {
    case 'load':
      return units.load;
    case 'pressure':
      return units.pressure;
    case 'area':
      return units.area || 'cells';
    case 'percent':
      return '%';
    default:
      return kind; // 'row', 'column': a position on the mat's grid
  }
}

// A value with its unit: "412.3 N", "38.0 kPa", "12 raw", "98 cells", "12.5 %", "row 12.3";
// signed for differences ("+2.3 N"). A value that rounds to zero has no sign.
export function withUnit(v, unit, signed = false) {
  if (!Number.isFinite(v)) return DASH;
  let text;
  if (unit === 'row' || unit === 'column') text = `${unit} ${formatFixed(Math.abs(v))}`;
  else if (unit === 'cells') text = `${Math.round(Math.abs(v))} cells`;
  else text = formatValue(Math.abs(v), unit);
  const zero = Number.parseFloat(text.replace(/^(row|column) /, '')) === 0;
  const sign = zero || (v > 0 && !signed) ? '' : v > 0 ? '+' : '-';
  return unit === 'row' || unit === 'column' ? text.replace(' ', ` ${sign}`) : `${sign}${text}`;
}

// A figure of a metrics object written out: {key, label, value, text}.
// units: metricUnits of the figures compared (a difference carries none of its own).
export function figure(m, def, { signed = false, units = metricUnits(m) } = {}) {
  const value = figureValue(m, def.key);
  return { key: def.key, label: def.label, value,
    text: withUnit(value, figureUnit(def.kind, units), signed) };
}

// The figures of one image or map, in FIGURES' order; unit: the values' unit ("kPa", "raw").
export function figures(m, unit) {
  const units = metricUnits(m, unit);
  return FIGURES.map((def) => figure(m, def, { units }));
}

// "row 12.3, column 7.5", or a dash without a centre (no load).
export function copText(m) {
  return m && m.cop ? `row ${formatFixed(m.cop.row)}, column ${formatFixed(m.cop.col)}` : DASH;
}
