// The maps and the table of a comparison, shared by the Compare and the Report pages. Every
// figure is matd's (GET /api/compare); the page draws and writes them out.
import { api, colormaps } from './api.js';
import { el } from './dom.js';
import { HeatmapView } from './heatmap.js';
import { DIVERGING_TABLE } from './lib/colormap.js';
import { comparisonRows, differenceRange } from './lib/compare.js';
import { formatDuration, printable } from './lib/format.js';
import { segmentText } from './lib/regions.js';
import { loadCheckBox, regionCompareTable } from './regions.js';
import { prefs } from './prefs.js';
import { recordingPath } from './recordings.js';

export function recordingLabel(r) {
  return printable(r.name || r.id);
}

// The two recordings, matd's comparisons of their mean and of their peak maps, and the colour
// map. basis: which maps the difference is of ('mean' or 'peak'). opts: a_segment, b_segment
// (the segments compared, else the whole rides) and area_above (the threshold of the area
// figure), passed on to matd as they are.
export async function loadComparison(a, b, basis, opts = {}) {
  const more = Object.entries(opts).filter(([, v]) => v !== null && v !== undefined && v !== '')
    .map(([k, v]) => `&${k}=${encodeURIComponent(v)}`).join('');
  const q = (kind) => `compare?a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}&basis=${kind}${
    more}`;
  const [ra, rb, mean, peak, tables] = await Promise.all([api(recordingPath(a)),
    api(recordingPath(b)), api(q('mean')), api(q('peak')), colormaps()]);
  const table = tables[prefs.colormap] || Object.values(tables)[0];
  return { ra, rb, cmp: { mean, peak }, basis: basis === 'peak' ? 'peak' : 'mean', table, opts };
}

const KIND = { peak: 'Peak', mean: 'Mean' };

export function comparisonParts({ ra, rb, cmp, basis, table }) {
  const unit = cmp[basis].unit || 'raw';
  const mk = (kind, side, rec) => {
    const c = cmp[kind];
    const one = c[side.toLowerCase()];
    const v = new HeatmapView({ title: `${KIND[kind]} \u00b7 ${side}: ${recordingLabel(rec)}`,
      name: `${kind}-${rec.id}`, regions: !!one.regions });
    v.setRegions(one.regions);
    v.draw(one.map || [], { table, hi: c.scale_max, unit: c.unit || unit });
    return v;
  };
  const maps = {
    peakA: mk('peak', 'A', ra),
    peakB: mk('peak', 'B', rb),
    meanA: mk('mean', 'A', ra),
    meanB: mk('mean', 'B', rb),
    diff: new HeatmapView({ title: `Difference of the ${basis} maps (B \u2212 A)`,
      name: 'difference' }),
  };
  const range = differenceRange(cmp[basis]);
  maps.diff.draw(cmp[basis].diff ? cmp[basis].diff.map : [],
    { table: DIVERGING_TABLE, lo: -range, hi: range, unit });
  maps.diff.heat.dataset.basis = basis;

  // The highest pressure of each ride comes from the peak maps; the rest from the basis maps.
  const rows = comparisonRows(cmp[basis]);
  if (basis === 'mean') {
    const top = comparisonRows(cmp.peak).find((r) => r.key === 'peak');
    rows.unshift({ ...top, key: 'peak_max', label: 'Highest pressure (peak maps)' });
  }
  const tbody = el('tbody');
  for (const r of rows) {
    tbody.append(el('tr', { 'data-row': r.key }, el('th', {}, r.label),
      el('td', { class: 'num' }, r.a), el('td', { class: 'num' }, r.b),
      el('td', { class: 'num' }, r.d)));
  }
  const metrics = el('table', { class: 'list compare-table', id: 'compare-metrics' },
    el('caption', {}, `Figures of the ${basis} maps`),
    el('thead', {}, el('tr', {}, el('th', {}, ''), el('th', {}, `A: ${recordingLabel(ra)}`),
      el('th', {}, `B: ${recordingLabel(rb)}`), el('th', {}, 'B \u2212 A'))), tbody);
  return { maps, table: metrics };
}

// What was compared of each ride: a segment ("Rising trot 0:06.0 – 0:12.0") or the whole ride.
export function segmentOf(side) {
  return side && side.segment ? segmentText(side.segment, formatDuration) : 'whole ride';
}

// The regions of A and B and their difference, with each side's load check; null when matd's
// comparison has no regions.
export function regionParts({ cmp, basis }, { id = 'regions-compare' } = {}) {
  const c = cmp[basis];
  if (!c || !c.a || !c.a.regions || !c.b || !c.b.regions) return null;
  return {
    table: regionCompareTable(c.a.regions, c.b.regions, c.regions_diff, { id,
      caption: `Regions of the ${basis} maps: A, B and B \u2212 A` }),
    checkA: loadCheckBox(c.a.load_check, { id: 'load-check-a', title: 'Load check A' }),
    checkB: loadCheckBox(c.b.load_check, { id: 'load-check-b', title: 'Load check B' }),
  };
}
