// A recording's segments in replay (shown on the time plot, edited, new ones marked) and the
// analysis of the whole ride or one segment (regions, load check, strides): matd's figures.
//
// Hooks: #segments li[data-segment=SID] (with select.seg-label, input.seg-custom,
// input.seg-from, input.seg-to, button.seg-save, .confirm), #segment-new (form: from, to,
// label), #analysis-segment (select), #area-above (input), #analysis (the figures: #regions-mean,
// #regions-peak, #load-check, #strides).
import { api } from './api.js';
import { clear, el } from './dom.js';
import { formatDuration, printable } from './lib/format.js';
import { GAITS, customLabel, segmentLabel, segmentText, withUnit } from './lib/regions.js';
import { prefs, savePrefs } from './prefs.js';
import { confirmButton } from './records.js';
import { recordingPath } from './recordings.js';
import { loadCheckBox, regionTable } from './regions.js';

// The threshold of the area-above figure the fitter set for a unit, or null (matd's own).
export function storedAreaAbove(unit) {
  const v = prefs.areaAbove && prefs.areaAbove[unit];
  return v > 0 ? v : null;
}

export function setAreaAbove(unit, v) {
  if (!(v > 0)) return;
  prefs.areaAbove = { ...prefs.areaAbove, [unit]: v };
  savePrefs();
}

// An input for the threshold, showing `value`; onChange(value) after the fitter changed it.
export function areaAboveInput(unit, onChange, id = 'area-above', value = null) {
  const input = el('input', { id, type: 'number', min: '0', step: 'any', inputmode: 'decimal',
    value: value > 0 ? String(value) : '', 'aria-label': `area above (${unit})` });
  input.addEventListener('change', () => {
    const v = Number(input.value);
    if (v > 0) {
      setAreaAbove(unit, v);
      onChange(v);
    }
  });
  return el('label', { class: 'area-above' }, `Area above (${unit}) `, input);
}

// A label chooser: the gaits and an own text.
function labelPicker(label) {
  const known = GAITS.some(([k]) => k === label);
  const select = el('select', { class: 'seg-label', 'aria-label': 'segment label' },
    ...GAITS.map(([k, t]) => el('option', { value: k }, t)), el('option', { value: '' }, 'own label'));
  select.value = known ? label : '';
  const custom = el('input', { type: 'text', class: 'seg-custom', maxlength: '40',
    'aria-label': 'own label', value: known ? '' : label || '', hidden: known || label === undefined });
  if (label === undefined) {
    select.value = 'walk';
    custom.hidden = true;
  }
  select.addEventListener('change', () => {
    custom.hidden = select.value !== '';
  });
  return { select, custom, value: () => (select.value || customLabel(custom.value)) };
}

// The segments of recording `rec` with their editors; now() is the replay's position in s.
// onChange(segments) whenever the list changed (also after the first load).
export function segmentsPanel(rec, { now, onChange }) {
  const path = `${recordingPath(rec.id)}/segments`;
  const duration = rec.duration_s || 0;
  const list = el('ul', { id: 'segments', class: 'segment-list' });
  const error = el('p', { class: 'error', role: 'alert' });
  const secs = (v) => el('input', { type: 'number', min: '0', max: String(duration), step: '0.1',
    inputmode: 'decimal', value: Number.isFinite(v) ? v.toFixed(1) : '' });
  let segments = [];

  async function load() {
    try {
      segments = (await api(path)).segments || [];
      error.textContent = '';
    } catch (e) {
      segments = [];
      error.textContent = e.status === 404 ? '' : `Segments: ${e.message}`;
    }
    show();
    onChange(segments);
  }

  const act = (fn) => async () => {
    error.textContent = '';
    try {
      await fn();
      await load();
    } catch (e) {
      error.textContent = e.message;
    }
  };

  function show() {
    clear(list);
    if (!segments.length) list.append(el('li', { class: 'hint' }, 'No segments.'));
    for (const s of segments) {
      const pick = labelPicker(s.label);
      const from = secs(s.from_s);
      const to = secs(s.to_s);
      from.classList.add('seg-from');
      to.classList.add('seg-to');
      const save = el('button', { type: 'button', class: 'seg-save' }, 'Save');
      save.addEventListener('click', act(() => api(`${path}/${s.id}`, { method: 'PATCH',
        body: { label: pick.value(), from_s: Number(from.value), to_s: Number(to.value) } })));
      const del = confirmButton('Delete', `Delete the segment ${segmentLabel(s.label)}?`,
        act(() => api(`${path}/${s.id}`, { method: 'DELETE' })));
      list.append(el('li', { 'data-segment': String(s.id), 'data-label': s.label },
        el('span', { class: 'seg-text' }, segmentText(s, formatDuration)),
        el('span', { class: 'seg-edit', 'data-control': '' }, pick.select, pick.custom,
          el('label', {}, 'from (s) ', from), el('label', {}, 'to (s) ', to), save, del)));
    }
  }

  // A new segment: from and to (s), set by hand or to the replay's position.
  const pick = labelPicker(undefined);
  const from = secs(0);
  const to = secs(duration);
  from.name = 'from';
  to.name = 'to';
  const here = (input) => el('button', { type: 'button', class: 'small', onclick: () => {
    input.value = now().toFixed(1);
  } }, 'here');
  const form = el('form', { id: 'segment-new', class: 'segment-new', 'data-control': '' },
    pick.select, pick.custom, el('label', {}, 'from (s) ', from, here(from)),
    el('label', {}, 'to (s) ', to, here(to)),
    el('button', { type: 'submit', class: 'primary' }, 'Mark segment'));
  form.addEventListener('submit', (ev) => {
    ev.preventDefault();
    act(() => api(path, { method: 'POST', body: { label: pick.value(),
      from_s: Number(from.value), to_s: Number(to.value) } }))();
  });

  load();
  return { root: el('div', { class: 'segments-panel' }, list, form, error), reload: load };
}

