// The words and number formats of the fitting figures matd computes: region tables, their
// differences, the load check and segment labels. Nothing here computes a figure; it names and
// formats matd's.
import { formatSigned, printable } from './format.js';

const DASH = '\u2013';
const ROW_NAMES = ['front', 'middle', 'rear'];
const COL_NAMES = ['left', 'middle', 'right'];

// A region's name: on the 3 x 3 grid "front left" ... "rear right" (the centre "middle"), on
// other grids its band and column counted from the front left.
export function regionName(region, grid) {
  const rows = (grid && grid.rows) || 0;
  const cols = (grid && grid.cols) || 0;
  const r = rows === 3 ? ROW_NAMES[region.row] : `band ${region.row + 1}`;
  const c = cols === 3 ? COL_NAMES[region.col] : `column ${region.col + 1}`;
  if (rows === 3 && cols === 3 && region.row === 1 && region.col === 1) return 'middle';
  return `${r} ${c}`;
}

// Short names for the map overlay (room for a few letters per region).
export function regionShortName(region, grid) {
  const rows = (grid && grid.rows) || 0;
  const cols = (grid && grid.cols) || 0;
  if (rows === 3 && cols === 3) return `${'FMR'[region.row]}${'LMR'[region.col]}`;
  return `${region.row + 1}.${region.col + 1}`;
}

const DIGITS = { kPa: 1, N: 1, raw: 0, '%': 1, pp: 1, 'cm\u00b2': 1, cells: 0 };

// A number with its unit; signed for differences. Raw counts and cells are whole numbers.
export function withUnit(v, unit, signed = false) {
  if (!Number.isFinite(v)) return DASH;
  const u = unit || 'raw';
  const d = DIGITS[u] ?? 1;
  const text = signed ? formatSigned(v, d) : v.toFixed(d);
  return `${text} ${u}`;
}

// The columns of a region table: the figure's key, its heading and which of the table's units
// it is measured in.
export const REGION_COLUMNS = [
  { key: 'share_pct', label: 'Load share', unit: 'share_pct' },
  { key: 'mean', label: 'Mean pressure', unit: 'pressure' },
  { key: 'peak', label: 'Peak pressure', unit: 'pressure' },
  { key: 'above_area', label: 'Area above', unit: 'area' },
];

// The unit of a column in a table: the table's own "units", a share in % unless said otherwise.
function columnUnit(table, col) {
  const u = (table && table.units) || {};
  if (col.unit === 'share_pct') return u.share_pct || '%';
  return u[col.unit] || 'raw';
}

// The rows of a region table as text: [{name, key, cells: [{key, text, value}]}], in matd's
// order. signed: a table of differences (B - A).
export function regionRows(table, signed = false) {
  if (!table || !Array.isArray(table.regions)) return [];
  return table.regions.map((r) => ({
    name: regionName(r, table.grid),
    short: regionShortName(r, table.grid),
    key: `${r.row}-${r.col}`,
    cells: REGION_COLUMNS.map((c) => ({ key: c.key, value: r[c.key],
      text: withUnit(r[c.key], columnUnit(table, c), signed) })),
  }));
}

// The heading of the area column: "Area above 20 kPa".
export function areaAboveLabel(table) {
  const a = table && table.area_above;
  if (!a || !Number.isFinite(a.value)) return 'Area above';
  return `Area above ${a.value} ${a.unit || 'raw'}`;
}

// A region table compared: per region and figure A, B and B - A, each with its unit.
export function regionComparison(a, b, diff) {
  const ra = regionRows(a);
  const rb = regionRows(b);
  const rd = regionRows(diff, true);
  return ra.map((row, i) => ({
    name: row.name,
    short: row.short,
    key: row.key,
    cells: row.cells.map((c, j) => ({ key: c.key, a: c.text,
      b: rb[i] ? rb[i].cells[j].text : DASH, d: rd[i] ? rd[i].cells[j].text : DASH })),
  }));
}

const VERDICTS = {
  agrees: 'agrees',
  low: 'reads low',
  high: 'reads high',
  'no-weight': 'no weight entered',
  uncalibrated: 'no calibration',
};

// The load check as the page writes it: {verdict, word, measured, expected, deviation, weights}.
export function loadCheckText(lc) {
  if (!lc) return null;
  const v = String(lc.verdict || '');
  const kg = (x) => (Number.isFinite(x) ? `${x} kg` : DASH);
  return {
    verdict: v,
    word: VERDICTS[v] || printable(v),
    measured: withUnit(lc.measured_n, 'N'),
    expected: withUnit(lc.expected_n, 'N'),
    deviation: Number.isFinite(lc.deviation_pct) ? `${formatSigned(lc.deviation_pct)} %` : DASH,
    weights: `rider ${kg(lc.rider_kg)} + saddle ${kg(lc.saddle_kg)}`,
  };
}

// The labels a fitter taps during a ride, in their order; any other text is a custom label.
export const GAITS = [
  ['halt', 'Halt'],
  ['walk', 'Walk'],
  ['rising_trot', 'Rising trot'],
  ['sitting_trot', 'Sitting trot'],
  ['canter', 'Canter'],
];

export function segmentLabel(label) {
  const g = GAITS.find(([k]) => k === label);
  return g ? g[1] : printable(label || '');
}

// A custom label as matd takes it (1 to 40 bytes, no control characters), or null.
export function customLabel(text) {
  const t = String(text || '').trim();
  if (!t || new TextEncoder().encode(t).length > 40) return null;
  if (/[\u0000-\u001f\u007f-\u009f]/.test(t)) return null;
  return t;
}

// "walk 0:12.0 – 0:34.5" (an open segment: "walk from 0:12.0").
export function segmentText(s, formatTime) {
  const from = formatTime(s.from_s);
  if (s.to_s === null || s.to_s === undefined) return `${segmentLabel(s.label)} from ${from}`;
  return `${segmentLabel(s.label)} ${from} \u2013 ${formatTime(s.to_s)}`;
}
