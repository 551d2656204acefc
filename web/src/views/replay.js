// Replay of one recording: its images with play/pause, step, seek and speed, its peak and mean
// maps and its metrics over time.
import '../after.css';
import { api, colormaps } from '../api.js';
import { clear, el, kvTable } from '../dom.js';
import { HeatmapView } from '../heatmap.js';
import {
  describeSymmetry,
  formatDate,
  formatDuration,
  formatInt,
  formatValue,
  metricUnits,
  printable,
} from '../lib/format.js';
import { COLS, FIGURES, copText, figure, figures } from '../lib/maps.js';
import { Player } from '../lib/player.js';
import { Trail } from '../lib/trail.js';
import { SeriesPlot } from '../plot.js';
import { prefs, savePrefs } from '../prefs.js';
import { FrameStore, PAGE, fileUrl, recordingPath } from '../recordings.js';
import { fileName } from './sessions.js';
import { segmentLabel } from '../lib/regions.js';
import { analysisPanel, segmentsPanel } from '../segments.js';

export function mountReplay(root, { args }) {
  const id = args[0];
  const message = el('p', { class: 'error', role: 'alert' });
  clear(root).append(el('section', { class: 'panel' }, el('p', {}, 'Loading \u2026'), message));
  let stop = false;
  let cleanup = () => {};
  Promise.all([api(recordingPath(id)), colormaps()]).then(([rec, tables]) => {
    if (!stop) cleanup = build(root, rec, tables);
  }).catch((e) => {
    message.textContent = `Cannot load the recording: ${e.message}`;
  });
  return () => {
    stop = true;
    cleanup();
  };
}

