// Computations on whole pressure maps (28 x 16 values, row r = values r*16 .. r*16+15; rows 0-13
// the front half, columns 0-7 the left half as seen from the rider).

export const ROWS = 28;
export const COLS = 16;
export const CELLS = ROWS * COLS;

// Metrics of one map, defined as the shared image library defines them for an image: a cell
// counts when its value is above threshold.
export function mapMetrics(values, threshold = 10) {
  let total = 0;
  let peak = 0;
  let contact = 0;
  let rowMoment = 0;
  let colMoment = 0;
  let left = 0;
  let right = 0;
  let front = 0;
  let rear = 0;
  for (let r = 0; r < ROWS; r++) {
    for (let c = 0; c < COLS; c++) {
      const v = values[r * COLS + c];
      if (!(v > threshold)) continue;
      total += v;
      if (v > peak) peak = v;
      contact++;
      rowMoment += v * r;
      colMoment += v * c;
      if (c < COLS / 2) left += v;
      else right += v;
      if (r < ROWS / 2) front += v;
      else rear += v;
    }
  }
  const m = { total, peak, mean: 0, contact_cells: contact, cop: null, symmetry_pct: null,
    front_pct: null, left, right, front, rear };
  if (contact > 0) {
    m.mean = total / contact;
    m.cop = { row: rowMoment / total, col: colMoment / total };
    m.symmetry_pct = ((left - right) / (0.5 * (left + right))) * 100;
    m.front_pct = (front / total) * 100;
  }
  return m;
}

// Cell by cell b - a.
export function differenceMap(a, b) {
  const n = Math.min(a.length, b.length);
  const d = new Array(n);
  for (let i = 0; i < n; i++) d[i] = b[i] - a[i];
  return d;
}

export function maxOf(values) {
  let m = 0;
  for (const v of values) if (v > m) m = v;
  return m;
}

export function maxAbs(values) {
  let m = 0;
  for (const v of values) if (Math.abs(v) > m) m = Math.abs(v);
  return m;
}

// The largest difference of two numbers or null when one is missing.
export function delta(a, b) {
  return Number.isFinite(a) && Number.isFinite(b) ? b - a : null;
}
