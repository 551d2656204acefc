// Clients: the riders with a search, and the horses, saddles and fitters; a client's page with
// every fitting, saddle and recording of that rider.
//
// Hooks: #client-search, #client-list li[data-id] > a, #new-rider (form), section[data-kind=K]
// with its list ul > li[data-id] and its form; on a client's page #rider-form, #fittings
// li[data-id] > a, #new-fitting (form), #client-saddles, #client-recordings.
import '../after.css';
import '../fitting.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { formatDate, printable } from '../lib/format.js';
import { KINDS, confirmButton, get, list, nameOf, recordForm, remove } from '../records.js';

// What a search looks in: the names and the other texts a fitter knows a record by.
const SEARCHED = {
  riders: ['name', 'notes'],
  horses: ['name', 'breed', 'notes'],
  saddles: ['make', 'model', 'size', 'tree', 'gullet', 'notes'],
  fitters: ['name', 'notes'],
};

export function matches(kind, r, q) {
  if (!q) return true;
  const t = q.toLowerCase();
  return SEARCHED[kind].some((k) => r[k] && String(r[k]).toLowerCase().includes(t));
}

function details(kind, r) {
  if (kind === 'riders') return Number.isFinite(r.weight_kg) ? `${r.weight_kg} kg` : 'no weight';
  if (kind === 'horses') return printable(r.breed || '');
  if (kind === 'saddles') {
    const w = Number.isFinite(r.weight_kg) ? `${r.weight_kg} kg` : 'no weight';
    return [r.tree && `tree ${r.tree}`, r.gullet && `gullet ${r.gullet}`, w]
      .filter(Boolean).map(printable).join(' \u00b7 ');
  }
  return '';
}

export function mountClients(root, { query }) {
  const search = el('input', { id: 'client-search', type: 'search', placeholder: 'Search',
    'aria-label': 'search riders, horses, saddles, fitters', value: query.get('q') || '' });
  const message = el('p', { class: 'error', role: 'alert' });
  const riders = el('ul', { class: 'record-list', id: 'client-list' });
  const sections = {};
  const body = el('div', { class: 'clients' });
  clear(root).append(el('section', { class: 'panel clients-head' }, el('h2', {}, 'Clients'),
    el('label', { class: 'search' }, search), message), body);

  let data = { riders: [], horses: [], saddles: [], fitters: [], fittings: [] };
  const riderSection = el('section', { class: 'panel', 'data-kind': 'riders' },
    el('h2', {}, 'Riders'), riders,
    el('details', { class: 'add', 'data-control': '' }, el('summary', {}, 'New rider'),
      withId(recordForm('riders', null, { onSaved: (r) => {
        location.hash = `#/client/${r.id}`;
      } }), 'new-rider')));
  body.append(riderSection);
  for (const kind of ['horses', 'saddles', 'fitters']) {
    const ul = el('ul', { class: 'record-list' });
    const form = recordForm(kind, null, { onSaved: load });
    sections[kind] = ul;
    body.append(el('section', { class: 'panel', 'data-kind': kind },
      el('h2', {}, kind[0].toUpperCase() + kind.slice(1)), ul,
      el('details', { class: 'add', 'data-control': '' },
        el('summary', {}, `New ${KINDS[kind].one}`), form)));
  }

  function show() {
    const q = search.value.trim();
    clear(riders);
    const lastFitting = new Map();
    const count = new Map();
    for (const f of data.fittings) {
      count.set(f.rider_id, (count.get(f.rider_id) || 0) + 1);
      if (!lastFitting.has(f.rider_id) || f.date > lastFitting.get(f.rider_id)) {
        lastFitting.set(f.rider_id, f.date);
      }
    }
    const shown = data.riders.filter((r) => matches('riders', r, q));
    if (!shown.length) {
      riders.append(el('li', { class: 'hint' }, q ? 'No rider matches.' : 'No riders yet.'));
    }
    for (const r of shown) {
      const n = count.get(r.id) || 0;
      riders.append(el('li', { 'data-id': String(r.id) },
        el('a', { href: `#/client/${r.id}`, class: 'record-link' },
          el('strong', {}, nameOf('riders', r)),
          el('span', { class: 'hint' }, `${details('riders', r)} \u00b7 ${n} fitting${
            n === 1 ? '' : 's'}${lastFitting.has(r.id) ? `, last ${printable(lastFitting.get(r.id))}`
            : ''}`))));
    }
    for (const kind of ['horses', 'saddles', 'fitters']) {
      const ul = clear(sections[kind]);
      const items = data[kind].filter((r) => matches(kind, r, q));
      if (!items.length) ul.append(el('li', { class: 'hint' }, q ? 'None matches.' : 'None yet.'));
      for (const r of items) ul.append(editableItem(kind, r, load));
    }
  }

  async function load() {
    try {
      const [r, h, s, f, fi] = await Promise.all(['riders', 'horses', 'saddles', 'fitters',
        'fittings'].map((k) => list(k)));
      data = { riders: r, horses: h, saddles: s, fitters: f, fittings: fi };
      message.textContent = '';
      show();
    } catch (e) {
      message.textContent = `Cannot load the records: ${e.message}`;
    }
  }
  search.addEventListener('input', () => {
    history.replaceState(null, '', search.value ? `#/clients?q=${encodeURIComponent(search.value)}`
      : '#/clients');
    show();
  });
  load();
  return () => {};
}

