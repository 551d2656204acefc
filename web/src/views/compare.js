// Compare: two recordings side by side on the same scales, their difference and their metrics.
import '../after.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { comparisonParts, loadComparison, recordingLabel } from '../comparison.js';
import { formatDate } from '../lib/format.js';

export function mountCompare(root, { query }) {
  const selA = el('select', { id: 'compare-a', 'aria-label': 'recording A (before)' });
  const selB = el('select', { id: 'compare-b', 'aria-label': 'recording B (after)' });
  const basis = el('select', { id: 'compare-basis', 'aria-label': 'difference of' },
    el('option', { value: 'mean' }, 'mean maps'), el('option', { value: 'peak' }, 'peak maps'));
  basis.value = query.get('basis') === 'peak' ? 'peak' : 'mean';
  const report = el('a', { class: 'button', id: 'to-report' }, 'Report');
  // matd compares only recordings in the same unit; its answer says why not.
  const message = el('p', { class: 'error', role: 'alert' });
  const out = el('div', { class: 'comparison' });
  clear(root).append(el('section', { class: 'panel' }, el('h2', {}, 'Compare two recordings'),
    el('div', { class: 'pickers' }, el('label', {}, 'A (before) ', selA),
      el('label', {}, 'B (after) ', selB), el('label', {}, 'Difference of ', basis), report),
    message), out);

  let seq = 0;
  async function update() {
    const a = selA.value;
    const b = selB.value;
    const q = `a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}&basis=${basis.value}`;
    history.replaceState(null, '', `#/compare?${q}`);
    report.href = `#/report?${q}`;
    clear(out);
    if (!a || !b) {
      out.append(el('p', { class: 'hint' }, 'Choose two recordings.'));
      return;
    }
    const mine = ++seq;
    try {
      const data = await loadComparison(a, b, basis.value);
      if (mine !== seq) return;
      message.textContent = '';
      const { maps, table: metrics } = comparisonParts(data);
      out.append(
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
    for (const s of [selA, selB, basis]) s.addEventListener('change', update);
    update();
  }).catch((e) => {
    message.textContent = e.message;
  });
  return () => {
    seq++;
  };
}
