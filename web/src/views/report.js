// Report: a printable page of a comparison, for the browser's print to PDF (A4). Its maps and
// plots become images drawn for the size they print at, so that their text stays readable on
// paper (8 pt at least).
import '../after.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { comparisonParts, loadComparison, recordingLabel, regionParts,
  segmentOf } from '../comparison.js';
import { nameOf } from '../records.js';
import { recordingPath } from '../recordings.js';
import { colormapIndex } from '../lib/colormap.js';
import { formatDate, formatDuration, formatFixed, printable } from '../lib/format.js';
import { COLS, ROWS } from '../lib/maps.js';
import { niceTicks } from '../lib/scale.js';
import { FONT_PX, SeriesPlot } from '../plot.js';

// Text on a map image, in the image's own pixels. A map image prints about 166 CSS pixels wide
// (4.4 cm), a little under half its width, so 24 px become about 11 px (8.6 pt) on paper.
const MAP_FONT = 24;
const MAP_CELL = 12;
const PLOT_WIDTH = 680; // CSS pixels: the width of A4 inside its margins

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
  let plot = null;
  const info = api('info').catch(() => ({}));
  const opts = { a_segment: query.get('a_segment'), b_segment: query.get('b_segment'),
    area_above: query.get('area_above') };
  Promise.all([loadComparison(a, b, basis, opts), info, fittingOf(a, b)]).then(async ([data,
    board, fit]) => {
    if (stop) return;
    const { ra, rb } = data;
    const c = data.cmp[basis];
    const regions = regionParts(data, { id: 'report-regions' });
    const { maps, table: metrics } = comparisonParts(data);
    const img = (v, cls = 'report-map') => el('figure', { class: 'report-fig' },
      el('figcaption', {}, v.title), mapImage(v, cls));
    const notes = el('textarea', { id: 'report-notes', rows: '4',
      placeholder: 'Notes for the client (printed)', 'aria-label': 'notes' });
    const notesPrint = el('p', { class: 'print-only notes-print' });
    const notesSection = el('section', { class: 'report-notes empty' }, el('h2', {}, 'Notes'),
      el('div', { class: 'no-print' }, notes), notesPrint);
    notes.addEventListener('input', () => {
      notesPrint.textContent = notes.value;
      notesSection.classList.toggle('empty', !notes.value.trim());
    });
    const session = (label, r, side) => el('div', { class: 'session' }, el('h3', {}, `${label}: ${
      recordingLabel(r)}`), el('p', { class: 'segment-of' }, `${fit && fit.saddle(r.id)
      ? `saddle ${fit.saddle(r.id)}, ` : ''}${segmentOf(side)}`), el('p', {}, `${formatDate(r.start)} \u00b7 ${formatDuration(
      r.duration_s)} (m:s) \u00b7 ${r.images} images \u00b7 mat ${printable(r.mat || '')} ${
      printable(r.type || '')}`),
    el('p', { class: 'note' }, printable(r.note || '')));
    plot = new SeriesPlot([
      { series: ra.series, units: ra.series_units, label: `A: ${recordingLabel(ra)}` },
      { series: rb.series, units: rb.series_units, label: `B: ${recordingLabel(rb)}` },
    ], { width: PLOT_WIDTH, height: 150 });
    const plots = el('section', { class: 'report-plots' },
      el('h2', {}, 'Over time (A and B from their own start)'), plot.root);
    const business = (board && board.business) || {};
    const brand = el('div', { class: 'business' },
      business.logo ? el('img', { src: String(business.logo).replace(/^\//, ''), alt: '',
        class: 'business-logo' }) : null,
      business.name ? el('span', { class: 'business-name' }, printable(business.name)) : null);
    const unit = data.cmp[basis].unit || 'raw';
    clear(root).append(el('article', { class: 'report', id: 'report' },
      el('header', {}, brand, el('h1', {}, 'Saddle pressure report'),
        el('p', { class: 'date' }, fit ? `Fitting of ${printable(fit.fitting.date)} · printed ${
          formatDate(new Date().toISOString())}` : `Date: ${formatDate(new Date().toISOString())}`),
        el('button', { type: 'button', class: 'primary no-print', onclick: () => window.print() },
          'Print / PDF')),
      fit ? fit.facts : null,
      el('section', { class: 'sessions-notes' }, session('A (before)', ra, c.a),
        session('B (after)', rb, c.b)),
      el('section', { class: 'maps-print' },
        el('h2', {}, `Peak and mean maps (A and B on one scale, ${unit})`),
        el('div', { class: 'report-row' }, img(maps.peakA), img(maps.peakB), img(maps.meanA),
          img(maps.meanB))),
      el('section', { class: 'report-row diff-row' },
        el('div', {}, el('h2', {}, 'Difference'), img(maps.diff, 'report-map diff')),
        el('div', { class: 'report-metrics' }, el('h2', {}, 'Figures'), metrics)),
      regions ? el('section', { class: 'report-regions' },
        el('h2', {}, 'Regions: A against B'), el('div', { class: 'scroll' }, regions.table),
        el('div', { class: 'checks' }, regions.checkA, regions.checkB)) : null,
      plots,
      notesSection,
      el('footer', {}, 'Maps as seen from the rider: front at the top, the rider\u2019s left on the left.')));
    // The plots are drawn on the next frame; then they become images that print at any width.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    if (stop) return;
    for (const { key, src } of plot.images()) {
      const box = plot.root.querySelector(`.plot[data-series="${key}"]`);
      clear(box).append(el('img', { src, class: 'report-plot', alt: '', 'data-font-px': FONT_PX,
        'data-width': PLOT_WIDTH }));
    }
    plot.destroy();
    plot = null;
    root.querySelector('#report').dataset.ready = 'true';
  }).catch((e) => {
    message.textContent = `Cannot load the recordings: ${e.message}`;
  });
  return () => {
    stop = true;
    if (plot) plot.destroy();
  };
}