// The figures of the ride or of one of its segments. Returns {root, show(segments)};
// onRegions(regions) with matd's region tables ({mean, peak}) of each answer, for the grid
// over the maps.
export function analysisPanel(rec, { onRegions = () => {} } = {}) {
  const unit = rec.unit || 'raw';
  const choose = el('select', { id: 'analysis-segment', 'aria-label': 'analysis of' });
  const out = el('div', { id: 'analysis' });
  let seq = 0;
  async function load() {
    const mine = ++seq;
    const q = new URLSearchParams();
    const threshold = storedAreaAbove(unit);
    if (threshold) q.set('area_above', String(threshold));
    if (choose.value) q.set('segment', choose.value);
    try {
      const a = await api(`${recordingPath(rec.id)}/analysis?${q}`);
      if (mine !== seq) return;
      const own = a.regions && a.regions.mean && a.regions.mean.area_above;
      if (!input.value && own) input.value = String(own.value);
      onRegions(a.regions || null);
      clear(out).append(...analysisParts(a));
    } catch (e) {
      if (mine !== seq) return;
      clear(out).append(el('p', { class: 'hint' }, e.status === 404
        ? 'No analysis from this board.' : `No analysis: ${e.message}`));
    }
  }
  choose.addEventListener('change', load);
  const threshold = areaAboveInput(unit, load, 'area-above', storedAreaAbove(unit));
  const input = threshold.querySelector('input');
  const root = el('div', { class: 'analysis-panel' },
    el('div', { class: 'pickers' }, el('label', {}, 'Figures of ', choose), threshold), out);
  return {
    root,
    show(segments) {
      const was = choose.value;
      choose.replaceChildren(el('option', { value: '' }, 'the whole ride'),
        ...segments.filter((s) => s.to_s !== null).map((s) => el('option', { value: String(s.id) },
          segmentText(s, formatDuration))));
      choose.value = [...choose.options].some((o) => o.value === was) ? was : '';
      load();
    },
  };
}

// Strides as the fitter reads them, from matd's figures.
export function stridesText(st) {
  if (!st) return '\u2013';
  if (st.status !== 'ok') {
    return { 'no-rhythm': 'no steady rhythm found', 'too-short': 'too short for strides',
      'no-load': 'no load' }[st.status] || printable(String(st.status));
  }
  return `${st.count} strides, period ${withUnit(st.period_s, 's')} (${withUnit(
    st.duration_sd_s, 's')} sd, ${withUnit(st.duration_cv_pct, '%')} cv)`;
}

export function analysisParts(a) {
  const span = `${formatDuration(a.from_s)} \u2013 ${formatDuration(a.to_s)} (m:s)`;
  return [
    el('p', { class: 'hint' }, `${a.segment ? segmentLabel(a.segment.label) : 'Whole ride'}: ${
      span}, ${a.images} images`),
    loadCheckBox(a.load_check, { id: 'load-check' }),
    el('p', { id: 'strides' }, el('strong', {}, 'Strides: '), stridesText(a.strides)),
    el('div', { class: 'scroll' }, regionTable(a.regions && a.regions.mean, { id: 'regions-mean',
      caption: 'Regions of the mean map' })),
    el('div', { class: 'scroll' }, regionTable(a.regions && a.regions.peak, { id: 'regions-peak',
      caption: 'Regions of the peak map' })),
  ];
}
