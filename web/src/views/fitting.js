// A fitting: who, when, the saddles tried, each ride with its segments, and the choice of two
// rides or two segments to compare (also one tap for the same gait on two saddles).
//
// Hooks: #fitting-head, #fitting-form, .saddle-card[data-saddle=ID] with a.ride-live (record a
// ride with it), .ride[data-recording=ID] with button.pick (the ride) and .segment[data-segment=SID]
// button.pick; #compare-bar with #compare-picked, a#compare-go, a#report-go; .quick-compare a;
// #add-saddle (select + button), #new-saddle (form), #link-recording (form); .ride .confirm (delete).
import '../after.css';
import '../fitting.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { formatDate, formatDuration, printable } from '../lib/format.js';
import { compareHash, quickPairs } from '../lib/picks.js';
import { loadCheckText, segmentLabel, segmentText } from '../lib/regions.js';
import { confirmButton, get, list, nameOf, recordForm, remove } from '../records.js';
import { recordingPath } from '../recordings.js';
import { setRideTarget } from '../ride.js';
import { saddleChoice } from './clients.js';

// The segments of a recording; none where matd keeps none for it.
export function segmentsOf(id) {
  return api(`${recordingPath(id)}/segments`).then((r) => r.segments || []).catch(() => []);
}

// The load check of a whole ride, as a word beside the ride (matd's analysis; nothing without).
function rideCheck(recording, box) {
  api(`${recordingPath(recording)}/analysis`).then((a) => {
    const t = loadCheckText(a && a.load_check);
    if (!t) return;
    box.dataset.verdict = t.verdict;
    box.replaceChildren(`load check: ${t.word}`, t.deviation !== '\u2013' ? ` (${t.deviation})` : '');
  }).catch(() => {});
}