// A map as an image for print: cells, orientation marks and a colour bar with ticks and unit,
// its text MAP_FONT pixels high (data-font-px, for checking its printed size).
function mapImage(view, cls) {
  const { values, table, lo, hi, unit } = view.last;
  const f = MAP_FONT;
  const mw = COLS * MAP_CELL;
  const mh = ROWS * MAP_CELL;
  const x0 = f + 8;
  const y0 = 2 * f + 4; // room for the unit above the bar and half a tick label below it
  const barX = x0 + mw + f + 10;
  const digits = hi - lo <= 5 ? 2 : hi - lo <= 50 ? 1 : 0;
  const ticks = niceTicks(lo, hi, 5);
  const c = document.createElement('canvas');
  const ctx = c.getContext('2d');
  ctx.font = `${f}px system-ui, sans-serif`;
  const textW = Math.max(ctx.measureText(unit).width,
    ...ticks.map((t) => ctx.measureText(formatFixed(t, digits)).width));
  c.width = Math.ceil(barX + 16 + 8 + textW + 4);
  c.height = y0 + mh + f + 14;
  ctx.fillStyle = '#fff';
  ctx.fillRect(0, 0, c.width, c.height);
  for (let r = 0; r < ROWS; r++) {
    for (let col = 0; col < COLS; col++) {
      const rgb = table[colormapIndex(values[r * COLS + col], lo, hi)];
      ctx.fillStyle = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
      ctx.fillRect(x0 + col * MAP_CELL, y0 + r * MAP_CELL, MAP_CELL, MAP_CELL);
    }
  }
  ctx.font = `${f}px system-ui, sans-serif`;
  ctx.fillStyle = '#111';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.fillText('front', x0 + mw / 2, y0 - f / 2 - 4);
  ctx.fillText('rear', x0 + mw / 2, y0 + mh + f / 2 + 8);
  const vertical = (text, x, angle) => {
    ctx.save();
    ctx.translate(x, y0 + mh / 2);
    ctx.rotate(angle);
    ctx.fillText(text, 0, 0);
    ctx.restore();
  };
  vertical('left', x0 / 2, -Math.PI / 2);
  vertical('right', x0 + mw + (f + 10) / 2, Math.PI / 2);
  // The colour bar, as tall as the map, with its unit above it.
  for (let y = 0; y < mh; y++) {
    const rgb = table[Math.round((1 - y / (mh - 1)) * 255)];
    ctx.fillStyle = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
    ctx.fillRect(barX, y0 + y, 16, 1);
  }
  ctx.strokeStyle = '#666';
  ctx.strokeRect(barX + 0.5, y0 + 0.5, 15, mh - 1);
  ctx.fillStyle = '#111';
  ctx.textAlign = 'left';
  ctx.fillText(unit, barX, f / 2 + 2);
  for (const t of ticks) {
    const y = y0 + (1 - (t - lo) / (hi - lo)) * (mh - 1);
    ctx.fillRect(barX + 16, Math.round(y), 5, 2);
    ctx.fillText(formatFixed(t, digits), barX + 24, y);
  }
  return el('img', { src: c.toDataURL('image/png'), alt: view.title, class: cls,
    'data-font-px': f, 'data-map': view.heat.dataset.map, width: c.width, height: c.height });
}

// The fitting the recordings belong to (that of A, else B's): its facts for the report's head
// and each recording's saddle. null when neither is in a fitting.
async function fittingOf(a, b) {
  const link = async (id) => api(`${recordingPath(id)}/fitting`).catch(() => null);
  const [la, lb] = await Promise.all([link(a), link(b)]);
  const first = (la && la.fitting_id) || (lb && lb.fitting_id);
  if (!first) return null;
  try {
    const fitting = await api(`fittings/${first}`);
    const one = (kind, id) => (id ? api(`${kind}/${id}`).catch(() => null) : null);
    const [rider, horse, fitter, saddles] = await Promise.all([one('riders', fitting.rider_id),
      one('horses', fitting.horse_id), one('fitters', fitting.fitter_id),
      api('saddles').then((r) => r.saddles || [])]);
    const S = new Map(saddles.map((s) => [s.id, s]));
    const saddleName = (s) => (s ? `${nameOf('saddles', s)}${Number.isFinite(s.weight_kg)
      ? ` (${s.weight_kg} kg)` : ''}` : '\u2013');
    const bySide = { [a]: la, [b]: lb };
    const saddle = (id) => {
      const l = bySide[id];
      return l && l.saddle_id ? saddleName(S.get(l.saddle_id)) : null;
    };
    const tried = (fitting.saddles || []).map((id) => saddleName(S.get(id))).join(', ');
    const item = (k, v) => [el('dt', {}, k), el('dd', {}, v)];
    const facts = el('section', { class: 'report-fitting', id: 'report-fitting' },
      el('dl', { class: 'facts' },
        ...item('Rider', rider ? `${nameOf('riders', rider)}${Number.isFinite(rider.weight_kg)
          ? ` (${rider.weight_kg} kg)` : ''}` : '\u2013'),
        ...item('Horse', horse ? `${nameOf('horses', horse)}${horse.breed ? `, ${printable(
          horse.breed)}` : ''}` : 'none'),
        ...item('Saddles tried', tried || '\u2013'),
        ...item('Fitter', fitter ? nameOf('fitters', fitter) : '\u2013'),
        ...item('Date', printable(fitting.date))));
    return { fitting, facts, saddle };
  } catch {
    return null;
  }
}
