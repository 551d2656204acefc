// Live: the board's mats and, for the chosen one, its map as the images arrive.
//
// Stable hooks for tests and other pages (keep them): the mat list #mat-list with one
// li[data-mat=NAME][data-state=STATE] > button per mat, and for a device no probe recognised
// its reason (span.reason) and li > span.probe > button.probe-again (data-control); #tare (take a tare), #tare-frames,
// #tare-clear, #tare-state[data-state]; #rec-toggle (Start/Stop recording, data-active),
// #rec-name, #rec-note, #rec-length (fixed length in s, "" for none), #rec-live (name and timer
// while recording), #rec-saved (the notice after a stop, with a.to-replay and a.to-compare); #hold,
// #colormap, #scale-mode, #scale-max; #metrics td[data-metric=KEY]; #cell-value (a tapped cell);
// #board-state (shown while matd does not answer); #segment-taps button[data-label] (a tap
// closes the open segment and opens one), #segment-custom, #segment-end, #segment-open;
// #live-regions (the region table), #show-regions; #ride-target (the fitting and saddle the
// next recording is linked to), #rec-saved .to-fitting.
import { api, boardReachable, colormaps, isUnreachable, onBoardLink, openStream } from '../api.js';
import { el, kvTable } from '../dom.js';
import { HeatmapView } from '../heatmap.js';
import {
  BOARD_UNREACHABLE,
  describeState,
  describeSymmetry,
  describeTare,
  formatClock,
  formatContact,
  formatFixed,
  formatInt,
  formatValue,
  metricUnits,
  noImageText,
  printable,
  stalledText,
} from '../lib/format.js';
import { COLS } from '../lib/maps.js';
import { Pacer } from '../lib/pacer.js';
import { AutoScale } from '../lib/scale.js';
import { Trail } from '../lib/trail.js';
import { prefs, savePrefs } from '../prefs.js';
import { GAITS, customLabel, segmentText } from '../lib/regions.js';
import { RegionTable } from '../regions.js';
import { rideTarget, setRideTarget } from '../ride.js';

// From this many seconds without an image the map gives way to the no-image state.
const STALE_S = 3;

// Fixed recording lengths on offer, in seconds ("" records until stopped).
const LENGTHS = [['', 'until stopped'], ['30', '30 s'], ['60', '60 s'], ['120', '2 min']];

// Recordings started from this page, by id: {name, startedAt, limitS, timer}. They outlive the
// page's view, so a fixed length ends on time even while another mat or page is shown (the
// timer sends the stop a little after the view itself would).
const started = new Map();

function keepStarted(mat, id, entry) {
  if (entry.limitS > 0) {
    entry.timer = setTimeout(async () => {
      started.delete(id);
      const path = `mats/${encodeURIComponent(mat)}`;
      try {
        const m = await api(path);
        if (m.recording && m.recording.id === id) {
          await api(`${path}/recording`, { method: 'POST', body: { action: 'stop' } });
        }
      } catch {
        // the board away or the mat gone: nothing left to stop here
      }
    }, entry.limitS * 1000 + 1500);
  }
  started.set(id, entry);
  while (started.size > 64) forgetStarted(started.keys().next().value);
}