export function mountFitting(root, { args }) {
  const id = Number(args[0]);
  const message = el('p', { class: 'error', role: 'alert' });
  const head = el('section', { class: 'panel', id: 'fitting-head' }, el('p', {}, 'Loading \u2026'));
  const saddlesBox = el('div', { class: 'saddle-cards' });
  const addBox = el('section', { class: 'panel', 'data-control': '' });
  const picked = el('span', { id: 'compare-picked' }, 'Choose two rides or two segments.');
  const go = el('a', { class: 'button primary', id: 'compare-go', 'aria-disabled': 'true' },
    'Compare');
  const rep = el('a', { class: 'button', id: 'report-go', 'aria-disabled': 'true' }, 'Report');
  const quick = el('div', { class: 'quick-compare' });
  const bar = el('section', { class: 'panel compare-bar', id: 'compare-bar' }, quick,
    el('div', { class: 'pick-line' }, picked, go, rep));
  clear(root).append(el('div', { class: 'fitting' }, head, message, bar, saddlesBox, addBox));

  let stop = false;
  let picks = []; // [{recording, segment, text}]

  function showPicks() {
    for (const b of root.querySelectorAll('button.pick')) {
      const on = picks.some((p) => p.key === b.dataset.key);
      b.setAttribute('aria-pressed', String(on));
      const which = picks.findIndex((p) => p.key === b.dataset.key);
      b.textContent = which === 0 ? 'A' : which === 1 ? 'B' : 'Choose';
    }
    const ready = picks.length === 2;
    picked.textContent = picks.length ? picks.map((p, i) => `${'AB'[i]}: ${p.text}`).join('  \u00b7  ')
      : 'Choose two rides or two segments.';
    for (const [a, view] of [[go, 'compare'], [rep, 'report']]) {
      a.setAttribute('aria-disabled', String(!ready));
      if (ready) a.href = compareHash(view, picks[0], picks[1]);
      else a.removeAttribute('href');
    }
  }

  function pickButton(pick) {
    const b = el('button', { type: 'button', class: 'small pick', 'data-key': pick.key,
      'aria-pressed': 'false', 'aria-label': `choose ${pick.text} to compare` }, 'Choose');
    b.addEventListener('click', () => {
      const i = picks.findIndex((p) => p.key === pick.key);
      if (i >= 0) picks.splice(i, 1);
      else {
        picks.push(pick);
        if (picks.length > 2) picks.shift();
      }
      showPicks();
    });
    return b;
  }

  async function load() {
    try {
      const fitting = await get('fittings', id);
      const [rider, horses, fitters, saddles, riders, links, recs] = await Promise.all([
        get('riders', fitting.rider_id).catch(() => null), list('horses'), list('fitters'),
        list('saddles'), list('riders'), api(`fittings/${id}/recordings`)
          .then((r) => r.recordings || []), api('recordings').then((r) => r.recordings || [])]);
      const R = new Map(recs.map((r) => [r.id, r]));
      const rides = await Promise.all(links.map(async (l) => ({ ...l, rec: R.get(l.recording)
        || null, segments: await segmentsOf(l.recording) })));
      if (!stop) show({ fitting, rider, horses, fitters, saddles, riders, rides, recs });
    } catch (e) {
      if (!stop) message.textContent = `Cannot load the fitting: ${e.message}`;
    }
  }

  function show({ fitting, rider, horses, fitters, saddles, riders, rides, recs }) {
    const S = new Map(saddles.map((s) => [s.id, s]));
    const horse = horses.find((h) => h.id === fitting.horse_id);
    const fitter = fitters.find((f) => f.id === fitting.fitter_id);
    const form = recordForm('fittings', fitting, { choices: { riders, horses, fitters },
      extra: (f) => saddleChoice(f, saddles, fitting.saddles || []), onSaved: load });
    form.id = 'fitting-form';
    const del = confirmButton('Delete fitting', 'Delete this fitting?', async () => {
      await remove('fittings', fitting.id);
      location.hash = rider ? `#/client/${rider.id}` : '#/clients';
    });
    clear(head).append(
      el('p', { class: 'crumbs' }, el('a', { href: '#/clients' }, 'Clients'), ' \u203a ',
        rider ? el('a', { href: `#/client/${rider.id}` }, nameOf('riders', rider)) : 'rider'),
      el('h2', {}, `Fitting ${printable(fitting.date)}`),
      el('dl', { class: 'facts' },
        el('dt', {}, 'Rider'), el('dd', {}, rider ? `${nameOf('riders', rider)}${Number.isFinite(
          rider.weight_kg) ? `, ${rider.weight_kg} kg` : ', no weight'}` : '\u2013'),
        el('dt', {}, 'Horse'), el('dd', {}, horse ? nameOf('horses', horse) : 'none'),
        el('dt', {}, 'Fitter'), el('dd', {}, fitter ? nameOf('fitters', fitter) : '\u2013'),
        el('dt', {}, 'Notes'), el('dd', { class: 'note' }, printable(fitting.notes || ''))),
      el('p', { class: 'head-tools' },
        el('a', { class: 'button', href: `api/fittings/${fitting.id}/export`,
          download: `fitting-${fitting.id}.tar.gz` }, 'Export (archive)')),
      el('details', { class: 'add', 'data-control': '' }, el('summary', {}, 'Edit fitting'), form,
        del));

    // The saddles tried, each with its rides and their segments.
    clear(saddlesBox);
    const keep = new Set();
    const ids = [...(fitting.saddles || [])];
    for (const r of rides) if (r.saddle_id && !ids.includes(r.saddle_id)) ids.push(r.saddle_id);
    if (!ids.length) {
      saddlesBox.append(el('section', { class: 'panel hint' },
        'No saddle tried yet: add one below, then record a ride with it.'));
    }
    for (const sid of ids) {
      const s = S.get(sid);
      const sname = nameOf('saddles', s);
      const live = el('a', { class: 'button primary ride-live', href: '#/live',
        'data-control': '' }, 'Record a ride');
      live.addEventListener('click', () => setRideTarget({ fitting_id: fitting.id, saddle_id: sid,
        text: `${rider ? nameOf('riders', rider) : 'fitting'} ${printable(fitting.date)}, saddle ${
          sname}` }));
      const list = el('ul', { class: 'rides' });
      const mine = rides.filter((r) => r.saddle_id === sid);
      if (!mine.length) list.append(el('li', { class: 'hint' }, 'No ride yet.'));
      for (const ride of mine) {
        const rec = ride.rec;
        const title = printable((rec && rec.name) || ride.recording);
        const pick = { key: ride.recording, recording: ride.recording, segment: null,
          text: `${title} (${sname}, whole ride)` };
        keep.add(pick.key);
        const segs = el('ul', { class: 'segments' });
        for (const sg of ride.segments) {
          const p = { key: `${ride.recording}#${sg.id}`, recording: ride.recording, segment: sg.id,
            text: `${segmentLabel(sg.label)} with ${sname}` };
          keep.add(p.key);
          segs.append(el('li', { class: 'segment', 'data-segment': String(sg.id),
            'data-label': sg.label }, el('span', { class: 'seg-label' },
            segmentText(sg, (t) => formatDuration(t))), ' ', pickButton(p)));
        }
        const del = confirmButton('Delete', `Delete the recording ${title}? Its file is moved aside.`,
          async () => {
            await api(recordingPath(ride.recording), { method: 'DELETE' });
            load();
          });
        const check = el('span', { class: 'ride-check' });
        rideCheck(ride.recording, check);
        list.append(el('li', { class: 'ride', 'data-recording': ride.recording },
          el('div', { class: 'ride-line' },
            el('a', { href: `#/replay/${encodeURIComponent(ride.recording)}`, class: 'ride-name' },
              title),
            el('span', { class: 'hint' }, rec ? `${formatDate(rec.start)} \u00b7 ${formatDuration(
              rec.duration_s)} (m:s)` : 'file not found'),
            check, el('span', { class: 'ride-tools' }, pickButton(pick), del)), segs));
      }
      saddlesBox.append(el('section', { class: 'panel saddle-card', 'data-saddle': String(sid) },
        el('div', { class: 'card-head' }, el('h3', {}, sname), el('span', { class: 'hint' },
          s && Number.isFinite(s.weight_kg) ? `${s.weight_kg} kg` : 'no weight'), live), list));
    }
    picks = picks.filter((p) => keep.has(p.key));
    clear(quick);
    for (const q of quickPairs(rides)) {
      const a = { recording: q.a.ride.recording, segment: q.a.segment.id };
      const b = { recording: q.b.ride.recording, segment: q.b.segment.id };
      quick.append(el('a', { class: 'button', href: compareHash('compare', a, b),
        'data-label': q.label }, `Compare ${segmentLabel(q.label)}: ${nameOf('saddles',
        S.get(q.a.ride.saddle_id))} \u2192 ${nameOf('saddles', S.get(q.b.ride.saddle_id))}`));
    }
    showPicks();
    showAdd(fitting, saddles, rides, recs, S);
  }

  // Adding a saddle (one there is or a new one) and linking a recording made before.
  function showAdd(fitting, saddles, rides, recs, S) {
    const tried = new Set(fitting.saddles || []);
    const choose = el('select', { 'aria-label': 'saddle to add' },
      ...saddles.filter((s) => !tried.has(s.id)).map((s) => el('option', { value: String(s.id) },
        nameOf('saddles', s))));
    const error = el('p', { class: 'error', role: 'alert' });
    const setSaddles = async (list) => {
      error.textContent = '';
      try {
        await api(`fittings/${fitting.id}`, { method: 'PATCH', body: { saddles: list } });
        load();
      } catch (e) {
        error.textContent = e.message;
      }
    };
    const add = el('button', { type: 'button', disabled: !choose.options.length },
      'Add saddle');
    add.addEventListener('click', () => setSaddles([...tried, Number(choose.value)]));
    const fresh = recordForm('saddles', null, { submitText: 'Add new saddle',
      onSaved: (s) => setSaddles([...tried, s.id]) });
    fresh.id = 'new-saddle';

    const linked = new Set(rides.map((r) => r.recording));
    const recSel = el('select', { name: 'recording', 'aria-label': 'recording' },
      ...recs.filter((r) => !r.active && !linked.has(r.id)).map((r) => el('option',
        { value: r.id }, `${printable(r.name || r.id)} (${formatDate(r.start)})`)));
    const saddleSel = el('select', { name: 'saddle', 'aria-label': 'with saddle' },
      ...[...tried].map((sid) => el('option', { value: String(sid) }, nameOf('saddles', S.get(sid)))));
    const link = el('form', { id: 'link-recording' }, el('label', {}, 'Recording ', recSel),
      el('label', {}, 'Saddle ', saddleSel),
      el('button', { type: 'submit', disabled: !recSel.options.length || !saddleSel.options.length },
        'Link recording'));
    link.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      error.textContent = '';
      try {
        await api(`fittings/${fitting.id}/recordings`, { method: 'POST',
          body: { recording: recSel.value, saddle_id: Number(saddleSel.value) } });
        load();
      } catch (e) {
        error.textContent = e.message;
      }
    });
    clear(addBox).append(el('h2', {}, 'Add'),
      el('div', { class: 'add-row', id: 'add-saddle', hidden: !choose.options.length },
        el('label', {}, 'Saddle ', choose), add),
      el('details', { class: 'add' }, el('summary', {}, 'New saddle'), fresh),
      el('details', { class: 'add' }, el('summary', {}, 'Link a recording made before'), link),
      error);
  }

  if (!(id > 0)) {
    message.textContent = 'No such fitting.';
    return () => {};
  }
  load();
  return () => {
    stop = true;
  };
}
