// Colour look-up: the same index rule as the shared image library, so a value gets the colour
// padview and matd give it. Tables come from matd (/api/colormaps): 256 [r, g, b] entries each.

// Index into a 256-entry table for value v on the scale lo .. hi (clamped; 0 for NaN or an
// empty scale).
export function colormapIndex(v, lo, hi) {
  if (!(hi > lo) || !(v > lo)) return 0;
  if (v >= hi) return 255;
  return Math.floor(((v - lo) / (hi - lo)) * 255 + 0.5);
}

export function colorOf(table, v, lo, hi) {
  return table[colormapIndex(v, lo, hi)];
}

// CSS colour text of an [r, g, b] entry.
export function cssColor(rgb) {
  return `rgb(${rgb[0]}, ${rgb[1]}, ${rgb[2]})`;
}

// Checks a table received from matd: 256 entries of three integers 0..255.
export function isValidTable(t) {
  return (
    Array.isArray(t) &&
    t.length === 256 &&
    t.every(
      (e) =>
        Array.isArray(e) &&
        e.length === 3 &&
        e.every((x) => Number.isInteger(x) && x >= 0 && x <= 255),
    )
  );
}

// Diverging map for differences: blue (negative) through white (zero) to red (positive), 256
// entries, index 128 the nearest to zero. Built here because it shows signed values, which the
// shared maps do not.
const DIVERGING_STOPS = [
  [0, [33, 102, 172]],
  [0.25, [103, 169, 207]],
  [0.5, [247, 247, 247]],
  [0.75, [239, 138, 98]],
  [1, [178, 24, 43]],
];

export function makeDivergingTable() {
  const t = [];
  for (let i = 0; i < 256; i++) {
    const x = i / 255;
    let k = 0;
    while (k < DIVERGING_STOPS.length - 2 && x > DIVERGING_STOPS[k + 1][0]) k++;
    const [x0, c0] = DIVERGING_STOPS[k];
    const [x1, c1] = DIVERGING_STOPS[k + 1];
    const f = (x - x0) / (x1 - x0);
    t.push([0, 1, 2].map((j) => Math.round(c0[j] + (c1[j] - c0[j]) * f)));
  }
  return t;
}

export const DIVERGING_TABLE = makeDivergingTable();

// Colour of a signed difference d on the symmetric scale -range .. +range.
export function divergingColor(d, range) {
  return DIVERGING_TABLE[colormapIndex(d, -range, range)];
}