function forgetStarted(id) {
  const entry = started.get(id);
  if (entry) clearTimeout(entry.timer);
  started.delete(id);
}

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

  // The bar with what a fitter needs at hand: tare, start/stop, and the recording running.
  const tareBtn = el('button', { type: 'button', id: 'tare', 'data-control': '' }, 'Tare');
  const recBtn = el('button', { type: 'button', id: 'rec-toggle', class: 'primary record',
    'data-active': 'false', 'data-control': '' }, 'Start recording');
  const recLive = el('div', { id: 'rec-live', class: 'rec-live', hidden: true, role: 'status' });
  const tareChip = el('span', { class: 'tare-chip', id: 'tare-chip', 'data-state': 'off' }, '');
  const actions = el('div', { class: 'live-actions', id: 'live-actions' }, tareBtn, recBtn,
    recLive, tareChip);

  // The notice of the last recording saved, next to the button that stopped it.
  const recSaved = el('div', { id: 'rec-saved', class: 'saved', hidden: true, role: 'status' });

  // Segments while recording: one tap ends the open one and starts the next. The open one is
  // named in the bar above (its button is marked too), an own label is one tap away.
  const segOpen = el('span', { id: 'segment-open', class: 'segment-open', hidden: true }, '');
  const segCustom = el('input', { id: 'segment-custom', type: 'text', maxlength: '40',
    placeholder: 'own label', 'aria-label': 'own segment label' });
  const segEnd = el('button', { type: 'button', id: 'segment-end' }, 'End');
  const segOwn = el('button', { type: 'button', id: 'segment-own', 'aria-expanded': 'false' },
    'Own\u2026');
  const segCustomBox = el('span', { class: 'custom', hidden: true }, segCustom,
    el('button', { type: 'button', 'data-label': '', class: 'gait', id: 'segment-custom-go' },
      'Mark'));
  segOwn.addEventListener('click', () => {
    segCustomBox.hidden = !segCustomBox.hidden;
    segOwn.setAttribute('aria-expanded', String(!segCustomBox.hidden));
    if (!segCustomBox.hidden) segCustom.focus();
  });
  const segTaps = el('div', { id: 'segment-taps', class: 'segment-taps', 'data-control': '',
    hidden: true },
  ...GAITS.map(([label, text]) => el('button', { type: 'button', 'data-label': label,
    class: 'gait' }, text)), segOwn, segCustomBox, segEnd);
  const map = new HeatmapView({ title: 'Live', name: 'live', cop: true });
  const stateLine = el('p', { class: 'state-line', id: 'mat-state' }, '');
  const boardLine = el('p', { class: 'board-state', id: 'board-state', role: 'alert',
    hidden: true }, BOARD_UNREACHABLE);
  const cellValue = el('p', { class: 'cell-value hint', id: 'cell-value' },
    'Tap the map for the value of a cell.');
  actions.insertBefore(segOpen, tareChip);
  const centre = el('section', { class: 'panel live-map' }, actions, segTaps, recSaved, boardLine, stateLine,
    map.root, cellValue);

  const metrics = kvTable([
    ['total', 'Total load'],
    ['peak', 'Peak pressure'],
    ['mean', 'Mean pressure'],
    ['contact', 'Contact area'],
    ['cop', 'Centre of pressure'],
    ['symmetry', 'Left/right symmetry'],
    ['front', 'Front/rear'],
    ['fps', 'Images per second'],
    ['status', 'Last status'],
    ['seq', 'Image'],
  ]);
  metrics.root.id = 'metrics';
  const regions = new RegionTable({ id: 'live-regions', compact: true,
    caption: 'Regions of the image shown (FL = front left \u2026 RR = rear right)' });
  const showRegions = el('button', { type: 'button', id: 'show-regions',
    'aria-pressed': String(!!prefs.showRegions) }, 'Region grid');
  const regionBox = el('div', { class: 'scroll live-regions', hidden: true }, regions.root);

  // Recording: name, note and an optional fixed length.
  const recName = el('input', { id: 'rec-name', type: 'text', maxlength: '120',
    placeholder: 'e.g. Bella, saddle A', 'aria-label': 'recording name' });
  const recNote = el('textarea', { id: 'rec-note', rows: '2', maxlength: '2000',
    placeholder: 'horse, saddle, rider', 'aria-label': 'recording note' });
  const recLength = el('select', { id: 'rec-length', 'aria-label': 'recording length' },
    ...LENGTHS.map(([v, t]) => el('option', { value: v }, t)));
  const recState = el('p', { id: 'rec-state', class: 'error' }, '');
  const rideLine = el('p', { id: 'ride-target', class: 'ride-target', hidden: true });
  const record = el('fieldset', { 'data-control': '' }, el('legend', {}, 'Recording'), rideLine,
    el('label', { class: 'wide' }, 'Name ', recName),
    el('label', { class: 'wide' }, 'Note ', recNote),
    el('label', {}, 'Length ', recLength), recState);

  // Tare.
  const tareFrames = el('input', { id: 'tare-frames', type: 'number', min: '1', max: '10000',
    value: '25', inputmode: 'numeric', 'aria-label': 'tare images' });
  const tareState = el('span', { id: 'tare-state', 'data-state': 'off' }, '');
  const tareClear = el('button', { type: 'button', id: 'tare-clear' }, 'Clear tare');
  const tare = el('fieldset', { 'data-control': '' }, el('legend', {}, 'Tare (mat unloaded)'),
    el('label', {}, 'Images ', tareFrames), tareClear, tareState);

  // Display controls.
  const cmap = el('select', { id: 'colormap', 'aria-label': 'colour map' });
  const scaleMode = el('select', { id: 'scale-mode', 'aria-label': 'scale' },
    el('option', { value: 'auto' }, 'automatic'), el('option', { value: 'fixed' }, 'fixed'));
  const scaleMax = el('input', { id: 'scale-max', type: 'number', min: '0.1', step: 'any',
    inputmode: 'decimal', 'aria-label': 'scale maximum' });
  const hold = el('button', { type: 'button', id: 'hold', 'aria-pressed': 'false' }, 'Hold');
  const display = el('fieldset', {}, el('legend', {}, 'Display'),
    el('label', {}, 'Colours ', cmap),
    el('label', {}, 'Scale ', scaleMode),
    el('label', {}, 'Max ', scaleMax),
    hold, showRegions);

  const message = el('p', { class: 'error', id: 'live-error', role: 'alert' });
  const right = el('section', { class: 'panel live-side' }, el('h2', {}, 'Metrics'), metrics.root,
    regionBox, record, tare, display, message);

  const page = el('div', { class: 'live' }, side, centre, right);
  root.replaceChildren(page);

  // ----- state of the chosen mat -----
  const auto = new AutoScale({ floor: 10 });
  const trail = new Trail(50);
  const pacer = new Pacer();
  let mat = null;
  let lastImageAt = null; // performance.now() of the last image
  let lastImage = null;
  let held = false;
  let picked = null; // the tapped cell {row, col}
  let missing = false; // the chosen mat is not in the board's list

  // Errors of an action stay until the next action; a board that does not answer is told by
  // its own line and never left behind as an error.
  const fail = (e) => {
    message.textContent = e && !isUnreachable(e) ? String(e.message || e) : '';
  };

  const unitOf = (image) => (image && image.unit) || (mat && mat.unit) || 'raw';

  function scale(peak) {
    if (prefs.scaleMode === 'fixed' && prefs.scaleMax > 0) return prefs.scaleMax;
    return auto.update(peak);
  }

  function render(image) {
    if (!tables) return;
    const table = tables[prefs.colormap] || Object.values(tables)[0];
    const m = image.metrics;
    // The automatic scale never goes below a few units, so the noise of an empty mat stays dark.
    auto.floor = unitOf(image) === 'kPa' ? 2 : 10;
    const hi = scale(m ? m.peak : Math.max(...image.values));
    const grid = image.regions && Array.isArray(image.regions.regions) ? image.regions : null;
    if (regionBox.hidden === !!grid) regionBox.hidden = !grid;
    if (grid) regions.update(grid);
    map.regions = prefs.showRegions ? grid : null;
    map.draw(image.values, { table, lo: 0, hi, unit: unitOf(image), cop: m && m.cop,
      trail, seq: image.seq });
    showMetrics(m, image.seq, unitOf(image));
    showCell();
  }

  function showMetrics(m, seq, unit) {
    metrics.set('seq', seq === undefined ? '\u2013' : formatInt(seq));
    if (!m) return;
    const u = metricUnits(m, unit);
    metrics.set('total', formatValue(m.total, u.load));
    metrics.set('peak', formatValue(m.peak, u.pressure));
    metrics.set('mean', formatValue(m.mean, u.pressure));
    metrics.set('contact', formatContact(m, u));
    metrics.set('cop', m.cop ? `row ${formatFixed(m.cop.row)}, column ${formatFixed(m.cop.col)}`
      : '\u2013');
    metrics.set('symmetry', describeSymmetry(m.symmetry_pct));
    metrics.set('front', Number.isFinite(m.front_pct)
      ? `${formatFixed(m.front_pct)} % front / ${formatFixed(100 - m.front_pct)} % rear`
      : '\u2013');
  }

  // The tapped cell's value in the picture shown, with its unit.
  function showCell() {
    if (!picked || !map.last) return;
    const v = map.last.values[picked.row * COLS + picked.col];
    cellValue.textContent = `row ${picked.row}, column ${picked.col}: ${formatValue(v,
      map.last.unit)}`;
    cellValue.dataset.row = String(picked.row);
    cellValue.dataset.col = String(picked.col);
  }

  map.heat.addEventListener('click', (ev) => {
    const cell = map.cellAt(ev.clientX, ev.clientY);
    const same = cell && picked && cell.row === picked.row && cell.col === picked.col;
    picked = same ? null : cell;
    map.pick(picked);
    if (picked) showCell();
    else cellValue.textContent = 'Tap the map for the value of a cell.';
  });

  // The page's own measurement: for the last pictures drawn, the time from matd's stamp to the
  // draw (ms, on the wall clock), and the pacer, read by the benchmark of the live page.
  const figures = { drawDelaysMs: [], pacer };
  window.matLiveFigures = figures;
  disposers.push(() => {
    if (window.matLiveFigures === figures) delete window.matLiveFigures;
  });
  function notePicture(image) {
    const stamp = Number(image.time_us);
    if (!Number.isFinite(stamp)) return;
    const d = figures.drawDelaysMs;
    if (d.length >= 3000) d.splice(0, 1000);
    d.push(Date.now() - stamp / 1000);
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
    if (held) return;
    render(image);
    notePicture(image);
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
    const offline = !boardReachable();
    page.classList.toggle('offline', offline);
    boardLine.hidden = !offline;
    // Nothing to send to a board that does not answer.
    tareBtn.disabled = offline;
    tareClear.disabled = offline;
    recBtn.disabled = offline || recording.busy;
    if (offline) return map.showBanner(BOARD_UNREACHABLE);
    if (missing) return map.showBanner(`${current} is not on this board`);
    if (!mat) return map.showBanner('');
    if (mat.state === 'gone') return map.showBanner('mat gone \u2014 unplugged');
    if (mat.state === 'failed') return map.showBanner(`mat failed: ${printable(mat.reason || '')}`);
    if (mat.state === 'probing') return map.showBanner('probing the mat \u2026');
    if (mat.state === 'unrecognised') {
      return map.showBanner(`no mat recognised: ${printable(mat.reason || '')}`);
    }
    const age = ageSeconds();
    if (mat.state === 'stalled') return map.showBanner(stalledText(age));
    if (age === null) return map.showBanner('waiting for the first image \u2026');
    map.showBanner(age >= STALE_S ? noImageText(age) : '');
  }

  function onState(m) {
    if (!m || m.name !== current) return;
    mat = m;
    // A mat never has fewer images than the number of the last one: fewer means matd started
    // anew and numbers its images from 1 again.
    if (Number.isFinite(m.images) && pacer.lastSeq !== null && m.images < pacer.lastSeq) {
      pacer.clear();
    }
    const line = m.speed ? ` \u00b7 ${m.speed} baud ${m.protocol || ''}` : '';
    const counts = m.damaged || m.skipped ? ` \u00b7 ${m.damaged || 0} damaged, ${
      m.skipped || 0} skipped` : '';
    setText(stateLine, `${m.name} \u00b7 ${printable(m.type || 'unknown type')}${line} \u00b7 ${
      describeState(m)}${counts}`);
    setIf(stateLine.dataset, 'state', m.state);
    metrics.set('fps', `${formatFixed(m.fps)} /s`);
    metrics.set('status', m.status ? printable(m.status) : '\u2013');
    const tareNow = describeTare(m);
    setText(tareState, tareNow.text);
    setIf(tareState.dataset, 'state', tareNow.state);
    setText(tareChip, tareNow.state === 'never' ? 'never tared'
      : tareNow.state === 'off' ? 'no tare' : `tare ${tareNow.text}`);
    setIf(tareChip.dataset, 'state', tareNow.state);
    const rec = m.recording || { active: false };
    recording.fromState(rec);
    recState.textContent = m.recording_error
      ? `recording failed: ${printable(m.recording_error)}` : '';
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
    recording.reset();
    updateList();
    if (!name) return;
    if (mat) onState(mat);
    if (location.hash !== `#/live/${encodeURIComponent(name)}`) {
      history.replaceState(null, '', `#/live/${encodeURIComponent(name)}`);
    }
    const path = `mats/${encodeURIComponent(name)}`;
    api(`${path}/image`).then(onImage).catch(() => {});
    closeMat = openStream(`${path}/stream`, { image: onImage, state: onState });
  }

  // The list is updated in place: a mat's item and button live as long as the mat is listed,
  // so keyboard focus and a finger on a button survive the updates that come every second.
  const items = new Map(); // name -> {li, type, state, rec}
  function updateList() {
    empty.hidden = mats.length > 0;
    const names = new Set(mats.map((m) => m.name));
    for (const [name, it] of items) {
      if (!names.has(name)) {
        it.li.remove();
        items.delete(name);
      }
    }
    let before = list.firstChild;
    for (const m of mats) {
      let it = items.get(m.name);
      if (!it) {
        const name = m.name;
        it = { type: el('span', { class: 'type' }), state: el('span', { class: 'state' }),
          rec: el('span', { class: 'rec-dot', title: 'recording', hidden: true }, '\u25cf REC'),
          reason: el('span', { class: 'reason' }) };
        const again = el('button', { type: 'button', class: 'probe-again', 'data-control': '',
          title: 'probe this device again now' }, 'Probe again');
        again.onclick = () => {
          again.disabled = true;
          api(`mats/${encodeURIComponent(name)}/probe`, { method: 'POST' })
            .catch(() => {}).finally(() => { again.disabled = false; });
        };
        it.probe = el('span', { class: 'probe', hidden: true }, again);
        it.li = el('li', { 'data-mat': name },
          el('button', { type: 'button', onclick: () => choose(name) },
            el('strong', {}, name), ' ', it.type, it.state, it.rec, it.reason), it.probe);
        items.set(name, it);
      }
      if (it.li !== before) list.insertBefore(it.li, before);
      before = it.li.nextSibling;
      setIf(it.li.dataset, 'state', m.state);
      it.li.classList.toggle('chosen', m.name === current);
      setText(it.type, printable(m.type || ''));
      setText(it.state, m.state);
      if (it.state.className !== `state ${m.state}`) it.state.className = `state ${m.state}`;
      const unknown = m.state === 'unrecognised';
      setText(it.reason, unknown ? printable(m.reason || '') : '');
      if (it.probe.hidden === unknown) it.probe.hidden = !unknown;
      const recOn = !!(m.recording && m.recording.active);
      if (it.rec.hidden === recOn) it.rec.hidden = !recOn;
    }
  }

  let lastMatsAt = 0;
  function onMats(data) {
    if (!data || !Array.isArray(data.mats)) return;
    lastMatsAt = performance.now();
    mats = data.mats;
    updateList();
    const m = mats.find((x) => x.name === current);
    missing = !!current && !m;
    if (m) onState(m);
    else if (missing) {
      mat = null;
      setText(stateLine, `${current} \u00b7 not on this board`);
      stateLine.dataset.state = 'missing';
      updateBanner();
    }
    if (!current) {
      // The bare address opens the mat asked for, else the first one listed.
      const first = (wanted && mats.find((x) => x.name === wanted)) || mats[0];
      if (first) choose(first.name);
    }
  }

  // ----- recording -----
  // The page keeps its own clock for the running recording (the board's clock may be far off
  // the tablet's); a recording found running (another tablet, a reload) starts from its length.
  const recording = {
    id: null,
    name: '',
    startedAt: 0, // performance.now() at the start
    changedAt: -1e9, // performance.now() of our own last start or stop
    stoppedId: null,
    limitS: 0, // fixed length, 0 for none
    stopping: false,
    busy: false,

    reset() {
      this.id = null;
      this.name = '';
      this.limitS = 0;
      this.stopping = false;
      this.show();
    },

    fromState(rec) {
      if (this.busy) return;
      // A state sent just before our own start or stop may still be on its way.
      const settling = performance.now() - this.changedAt < 3000;
      if (rec.active && rec.id && rec.id !== this.id && !(settling && rec.id === this.stoppedId)) {
        const found = rec.id;
        const fresh = this.id === null;
        this.id = found;
        const mine = started.get(found);
        if (fresh && mine) {
          this.name = mine.name;
          this.startedAt = mine.startedAt;
          this.limitS = mine.limitS;
        } else if (fresh) {
          this.startedAt = performance.now();
          this.limitS = 0;
          api(`recordings/${encodeURIComponent(found)}`).then((r) => {
            if (this.id !== found) return;
            this.name = r.name || '';
            if (Number.isFinite(r.duration_s)) {
              this.startedAt = performance.now() - r.duration_s * 1000;
            }
            this.show();
          }).catch(() => {});
        }
      } else if (!rec.active && this.id && !settling) {
        // Stopped elsewhere (another tablet, the length limit of the board).
        const id = this.id;
        this.id = null;
        forgetStarted(id);
        api(`recordings/${encodeURIComponent(id)}`).then((r) => this.saved(r)).catch(() => {});
      }
      this.show();
    },

    elapsedS() {
      return (performance.now() - this.startedAt) / 1000;
    },

    show() {
      const on = this.id !== null;
      setText(recBtn, on ? 'Stop recording' : 'Start recording');
      setIf(recBtn.dataset, 'active', String(on));
      recName.disabled = on;
      recNote.disabled = on;
      recLength.disabled = on;
      recLive.hidden = !on;
      if (!on) segments.open = null;
      segments.show();
      if (!on) return;
      const t = this.elapsedS();
      const left = this.limitS > 0
        ? ` \u00b7 ${formatClock(Math.max(0, this.limitS - t))} left` : '';
      const text = `\u25cf ${this.name || this.id} ${formatClock(t)}${left}`;
      setText(recLive, text);
    },

    tick() {
      if (this.id === null) return;
      this.show();
      if (this.limitS > 0 && !this.stopping && this.elapsedS() >= this.limitS) this.stop();
    },

    async start() {
      this.busy = true;
      recBtn.disabled = true;
      try {
        const name = recName.value.trim();
        const r = await post('recording', { action: 'start', name, note: recNote.value.trim() });
        this.id = (r && r.id) || 'recording';
        this.name = (r && r.name) || name;
        this.startedAt = performance.now();
        this.changedAt = this.startedAt;
        this.limitS = Number(recLength.value) || 0;
        this.stopping = false;
        keepStarted(current, this.id, { name: this.name, startedAt: this.startedAt,
          limitS: this.limitS, timer: null });
        recSaved.hidden = true;
      } catch (e) {
        fail(e);
      } finally {
        this.busy = false;
        recBtn.disabled = !boardReachable();
        this.show();
      }
    },

    async stop() {
      this.busy = true;
      this.stopping = true;
      recBtn.disabled = true;
      try {
        const r = await post('recording', { action: 'stop' });
        this.stoppedId = this.id;
        forgetStarted(this.id);
        this.changedAt = performance.now();
        this.id = null;
        this.saved(r);
        linkRide(r);
      } catch (e) {
        fail(e);
        this.stopping = false;
      } finally {
        this.busy = false;
        recBtn.disabled = !boardReachable();
        this.show();
      }
    },

    // The notice stays until the next recording starts; the form is cleared for the next ride.
    saved(r) {
      if (!r || !r.id) return;
      const id = encodeURIComponent(r.id);
      const length = Number.isFinite(r.duration_s) ? `, ${formatValue(r.duration_s, 's')}` : '';
      const count = Number.isFinite(r.images) ? `, ${r.images} images` : '';
      recSaved.replaceChildren(
        el('strong', {}, 'Saved: '), `${printable(r.name || r.id)}${length}${count} `,
        el('a', { class: 'button to-replay', href: `#/replay/${id}` }, 'Replay'), ' ',
        el('a', { class: 'button to-compare', href: `#/compare?a=${id}` }, 'Compare'));
      recSaved.dataset.id = r.id;
      recSaved.hidden = false;
      recName.value = '';
      recNote.value = '';
    },
  };

  // ----- segments -----
  const segments = {
    open: null, // the open segment matd answered with
    show() {
      const on = recording.id !== null;
      if (segTaps.hidden === on) segTaps.hidden = !on;
      if (segOpen.hidden === on) segOpen.hidden = !on;
      setText(segOpen, this.open ? `open: ${segmentText(this.open, formatClock)}`
        : 'no segment open');
      for (const b of segTaps.querySelectorAll('button.gait')) {
        b.setAttribute('aria-pressed', String(!!this.open && b.dataset.label === this.open.label));
      }
      segEnd.disabled = !this.open;
    },
    async tap(label) {
      fail(null);
      try {
        const r = await post('segment', { label });
        this.open = (r && r.open) || null;
      } catch (e) {
        fail(e);
      }
      this.show();
    },
  };
  for (const b of segTaps.querySelectorAll('button.gait')) {
    b.addEventListener('click', () => {
      if (b.dataset.label) return segments.tap(b.dataset.label);
      const label = customLabel(segCustom.value);
      if (!label) return fail(new Error('A label of 1 to 40 characters, please.'));
      return segments.tap(label);
    });
  }
  segEnd.addEventListener('click', () => segments.tap(null));

  // The fitting and saddle the next recording is for (chosen on the fitting page).
  function showRide() {
    const t = rideTarget();
    rideLine.hidden = !t;
    if (!t) return;
    rideLine.replaceChildren(`For ${t.text} `, el('button', { type: 'button', class: 'small',
      id: 'ride-target-clear', onclick: () => {
        setRideTarget(null);
        showRide();
      } }, 'Not for this fitting'));
    if (!recName.value && recording.id === null) recName.value = t.text;
  }
  showRide();

  // A stopped recording joins the fitting and saddle it was made for; the notice links back.
  async function linkRide(r) {
    const t = rideTarget();
    if (!t || !r || !r.id) return;
    try {
      await api(`fittings/${t.fitting_id}/recordings`, { method: 'POST',
        body: { recording: r.id, saddle_id: t.saddle_id } });
      setRideTarget(null);
      showRide();
      recSaved.append(' ', el('a', { class: 'button to-fitting', href: `#/fitting/${t.fitting_id}` },
        'Back to the fitting'));
    } catch (e) {
      fail(e);
    }
  }

  // ----- controls -----
  // The colour tables; asked for again while they have not come (the board away at first).
  let tablesAsked = 0;
  function loadTables() {
    tablesAsked = performance.now();
    colormaps().then((t) => {
      if (tables) return;
      tables = t;
      cmap.replaceChildren(...Object.keys(t).map((name) => el('option', { value: name }, name)));
      if (!t[prefs.colormap]) prefs.colormap = t.viridis ? 'viridis' : Object.keys(t)[0];
      cmap.value = prefs.colormap;
      if (lastImage) render(lastImage);
    }).catch(fail);
  }
  loadTables();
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
      prefs.scaleMax = Number(map.heat.dataset.hi) || 100;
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
  showRegions.addEventListener('click', () => {
    prefs.showRegions = !prefs.showRegions;
    savePrefs();
    showRegions.setAttribute('aria-pressed', String(prefs.showRegions));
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
  const takeTare = (frames) => {
    if (!current) return;
    fail(null);
    post('tare', { frames }).then((m) => {
      auto.reset();
      if (m && m.name) onState(m);
    }).catch(fail);
  };
  tareBtn.addEventListener('click', () =>
    takeTare(Math.max(1, Math.min(10000, Math.round(Number(tareFrames.value) || 25)))));
  tareClear.addEventListener('click', () => takeTare(0));
  recBtn.addEventListener('click', () => {
    if (!current || recording.busy) return;
    fail(null);
    if (recording.id !== null) recording.stop();
    else recording.start();
  });

  // The map as large as the screen's height allows, so map, Tare and Record fit without
  // scrolling; on a phone the map takes the width and the bar stays at the bottom.
  const narrow = window.matchMedia('(max-width: 700px)');
  let fitted = '';
  function fitMap() {
    let w = '';
    if (!narrow.matches) {
      const top = map.heat.getBoundingClientRect().top + window.scrollY;
      const below = 60; // rear mark, the panel's and the page's padding
      const h = window.innerHeight - top - below;
      w = `${Math.round(Math.max(160, Math.min(440, (h * 16) / 28)))}px`;
    }
    if (w === fitted) return;
    fitted = w;
    if (w) map.heat.style.setProperty('--map-w', w);
    else map.heat.style.removeProperty('--map-w');
  }
  window.addEventListener('resize', fitMap);
  disposers.push(() => window.removeEventListener('resize', fitMap));
  requestAnimationFrame(fitMap);

  // The board's outage: every stream and request tells; figures grey until matd answers again.
  disposers.push(onBoardLink((up) => {
    if (up) {
      fail(null);
      pacer.clear(); // matd may have started anew, its images numbered from 1 again
      lastMatsAt = 0; // ask for the list at once
    }
    updateBanner();
  }));

  // The list comes with the event stream; should the stream fall silent, it is asked for.
  const ticker = setInterval(() => {
    updateBanner();
    recording.tick();
    fitMap();
    if (!tables && performance.now() - tablesAsked > 2000) loadTables();
    if (performance.now() - lastMatsAt > 3000) {
      lastMatsAt = performance.now();
      api('mats').then(onMats).catch(fail);
    }
  }, 250);
  disposers.push(() => clearInterval(ticker));
  if (wanted) choose(wanted);
  api('mats').then(onMats).catch(fail);
  disposers.push(openStream('stream', { mats: onMats }));

  return () => {
    for (const d of disposers) d();
    if (closeMat) closeMat();
  };
}

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setIf(dataset, key, value) {
  if (dataset[key] !== value) dataset[key] = value;
}
