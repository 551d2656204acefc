// The maps and the table of a comparison, shared by the Compare and the Report pages.
import { el } from './dom.js';
import { HeatmapView } from './heatmap.js';
import { DIVERGING_TABLE } from './lib/colormap.js';
import { compareRecordings } from './lib/compare.js';
import { formatFixed, formatSigned, printable } from './lib/format.js';

export function recordingLabel(r) {
  return printable(r.name || r.id);
}

export function comparisonParts(a, b, table, basis = 'mean') {
  const c = compareRecordings(a, b, basis);
  const unit = a.unit || b.unit || 'raw';
  const mk = (rec, kind, hi) => {
    const v = new HeatmapView({ title: `${kind} \u00b7 ${recordingLabel(rec)}`,
      name: `${kind.toLowerCase()}-${rec.id}` });
    v.draw(rec[kind.toLowerCase()] || [], { table, hi, unit });
    return v;
  };
  const maps = {
    peakA: mk(a, 'Peak', c.peakHi),
    peakB: mk(b, 'Peak', c.peakHi),
    meanA: mk(a, 'Mean', c.meanHi),
    meanB: mk(b, 'Mean', c.meanHi),
    diff: new HeatmapView({ title: `Difference of the ${basis} maps (B \u2212 A)`,
      name: 'difference' }),
  };
  maps.diff.draw(c.diff, { table: DIVERGING_TABLE, lo: -c.diffRange, hi: c.diffRange, unit });
  maps.diff.heat.dataset.basis = basis;

  const tbody = el('tbody');
  for (const r of c.rows) {
    tbody.append(el('tr', { 'data-row': r.key }, el('th', {}, r.label),
      el('td', { class: 'num' }, formatFixed(r.a, r.digits)),
      el('td', { class: 'num' }, formatFixed(r.b, r.digits)),
      el('td', { class: 'num' }, r.d === null ? '\u2013' : formatSigned(r.d, r.digits))));
  }
  const table_ = el('table', { class: 'list compare-table', id: 'compare-metrics' },
    el('thead', {}, el('tr', {}, el('th', {}, ''), el('th', {}, `A: ${recordingLabel(a)}`),
      el('th', {}, `B: ${recordingLabel(b)}`), el('th', {}, 'B \u2212 A'))), tbody);
  return { c, maps, table: table_ };
}
