// Pressure maps (28 x 16 values, row r = values r*16 .. r*16+15; rows 0-13 the front half,
// columns 0-7 the left half as seen from the rider) and the figures matd computed for them,
// written out with their units. The page computes no figure of its own.
import { formatFixed, formatSigned } from './format.js';

export const ROWS = 28;
export const COLS = 16;
export const CELLS = ROWS * COLS;

const DASH = '\u2013';

// The units of a metrics object; without matd's "units" the figures are raw counts.
export function unitsOf(m) {
  const u = (m && m.units) || {};
  return { pressure: u.pressure || 'raw', load: u.load || 'raw', area: u.area || null };
}

// The figures a metrics object gives: label, quantity (which of the units applies), digits.
// 'pressure' and 'load' take their unit from matd; the others carry a fixed one.
export const FIGURES = [
  { key: 'total', label: 'Total load', kind: 'load', digits: 1 },
  { key: 'peak', label: 'Peak pressure', kind: 'pressure', digits: 1 },
  { key: 'mean', label: 'Mean pressure (loaded cells)', kind: 'pressure', digits: 1 },
  { key: 'contact', label: 'Contact area', kind: 'area', digits: 0 },
  { key: 'cop_row', label: 'Centre of pressure, row (0 = front)', kind: 'row', digits: 1 },
  { key: 'cop_col', label: 'Centre of pressure, column (0 = left)', kind: 'column', digits: 1 },
  { key: 'symmetry_pct', label: 'Left/right symmetry', kind: 'percent', digits: 1 },
  { key: 'front_pct', label: 'Front share', kind: 'percent', digits: 1 },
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

// A value with its unit: "412.3 N", "38.0 kPa", "12 raw", "98 cells", "12.5 %", "row 12.3".
// Raw counts and cells are whole numbers.
export function withUnit(v, unit, digits = 1, signed = false) {
  if (!Number.isFinite(v)) return DASH;
  const d = unit === 'raw' || unit === 'cells' ? 0 : digits;
  // formatSigned writes a value that rounds to zero without a sign: no "-0.0".
  const n = signed || Number(v.toFixed(d)) === 0 ? formatSigned(v, d) : formatFixed(v, d);
  if (unit === 'row' || unit === 'column') return `${unit} ${n}`;
  return unit ? `${n} ${unit}` : n;
}

// A figure of a metrics object written out: {key, label, value, text}.
export function figure(m, spec, { signed = false, units = unitsOf(m) } = {}) {
  const value = figureValue(m, spec.key);
  const unit = figureUnit(spec.kind, units);
  return { key: spec.key, label: spec.label, value,
    text: withUnit(value, unit, spec.digits, signed) };
}

// The figures of one image or map, in FIGURES' order.
export function figures(m) {
  const units = unitsOf(m);
  return FIGURES.map((spec) => figure(m, spec, { units }));
}

// "row 12.3, column 7.5", or a dash without a centre (no load).
export function copText(m) {
  return m && m.cop ? `row ${formatFixed(m.cop.row)}, column ${formatFixed(m.cop.col)}` : DASH;
}