// A record in a list, with Edit (its form in place) and Delete (asks first).
function editableItem(kind, r, reload) {
  const li = el('li', { 'data-id': String(r.id) });
  const line = el('div', { class: 'record-line' }, el('strong', {}, nameOf(kind, r)), ' ',
    el('span', { class: 'hint' }, details(kind, r)));
  const edit = el('button', { type: 'button', class: 'small', 'data-control': '' }, 'Edit');
  const del = confirmButton('Delete', `Delete ${nameOf(kind, r)}?`, async () => {
    await remove(kind, r.id);
    reload();
  });
  edit.addEventListener('click', () => {
    const form = recordForm(kind, r, { onSaved: reload, onCancel: () => form.replaceWith(line) });
    line.replaceWith(form);
  });
  li.append(line, el('span', { class: 'record-tools' }, edit, del));
  return li;
}

function withId(node, id) {
  node.id = id;
  return node;
}

export function mountClient(root, { args }) {
  const id = Number(args[0]);
  const message = el('p', { class: 'error', role: 'alert' });
  const head = el('section', { class: 'panel' }, el('p', {}, 'Loading \u2026'), message);
  const fittingsBox = el('section', { class: 'panel' });
  const saddlesBox = el('section', { class: 'panel', id: 'client-saddles' });
  const recordingsBox = el('section', { class: 'panel', id: 'client-recordings' });
  clear(root).append(el('div', { class: 'client' }, head, fittingsBox, saddlesBox,
    recordingsBox));
  let stop = false;

  async function load() {
    try {
      const [rider, fittings, horses, saddles, fitters, recs] = await Promise.all([
        get('riders', id), list('fittings', `rider_id=${id}`), list('horses'), list('saddles'),
        list('fitters'), api('recordings').then((r) => r.recordings || [])]);
      const links = await Promise.all(fittings.map((f) => api(`fittings/${f.id}/recordings`)
        .then((r) => r.recordings || []).catch(() => [])));
      if (!stop) show({ rider, fittings, horses, saddles, fitters, recs, links });
    } catch (e) {
      if (!stop) message.textContent = `Cannot load the client: ${e.message}`;
    }
  }

  function show({ rider, fittings, horses, saddles, fitters, recs, links }) {
    const byId = (arr) => new Map(arr.map((x) => [x.id, x]));
    const H = byId(horses);
    const S = byId(saddles);
    const F = byId(fitters);
    const R = new Map(recs.map((r) => [r.id, r]));
    const riderForm = recordForm('riders', rider, { onSaved: load });
    riderForm.id = 'rider-form';
    const del = confirmButton('Delete rider', `Delete ${nameOf('riders', rider)}?`, async () => {
      await remove('riders', rider.id);
      location.hash = '#/clients';
    });
    clear(head).append(el('p', { class: 'crumbs' }, el('a', { href: '#/clients' }, 'Clients')),
      el('h2', {}, nameOf('riders', rider)),
      el('p', {}, Number.isFinite(rider.weight_kg) ? `Weight ${rider.weight_kg} kg`
        : 'No weight entered (the load check needs it)'),
      el('details', { class: 'add', 'data-control': '' }, el('summary', {}, 'Edit rider'),
        riderForm, del), message);

    const ul = el('ul', { class: 'record-list', id: 'fittings' });
    if (!fittings.length) ul.append(el('li', { class: 'hint' }, 'No fittings yet.'));
    const sorted = fittings.map((f, i) => ({ f, rides: links[i] }))
      .sort((x, y) => (x.f.date < y.f.date ? 1 : x.f.date > y.f.date ? -1 : y.f.id - x.f.id));
    for (const { f, rides } of sorted) {
      const names = (f.saddles || []).map((s) => nameOf('saddles', S.get(s))).join(', ');
      ul.append(el('li', { 'data-id': String(f.id) }, el('a', { href: `#/fitting/${f.id}`,
        class: 'record-link' }, el('strong', {}, printable(f.date)),
      el('span', { class: 'hint' }, [f.horse_id ? nameOf('horses', H.get(f.horse_id)) : 'no horse',
        f.fitter_id ? `fitter ${nameOf('fitters', F.get(f.fitter_id))}` : null,
        names ? `saddles ${names}` : 'no saddles yet', `${rides.length} ride${
          rides.length === 1 ? '' : 's'}`].filter(Boolean).join(' \u00b7 ')))));
    }
    const newFitting = recordForm('fittings', null, {
      choices: { horses, fitters }, fixed: { rider_id: rider.id },
      extra: (form) => saddleChoice(form, saddles, []),
      onSaved: (f) => {
        location.hash = `#/fitting/${f.id}`;
      },
    });
    newFitting.id = 'new-fitting';
    clear(fittingsBox).append(el('h2', {}, 'Fittings'), ul,
      el('details', { class: 'add', 'data-control': '' }, el('summary', {}, 'New fitting'),
        newFitting));

    // Every saddle tried and every ride, over all of this client's fittings.
    const tried = new Map();
    for (const f of fittings) {
      for (const s of f.saddles || []) {
        if (!tried.has(s)) tried.set(s, []);
        tried.get(s).push(f);
      }
    }
    const sl = el('ul', { class: 'record-list' });
    if (!tried.size) sl.append(el('li', { class: 'hint' }, 'No saddle tried yet.'));
    for (const [sid, fs] of tried) {
      sl.append(el('li', { 'data-id': String(sid) }, el('strong', {}, nameOf('saddles', S.get(sid))),
        ' ', el('span', { class: 'hint' }, details('saddles', S.get(sid) || {})), ' ',
        el('span', {}, ...fs.map((f) => el('a', { href: `#/fitting/${f.id}`, class: 'chip' },
          printable(f.date))))));
    }
    clear(saddlesBox).append(el('h2', {}, 'Saddles tried'), sl);

    const rl = el('ul', { class: 'record-list' });
    let n = 0;
    for (const { f, rides } of sorted) {
      for (const link of rides) {
        const r = R.get(link.recording);
        n++;
        rl.append(el('li', { 'data-id': link.recording },
          el('a', { href: `#/replay/${encodeURIComponent(link.recording)}`, class: 'record-link' },
            el('strong', {}, printable((r && r.name) || link.recording)),
            el('span', { class: 'hint' }, `${printable(f.date)} \u00b7 saddle ${nameOf('saddles',
              S.get(link.saddle_id))}${r ? ` \u00b7 ${formatDate(r.start)}` : ''}`))));
      }
    }
    if (!n) rl.append(el('li', { class: 'hint' }, 'No recordings yet.'));
    clear(recordingsBox).append(el('h2', {}, 'Recordings'), rl);
  }

  if (!(id > 0)) {
    message.textContent = 'No such client.';
    return () => {};
  }
  load();
  return () => {
    stop = true;
  };
}

// Tick boxes for the saddles tried, added to a fitting's form; values() gives {saddles}.
export function saddleChoice(form, saddles, chosen) {
  const boxes = saddles.map((s) => {
    const box = el('input', { type: 'checkbox', value: String(s.id), name: 'saddle' });
    box.checked = chosen.includes(s.id);
    return el('label', { class: 'check' }, box, ` ${nameOf('saddles', s)}`);
  });
  form.append(el('fieldset', { class: 'saddle-choice', 'data-field': 'saddles' },
    el('legend', {}, 'Saddles tried'),
    ...(boxes.length ? boxes : [el('span', { class: 'hint' }, 'No saddles yet.')])));
  return {
    values() {
      const ids = [...form.querySelectorAll('input[name="saddle"]:checked')].map((b) => Number(b.value));
      const same = ids.length === chosen.length && ids.every((x) => chosen.includes(x));
      return same && chosen.length ? {} : { saddles: ids };
    },
  };
}
