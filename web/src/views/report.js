// Report: a printable page of a comparison, for the browser's print to PDF.
import { api, colormaps } from '../api.js';
import { clear, el } from '../dom.js';
import { comparisonParts, recordingLabel } from '../comparison.js';
import { formatDate, formatDuration, printable } from '../lib/format.js';
import { prefs } from '../prefs.js';
import { recordingPath } from '../recordings.js';

export function mountReport(root, { query }) {
  const a = query.get('a');
  const b = query.get('b');
  const basis = query.get('basis') === 'peak' ? 'peak' : 'mean';
  if (!a || !b) {
    clear(root).append(el('section', { class: 'panel' }, el('h2', {}, 'Report'),
      el('p', {}, 'Choose two recordings on the ', el('a', { href: '#/compare' }, 'Compare'),
        ' page first, then open its report.')));
    return () => {};
  }
  const message = el('p', { class: 'error', role: 'alert' });
  clear(root).append(el('p', {}, 'Loading \u2026'), message);
  let stop = false;
  Promise.all([api(recordingPath(a)), api(recordingPath(b)), colormaps()]).then(([ra, rb, t]) => {
    if (stop) return;
    const table = t[prefs.colormap] || Object.values(t)[0];
    const { maps, table: metrics } = comparisonParts(ra, rb, table, basis);
    // Canvases become images so that every browser prints them.
    const img = (v) => {
      const c = v.composite();
      return el('img', { src: c.toDataURL('image/png'), alt: v.title, class: 'report-map' });
    };
    const notes = el('textarea', { id: 'report-notes', rows: '4',
      placeholder: 'Notes for the client (printed)', 'aria-label': 'notes' });
    const notesPrint = el('p', { class: 'print-only notes-print' });
    notes.addEventListener('input', () => {
      notesPrint.textContent = notes.value;
    });
    const session = (label, r) => el('div', { class: 'session' }, el('h3', {}, `${label}: ${
      recordingLabel(r)}`), el('p', {}, `${formatDate(r.start)} \u00b7 ${formatDuration(
      r.duration_s)} \u00b7 ${r.images} images \u00b7 mat ${r.mat || ''} ${r.type || ''}`),
    el('p', { class: 'note' }, printable(r.note || '')));
    clear(root).append(el('article', { class: 'report', id: 'report' },
      el('header', {}, el('h1', {}, 'Saddle pressure report'),
        el('p', { class: 'date' }, `Date: ${formatDate(new Date().toISOString())}`),
        el('button', { type: 'button', class: 'primary no-print', onclick: () => window.print() },
          'Print / PDF')),
      el('section', { class: 'sessions-notes' }, session('A (before)', ra), session('B (after)', rb)),
      el('section', { class: 'maps-print' }, el('h2', {}, 'Peak and mean maps (same scale for A and B)'),
        el('div', { class: 'report-row' }, img(maps.peakA), img(maps.peakB), img(maps.meanA),
          img(maps.meanB))),
      el('section', { class: 'report-row diff-row' },
        el('div', {}, el('h2', {}, 'Difference'), img(maps.diff)),
        el('div', { class: 'report-metrics' }, el('h2', {}, 'Metrics'), metrics)),
      el('section', {}, el('h2', {}, 'Notes'), el('div', { class: 'no-print' }, notes),
        notesPrint),
      el('footer', {}, 'Maps as seen from the rider: front at the top, the rider\u2019s left on the left.')));
  }).catch((e) => {
    message.textContent = `Cannot load the recordings: ${e.message}`;
  });
  return () => {
    stop = true;
  };
}
