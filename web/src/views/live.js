// Live: the board's mats and, for the chosen one, its map as the images arrive.
import { api, colormaps, openStream } from '../api.js';
import { clear, el, kvTable } from '../dom.js';
import { HeatmapView } from '../heatmap.js';
import {
  describeSymmetry,
  formatFixed,
  formatInt,
  formatPressure,
  noImageText,
  printable,
} from '../lib/format.js';
import { Pacer } from '../lib/pacer.js';
import { AutoScale } from '../lib/scale.js';
import { Trail } from '../lib/trail.js';
import { prefs, savePrefs } from '../prefs.js';

// From this many seconds without an image the map gives way to the no-image state.
const STALE_S = 3;

const STATE_TEXT = {
  probing: 'probing',
  streaming: 'streaming',
  gone: 'gone (unplugged)',
  failed: 'failed',
};

export function mountLive(root, { args }) {
  const wanted = args[0] || null;
  let current = null; // the chosen mat's name
  let mats = [];
  let closeMat = null;
  let tables = null;
  const disposers = [];

  const list = el('ul', { class: 'mat-list', id: 'mat-list', 'aria-label': 'mats' });
  const empty = el('p', { class: 'hint', id: 'no-mats' }, 'No mat on this board yet.');
  const side = el('section', { class: 'panel mats' }, el('h2', {}, 'Mats'), list, empty);

  const map = new HeatmapView({ title: 'Live', name: 'live', cop: true });
  const stateLine = el('p', { class: 'state-line', id: 'mat-state' }, '');
  const centre = el('section', { class: 'panel live-map' }, stateLine, map.root);

  const metrics = kvTable([
    ['total', 'Total load'],
    ['peak', 'Peak'],
    ['mean', 'Mean'],
    ['contact', 'Contact area'],
    ['cop', 'Centre of pressure'],
    ['symmetry', 'Left/right symmetry'],
    ['front', 'Front/rear'],
    ['fps', 'Images per second'],
    ['status', 'Last status'],
    ['seq', 'Image'],
  ]);
  metrics.root.id = 'metrics';

  // Display controls.
  const cmap = el('select', { id: 'colormap', 'aria-label': 'colour map' });
  const scaleMode = el('select', { id: 'scale-mode', 'aria-label': 'scale' },
    el('option', { value: 'auto' }, 'automatic'), el('option', { value: 'fixed' }, 'fixed'));
  const scaleMax = el('input', { id: 'scale-max', type: 'number', min: '1', step: 'any',
    inputmode: 'decimal', 'aria-label': 'scale maximum' });
  const hold = el('button', { type: 'button', id: 'hold', 'aria-pressed': 'false' }, 'Hold');
  const display = el('fieldset', {}, el('legend', {}, 'Display'),
    el('label', {}, 'Colours ', cmap),
    el('label', {}, 'Scale ', scaleMode),
    el('label', {}, 'Max ', scaleMax),
    hold);

  // Tare.
  const tareFrames = el('input', { id: 'tare-frames', type: 'number', min: '1', max: '10000',
    value: '25', inputmode: 'numeric', 'aria-label': 'tare images' });
  const tareState = el('span', { id: 'tare-state' }, '');
  const tareBtn = el('button', { type: 'button', id: 'tare' }, 'Tare');
  const tareClear = el('button', { type: 'button', id: 'tare-clear' }, 'Clear tare');
  const tare = el('fieldset', {}, el('legend', {}, 'Tare (mat unloaded)'),
    el('label', {}, 'Images ', tareFrames), tareBtn, tareClear, tareState);

  // Recording.
  const recName = el('input', { id: 'rec-name', type: 'text', maxlength: '120',
    placeholder: 'e.g. Bella, saddle A', 'aria-label': 'recording name' });
  const recNote = el('textarea', { id: 'rec-note', rows: '2', maxlength: '2000',
    placeholder: 'horse, saddle, rider', 'aria-label': 'recording note' });
  const recBtn = el('button', { type: 'button', id: 'rec-toggle', class: 'primary' }, 'Start recording');
  const recState = el('p', { id: 'rec-state', class: 'hint' }, '');
  const record = el('fieldset', {}, el('legend', {}, 'Recording'),
    el('label', { class: 'wide' }, 'Name ', recName),
    el('label', { class: 'wide' }, 'Note ', recNote), recBtn, recState);

  const message = el('p', { class: 'error', id: 'live-error', role: 'alert' });
  const right = el('section', { class: 'panel live-side' }, el('h2', {}, 'Metrics'), metrics.root,
    display, tare, record, message);

  clear(root).append(el('div', { class: 'live' }, side, centre, right));

  // ----- state of the chosen mat -----
  const auto = new AutoScale({ floor: 10 });
  const trail = new Trail(50);
  const pacer = new Pacer();
  let mat = null;
  let lastImageAt = null; // performance.now() of the last image
  let lastImage = null;
  let held = false;

  const fail = (e) => {
    message.textContent = e ? String(e.message || e) : '';
  };

  function scale(peak) {
    if (prefs.scaleMode === 'fixed' && prefs.scaleMax > 0) return prefs.scaleMax;
    return auto.update(peak);
  }

  function render(image) {
    if (!tables) return;
    const table = tables[prefs.colormap] || Object.values(tables)[0];
    const m = image.metrics;
    const hi = scale(m ? m.peak : Math.max(...image.values));
    map.draw(image.values, { table, lo: 0, hi, unit: mat ? mat.unit : 'raw', cop: m && m.cop,
      trail, seq: image.seq });
    showMetrics(m, image.seq);
  }

  function showMetrics(m, seq) {
    const unit = mat ? mat.unit : 'raw';
    metrics.set('seq', seq === undefined ? '\u2013' : formatInt(seq));
    if (!m) return;
    metrics.set('total', formatPressure(m.total, unit));
    metrics.set('peak', formatPressure(m.peak, unit));
    metrics.set('mean', formatPressure(m.mean, unit));
    metrics.set('contact', m.contact_area_cm2 !== null && m.contact_area_cm2 !== undefined
      ? `${formatFixed(m.contact_area_cm2, 0)} cm\u00b2 (${m.contact_cells} cells)`
      : `${formatInt(m.contact_cells)} cells`);
    metrics.set('cop', m.cop ? `row ${formatFixed(m.cop.row)}, column ${formatFixed(m.cop.col)}`
      : '\u2013');
    metrics.set('symmetry', describeSymmetry(m.symmetry_pct));
    metrics.set('front', Number.isFinite(m.front_pct)
      ? `${formatFixed(m.front_pct)} % front / ${formatFixed(100 - m.front_pct)} % rear`
      : '\u2013');
  }

  // Images are queued as they arrive and drawn at the mat's rhythm (see Pacer).
  function onImage(image) {
    if (!image || !Array.isArray(image.values) || image.values.length !== 448) return;
    lastImageAt = performance.now();
    pacer.push(image, lastImageAt * 1000);
    updateBanner();
  }

  function show(image) {
    trail.push(image.metrics && image.metrics.cop ? image.metrics.cop : null);
    lastImage = image;
    if (!held) render(image);
  }

  let raf = 0;
  const frame = (now) => {
    const image = pacer.take(now * 1000);
    if (image) show(image);
    raf = requestAnimationFrame(frame);
  };
  raf = requestAnimationFrame(frame);
  disposers.push(() => cancelAnimationFrame(raf));

  function ageSeconds() {
    const local = lastImageAt === null ? null : (performance.now() - lastImageAt) / 1000;
    const remote = mat && Number.isFinite(mat.last_image_age_s) ? mat.last_image_age_s : null;
    if (local === null) return remote;
    if (remote === null) return local;
    return Math.max(local, remote);
  }

  function updateBanner() {
    if (!mat) return map.showBanner('');
    if (mat.state === 'gone') return map.showBanner('mat gone \u2014 unplugged');
    if (mat.state === 'failed') return map.showBanner(`mat failed: ${printable(mat.reason || '')}`);
    if (mat.state === 'probing') return map.showBanner('probing the mat \u2026');
    const age = ageSeconds();
    if (age === null) return map.showBanner('waiting for the first image \u2026');
    map.showBanner(age >= STALE_S ? noImageText(age) : '');
  }

  function onState(m) {
    if (!m || m.name !== current) return;
    mat = m;
    const line = m.speed ? ` \u00b7 ${m.speed} baud ${m.protocol || ''}` : '';
    const counts = m.damaged || m.skipped ? ` \u00b7 ${m.damaged || 0} damaged, ${
      m.skipped || 0} skipped` : '';
    stateLine.textContent = `${m.name} \u00b7 ${m.type || 'unknown type'}${line} \u00b7 ${
      STATE_TEXT[m.state] || m.state}${m.reason ? ` (${printable(m.reason)})` : ''}${counts}`;
    stateLine.dataset.state = m.state;
    metrics.set('fps', formatFixed(m.fps));
    metrics.set('status', m.status ? printable(m.status) : '\u2013');
    const t = m.tare || { state: 'off', frames: 0 };
    tareState.textContent = t.state === 'collecting' ? `collecting (${t.frames} images)`
      : t.state === 'on' ? `on (${t.frames} images)` : 'off';
    tareState.dataset.state = t.state;
    const rec = m.recording || { active: false };
    recBtn.textContent = rec.active ? 'Stop recording' : 'Start recording';
    recBtn.dataset.active = String(!!rec.active);
    recState.textContent = m.recording_error ? `recording failed: ${printable(m.recording_error)}`
      : rec.active ? `recording (${rec.id})` : '';
    updateBanner();
  }

  function choose(name) {
    if (closeMat) closeMat();
    closeMat = null;
    current = name;
    mat = mats.find((m) => m.name === name) || null;
    lastImageAt = null;
    lastImage = null;
    trail.clear();
    pacer.clear();
    auto.reset();
    map.setTitle(name ? `Live \u00b7 ${name}` : 'Live');
    map.name = name ? `live-${name}` : 'live';
    renderList();
    if (!name) return;
    if (mat) onState(mat);
    if (location.hash !== `#/live/${encodeURIComponent(name)}`) {
      history.replaceState(null, '', `#/live/${encodeURIComponent(name)}`);
    }
    const path = `mats/${encodeURIComponent(name)}`;
    api(`${path}/image`).then(onImage).catch(() => {});
    closeMat = openStream(`${path}/stream`, { image: onImage, state: onState });
  }

  function renderList() {
    clear(list);
    empty.hidden = mats.length > 0;
    for (const m of mats) {
      const item = el('li', { 'data-mat': m.name, 'data-state': m.state,
        class: m.name === current ? 'chosen' : '' },
      el('button', { type: 'button', onclick: () => choose(m.name) },
        el('strong', {}, m.name), ' ', el('span', { class: 'type' }, m.type || ''),
        el('span', { class: `state ${m.state}` }, STATE_TEXT[m.state] || m.state),
        m.recording && m.recording.active ? el('span', { class: 'rec-dot', title: 'recording' },
          '\u25cf REC') : null));
      list.append(item);
    }
  }

  let lastMatsAt = 0;
  function onMats(data) {
    if (!data || !Array.isArray(data.mats)) return;
    lastMatsAt = performance.now();
    mats = data.mats;
    renderList();
    const m = mats.find((x) => x.name === current);
    if (m) onState(m);
    if (!current) {
      const first = (wanted && mats.find((x) => x.name === wanted)) ||
        mats.find((x) => x.state === 'streaming') || mats[0];
      if (first) choose(first.name);
    }
  }

  // ----- controls -----
  colormaps().then((t) => {
    tables = t;
    clear(cmap);
    for (const name of Object.keys(t)) cmap.append(el('option', { value: name }, name));
    if (!t[prefs.colormap]) prefs.colormap = Object.keys(t)[0];
    cmap.value = prefs.colormap;
    if (lastImage) render(lastImage);
  }).catch(fail);
  scaleMode.value = prefs.scaleMode;
  scaleMax.value = prefs.scaleMax > 0 ? String(prefs.scaleMax) : '';
  scaleMax.disabled = prefs.scaleMode !== 'fixed';
  cmap.addEventListener('change', () => {
    prefs.colormap = cmap.value;
    savePrefs();
    if (lastImage) render(lastImage);
  });
  scaleMode.addEventListener('change', () => {
    prefs.scaleMode = scaleMode.value;
    if (prefs.scaleMode === 'fixed' && !(prefs.scaleMax > 0)) {
      prefs.scaleMax = Number(map.heat.dataset.hi) || 1000;
      scaleMax.value = String(prefs.scaleMax);
    }
    scaleMax.disabled = prefs.scaleMode !== 'fixed';
    auto.reset();
    savePrefs();
    if (lastImage) render(lastImage);
  });
  scaleMax.addEventListener('change', () => {
    const v = Number(scaleMax.value);
    if (v > 0) prefs.scaleMax = v;
    savePrefs();
    if (lastImage) render(lastImage);
  });
  hold.addEventListener('click', () => {
    held = !held;
    hold.setAttribute('aria-pressed', String(held));
    hold.textContent = held ? 'Release' : 'Hold';
    if (!held && lastImage) render(lastImage);
  });

  const post = (what, body) =>
    api(`mats/${encodeURIComponent(current)}/${what}`, { method: 'POST', body });
  tareBtn.addEventListener('click', () => {
    if (!current) return;
    const n = Math.max(1, Math.min(10000, Math.round(Number(tareFrames.value) || 25)));
    fail(null);
    post('tare', { frames: n }).then(() => auto.reset()).catch(fail);
  });
  tareClear.addEventListener('click', () => {
    if (!current) return;
    fail(null);
    post('tare', { frames: 0 }).then(() => auto.reset()).catch(fail);
  });
  recBtn.addEventListener('click', async () => {
    if (!current) return;
    fail(null);
    const active = recBtn.dataset.active === 'true';
    recBtn.disabled = true;
    try {
      const rec = active ? await post('recording', { action: 'stop' })
        : await post('recording', { action: 'start', name: recName.value.trim(),
          note: recNote.value.trim() });
      if (mat) {
        mat.recording = { active: !!(rec && rec.active), id: rec ? rec.id : null };
        onState(mat);
      }
      if (active && rec && rec.id) {
        recState.replaceChildren('saved: ',
          el('a', { href: `#/replay/${encodeURIComponent(rec.id)}` }, rec.name || rec.id));
      }
    } catch (e) {
      fail(e);
    } finally {
      recBtn.disabled = false;
    }
  });

  // The list comes with the event stream; should the stream fall silent, it is asked for.
  const ticker = setInterval(() => {
    updateBanner();
    if (performance.now() - lastMatsAt > 3000) {
      lastMatsAt = performance.now();
      api('mats').then(onMats).catch(fail);
    }
  }, 500);
  disposers.push(() => clearInterval(ticker));
  if (wanted) choose(wanted);
  api('mats').then(onMats).catch(fail);
  disposers.push(openStream('stream', { mats: onMats }));

  return () => {
    for (const d of disposers) d();
    if (closeMat) closeMat();
  };
}
