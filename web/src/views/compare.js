// Compare: two recordings side by side on the same scales, their difference and their metrics.
import '../after.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { comparisonParts, loadComparison, recordingLabel, regionParts,
  segmentOf } from '../comparison.js';
import { formatDate, formatDuration } from '../lib/format.js';
import { segmentText } from '../lib/regions.js';
import { areaAboveInput, storedAreaAbove } from '../segments.js';
import { segmentsOf } from './fitting.js';

// A segment chooser for one side: the whole ride or one of its closed segments.
function segmentSelect(id, label) {
  const sel = el('select', { id, 'aria-label': label });
  let loadedFor = null;
  return {
    sel,
    async load(recording, wanted) {
      if (loadedFor === recording) return;
      loadedFor = recording;
      const list = recording ? await segmentsOf(recording) : [];
      sel.replaceChildren(el('option', { value: '' }, 'whole ride'),
        ...list.filter((s) => s.to_s !== null).map((s) => el('option', { value: String(s.id) },
          segmentText(s, formatDuration))));
      sel.value = [...sel.options].some((o) => o.value === wanted) ? wanted : '';
    },
  };
}

export function mountCompare(root, { query }) {
  const selA = el('select', { id: 'compare-a', 'aria-label': 'recording A (before)' });
  const selB = el('select', { id: 'compare-b', 'aria-label': 'recording B (after)' });
  const basis = el('select', { id: 'compare-basis', 'aria-label': 'difference of' },
    el('option', { value: 'mean' }, 'mean maps'), el('option', { value: 'peak' }, 'peak maps'));
  basis.value = query.get('basis') === 'peak' ? 'peak' : 'mean';
  const report = el('a', { class: 'button', id: 'to-report' }, 'Report');
  const segA = segmentSelect('compare-a-segment', 'segment of A');
  const segB = segmentSelect('compare-b-segment', 'segment of B');
  let threshold = null;
  const area = el('span');
  // matd compares only recordings in the same unit; its answer says why not.
  const message = el('p', { class: 'error', role: 'alert' });
  const out = el('div', { class: 'comparison' });
  clear(root).append(el('section', { class: 'panel' }, el('h2', {}, 'Compare two recordings'),
    el('div', { class: 'pickers' }, el('label', {}, 'A (before) ', selA),
      el('label', {}, 'Segment ', segA.sel), el('label', {}, 'B (after) ', selB),
      el('label', {}, 'Segment ', segB.sel), el('label', {}, 'Difference of ', basis), area,
      report),
    message), out);

  let seq = 0;
  async function update() {
    const a = selA.value;
    const b = selB.value;
    await Promise.all([segA.load(a, query.get('a_segment')), segB.load(b, query.get('b_segment'))]);
    const opts = { a_segment: segA.sel.value, b_segment: segB.sel.value,
      area_above: threshold };
    const params = new URLSearchParams({ a, b, basis: basis.value });
    for (const [k, v] of Object.entries(opts)) if (v) params.set(k, v);
    const q = params.toString();
    history.replaceState(null, '', `#/compare?${q}`);
    report.href = `#/report?${q}`;
    clear(out);
    if (!a || !b) {
      out.append(el('p', { class: 'hint' }, 'Choose two recordings.'));
      return;
    }
    const mine = ++seq;
    try {
      const data = await loadComparison(a, b, basis.value, opts);
      if (mine !== seq) return;
      message.textContent = '';
      const { maps, table: metrics } = comparisonParts(data);
      const unit = data.cmp[basis.value].unit || 'raw';
      const c = data.cmp[basis.value];
      if (threshold === null) {
        // matd's own threshold unless the fitter set one for this unit before.
        const stored = storedAreaAbove(unit);
        threshold = stored || '';
        const own = c.a && c.a.regions && c.a.regions.area_above;
        area.replaceChildren(areaAboveInput(unit, (v) => {
          threshold = v;
          update();
        }, 'area-above', stored || (own && own.value)));
        if (stored) return update();
      }
      const regions = regionParts(data);
      out.append(
        el('p', { class: 'compared', id: 'compared' }, `A: ${recordingLabel(data.ra)}, ${
          segmentOf(c.a)} · B: ${recordingLabel(data.rb)}, ${segmentOf(c.b)}`),
        regions ? el('section', { class: 'panel regions-panel' }, el('h2', {}, 'Regions'),
          el('div', { class: 'scroll' }, regions.table),
          el('div', { class: 'pair checks' }, regions.checkA, regions.checkB)) : null,
        el('section', { class: 'panel' }, el('h2', {}, 'Peak maps (one scale)'),
          el('div', { class: 'pair' }, maps.peakA.root, maps.peakB.root)),
        el('section', { class: 'panel' }, el('h2', {}, 'Mean maps (one scale)'),
          el('div', { class: 'pair' }, maps.meanA.root, maps.meanB.root)),
        el('section', { class: 'panel' }, el('h2', {}, 'Difference'), maps.diff.root),
        el('section', { class: 'panel' }, el('h2', {}, 'Figures'),
          el('div', { class: 'scroll' }, metrics)));
    } catch (e) {
      if (mine === seq) message.textContent = `Cannot compare: ${e.message}`;
    }
  }

  api('recordings').then(({ recordings }) => {
    const done = (recordings || []).filter((r) => !r.active);
    for (const sel of [selA, selB]) {
      sel.append(el('option', { value: '' }, '\u2014'));
      for (const r of done) {
        sel.append(el('option', { value: r.id }, `${recordingLabel(r)} (${formatDate(r.start)})`));
      }
    }
    selA.value = query.get('a') || '';
    selB.value = query.get('b') || '';
    for (const s of [selA, selB, basis, segA.sel, segB.sel]) s.addEventListener('change', update);
    update();
  }).catch((e) => {
    message.textContent = e.message;
  });
  return () => {
    seq++;
  };
}