function build(root, rec, tables) {
  const mapName = tables[prefs.colormap] ? prefs.colormap : Object.keys(tables)[0];
  const table = tables[mapName];
  const n = rec.images || 0;
  const unit = rec.unit || 'raw';
  const store = new FrameStore(rec.id, n);
  const duration = rec.duration_s || 0;
  const times = Array.from({ length: n }, (_, k) => (n > 1 ? (k * duration * 1e6) / (n - 1) : 0));
  const player = new Player(times);
  const trail = new Trail(50);
  // One scale for every map of the recording: its own (matd's round number above its peak) or
  // the fitter's fixed one (kept per unit: a maximum in kPa means nothing to raw counts).
  const ownMax = rec.scale_max > 0 ? rec.scale_max : 1;
  const fixed = () => (prefs.replayFixed && prefs.replayFixed[unit]) || 0;
  const fixedMax = () => (prefs.replayScale === 'fixed' && fixed() > 0 ? fixed() : null);
  let hi = fixedMax() || ownMax;

  const view = new HeatmapView({ title: `${printable(rec.name || rec.id)} \u00b7 replay`,
    name: `replay-${rec.id}`, cop: true });
  const peak = new HeatmapView({ title: 'Peak map', name: `peak-${rec.id}`, regions: true });
  const mean = new HeatmapView({ title: 'Mean map', name: `mean-${rec.id}`, regions: true });
  const drawMaps = () => {
    if (rec.peak) peak.draw(rec.peak, { table, hi, unit });
    if (rec.mean) mean.draw(rec.mean, { table, hi, unit });
  };
  drawMaps();

  const scaleMode = el('select', { id: 'replay-scale', 'aria-label': 'scale' },
    el('option', { value: 'recording' }, `whole recording (0\u2013${ownMax} ${unit})`),
    el('option', { value: 'fixed' }, 'fixed'));
  const scaleMax = el('input', { id: 'replay-scale-max', type: 'number', min: '0', step: 'any',
    inputmode: 'decimal', 'aria-label': `scale maximum (${unit})` });
  scaleMode.value = fixedMax() ? 'fixed' : 'recording';
  scaleMax.value = String(fixed() || ownMax);
  scaleMax.disabled = scaleMode.value !== 'fixed';
  const rescale = () => {
    prefs.replayScale = scaleMode.value;
    const v = Number(scaleMax.value);
    if (v > 0) prefs.replayFixed = { ...prefs.replayFixed, [unit]: v };
    savePrefs();
    scaleMax.disabled = scaleMode.value !== 'fixed';
    hi = fixedMax() || ownMax;
    drawMaps();
    if (shown >= 0) show(shown);
  };
  scaleMode.addEventListener('change', rescale);
  scaleMax.addEventListener('change', rescale);

  const playBtn = el('button', { type: 'button', id: 'play', class: 'primary' }, 'Play');
  const back = el('button', { type: 'button', id: 'step-back', 'aria-label': 'one image back' },
    '\u25c0 1');
  const fwd = el('button', { type: 'button', id: 'step-forward',
    'aria-label': 'one image forward' }, '1 \u25b6');
  const seek = el('input', { type: 'range', id: 'seek', min: '0', max: String(Math.max(0, n - 1)),
    step: '1', value: '0', 'aria-label': 'position' });
  const speed = el('select', { id: 'speed', 'aria-label': 'speed' },
    ...[0.25, 0.5, 1, 2, 4].map((s) => el('option', { value: String(s), selected: s === 1 },
      `${s}\u00d7`)));
  const position = el('span', { id: 'position' }, '');
  const time = el('span', { id: 'time' }, '');
  // A tapped cell's value in the image shown, with its unit (tap it again to let go).
  const cellValue = el('p', { class: 'cell-value hint', id: 'replay-cell' },
    'Tap the map for the value of a cell.');
  let picked = null;
  const showCell = () => {
    if (!picked || !view.last) return;
    const v = view.last.values[picked.row * COLS + picked.col];
    cellValue.textContent = `row ${picked.row}, column ${picked.col}: ${formatValue(v, view.last.unit)}`;
  };
  view.heat.addEventListener('click', (ev) => {
    const cell = view.cellAt(ev.clientX, ev.clientY);
    picked = cell && picked && cell.row === picked.row && cell.col === picked.col ? null : cell;
    view.pick(picked);
    if (picked) showCell();
    else cellValue.textContent = 'Tap the map for the value of a cell.';
  });
  const controls = el('div', { class: 'player no-print' }, back, playBtn, fwd, speed,
    el('div', { class: 'seek' }, seek), el('p', { class: 'where' }, position, ' \u00b7 ', time),
    el('label', { class: 'scale-pick' }, 'Scale ', scaleMode),
    el('label', { class: 'scale-pick' }, `Max (${unit}) `, scaleMax));

  const metrics = kvTable([
    ['total', 'Total load'],
    ['peak', 'Peak pressure'],
    ['mean', 'Mean pressure'],
    ['contact', 'Contact area'],
    ['cop', 'Centre of pressure'],
    ['symmetry', 'Left/right symmetry'],
    ['front', 'Front share'],
  ]);
  metrics.root.id = 'metrics';
  const byKey = (m) => Object.fromEntries(figures(m, unit).map((f) => [f.key, f.text]));
  const setMetrics = (m) => {
    const f = byKey(m);
    for (const k of ['total', 'peak', 'mean', 'contact']) metrics.set(k, f[k]);
    metrics.set('cop', copText(m));
    metrics.set('symmetry', describeSymmetry(m ? m.symmetry_pct : null));
    metrics.set('front', f.front_pct);
  };
  const mapFigures = mapFiguresTable(rec);
  const info = kvTable([
    ['name', 'Name'], ['note', 'Note'], ['mat', 'Mat'], ['start', 'Start'],
    ['duration', 'Duration'], ['images', 'Images'],
  ]);
  info.set('name', printable(rec.name || rec.id));
  info.set('note', printable(rec.note || ''));
  info.set('mat', `${rec.mat || ''} ${rec.type || ''}`);
  info.set('start', formatDate(rec.start));
  info.set('duration', `${formatDuration(duration)} (m:s)`);
  info.set('images', formatInt(n));

  const plot = new SeriesPlot([{ series: rec.series, units: rec.series_units }], {
    onSeek: (t) => show(player.seek(duration > 0 ? (t / duration) * (n - 1) : 0), true),
  });
  const download = el('a', { class: 'button', href: fileUrl(rec.id), download: fileName(rec),
    id: 'download' }, 'Download record file');

  // The ride's segments on the plot and in a list to edit; the figures of the one chosen.
  const analysis = analysisPanel(rec, { onRegions: (t) => {
    peak.setRegions(t && t.peak);
    mean.setRegions(t && t.mean);
  } });
  const segs = segmentsPanel(rec, {
    now: () => (times[player.index] || 0) / 1e6,
    onChange: (list) => {
      plot.setSegments(list.map((sg) => ({ from_s: sg.from_s, to_s: sg.to_s,
        text: segmentLabel(sg.label) })));
      analysis.show(list);
    },
  });

  clear(root).append(el('div', { class: 'replay' },
    el('section', { class: 'panel' }, view.root, cellValue, controls),
    el('section', { class: 'panel' }, el('h2', {}, 'Image'), metrics.root,
      el('h2', {}, 'Recording'), info.root, download),
    el('section', { class: 'panel maps' }, el('div', { class: 'pair' }, peak.root, mean.root),
      mapFigures),
    el('section', { class: 'panel wide', id: 'replay-analysis' }, el('h2', {}, 'Regions and load check'),
      analysis.root),
    el('section', { class: 'panel wide' }, el('h2', {}, 'Over time'), plot.root),
    el('section', { class: 'panel wide', id: 'replay-segments' }, el('h2', {}, 'Segments'),
      segs.root)));

  let shown = -1;
  function show(k, seeked = false) {
    if (!n) {
      position.textContent = 'no images';
      return;
    }
    position.textContent = `image ${k + 1} of ${n}`;
    seek.value = String(k);
    const f = store.peek(k);
    if (!f) {
      store.get(k).then(() => {
        if (player.index === k) show(k, seeked);
      }).catch(() => {});
      return;
    }
    times[k] = f.time_us;
    time.textContent = `${formatDuration(f.time_us / 1e6)} of ${formatDuration(duration)} (m:s)`;
    if (seeked) trail.clear();
    const m = f.metrics || null;
    const cop = m && m.cop ? m.cop : null;
    if (k !== shown) trail.push(cop);
    shown = k;
    view.draw(f.values, { table, hi, unit: f.unit || unit, cop, trail, seq: k });
    view.heat.dataset.index = String(k);
    view.heat.dataset.frame = String(f.index);
    view.heat.dataset.colormap = mapName;
    setMetrics(m);
    showCell();
    plot.setMarker(f.time_us / 1e6);
  }

  // Exact times replace the estimates as pages arrive.
  const origPage = store.page.bind(store);
  store.page = (k) => origPage(k).then((frames) => {
    for (const f of frames) if (f.index >= 1 && f.index <= n) times[f.index - 1] = f.time_us;
    return frames;
  });

  const setPlaying = (on) => {
    if (on) player.play();
    else player.pause();
    playBtn.textContent = player.playing ? 'Pause' : 'Play';
    if (player.playing) show(player.index, true);
  };
  playBtn.addEventListener('click', () => setPlaying(!player.playing));
  back.addEventListener('click', () => {
    show(player.step(-1));
    playBtn.textContent = 'Play';
  });
  fwd.addEventListener('click', () => {
    show(player.step(1));
    playBtn.textContent = 'Play';
  });
  seek.addEventListener('input', () => show(player.seek(Number(seek.value)), true));
  speed.addEventListener('change', () => {
    player.speed = Number(speed.value) || 1;
  });

  let raf = 0;
  let last = performance.now();
  const tick = (now) => {
    const dt = now - last;
    last = now;
    if (player.playing) {
      const next = Math.min(n - 1, player.index + 1);
      // Wait for the next page instead of running ahead of it; fetch the page after early.
      if (store.peek(next)) {
        const k = player.advance(dt);
        if (k !== shown) show(k);
        if (k + PAGE / 2 < n) store.peek(k + PAGE / 2);
        if (!player.playing) playBtn.textContent = 'Play';
      }
    }
    raf = requestAnimationFrame(tick);
  };
  raf = requestAnimationFrame(tick);
  show(0, true);

  return () => {
    cancelAnimationFrame(raf);
    plot.destroy();
  };
}

// The figures of the recording's peak and mean maps, as matd computed them.
function mapFiguresTable(rec) {
  const pm = rec.peak_metrics || null;
  const mm = rec.mean_metrics || null;
  const units = metricUnits(pm || mm, rec.unit);
  const body = el('tbody');
  for (const def of FIGURES) {
    body.append(el('tr', { 'data-row': def.key }, el('th', {}, def.label),
      el('td', { class: 'num' }, figure(pm, def, { units }).text),
      el('td', { class: 'num' }, figure(mm, def, { units }).text)));
  }
  return el('div', { class: 'scroll' }, el('table', { class: 'list', id: 'map-figures' },
    el('thead', {}, el('tr', {}, el('th', {}, ''), el('th', {}, 'Peak map'),
      el('th', {}, 'Mean map'))), body));
}
