// Sessions: the recordings on the board, to replay, download or compare.
import '../after.css';
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { formatBytes, formatDate, formatDuration, printable } from '../lib/format.js';
import { fileUrl, recordingPath } from '../recordings.js';
import { confirmButton } from '../records.js';

const HEADS = ['', 'Name', 'Mat', 'Start', 'Duration', 'Images', 'Size', 'Note', ''];

export function mountSessions(root) {
  const body = el('tbody', { id: 'recordings' });
  const table = el('table', { class: 'list recordings' },
    el('thead', {}, el('tr', {}, ...HEADS.map((h) => el('th', {}, h)))), body);
  const compareBtn = el('button', { type: 'button', id: 'compare-chosen', class: 'primary',
    disabled: true }, 'Compare the two chosen');
  const message = el('p', { class: 'error', role: 'alert' });
  const hint = el('p', { class: 'hint' },
    'Start a recording on the Live page. Choose two recordings here to compare them.');
  clear(root).append(el('section', { class: 'panel sessions' }, el('h2', {}, 'Recordings'), hint,
    el('div', { class: 'scroll' }, table), compareBtn, message));

  const chosen = [];
  const refreshCompare = () => {
    compareBtn.disabled = chosen.length !== 2;
  };
  compareBtn.addEventListener('click', () => {
    location.hash = `#/compare?a=${encodeURIComponent(chosen[0])}&b=${encodeURIComponent(chosen[1])}`;
  });

  function show(list) {
    clear(body);
    if (!list.length) body.append(el('tr', {}, el('td', { colspan: '9' }, 'No recordings yet.')));
    for (const r of list) {
      const box = el('input', { type: 'checkbox', 'aria-label': `choose ${r.name || r.id}` });
      box.checked = chosen.includes(r.id);
      box.addEventListener('change', () => {
        const i = chosen.indexOf(r.id);
        if (box.checked && i < 0) chosen.push(r.id);
        if (!box.checked && i >= 0) chosen.splice(i, 1);
        while (chosen.length > 2) {
          const drop = chosen.shift();
          const other = body.querySelector(`tr[data-id="${CSS.escape(drop)}"] input`);
          if (other) other.checked = false;
        }
        refreshCompare();
      });
      // Each cell names its column, which a phone shows in front of it (rows become cards).
      const td = (i, attrs, ...content) => el('td', { ...attrs, 'data-label': HEADS[i] }, ...content);
      body.append(el('tr', { 'data-id': r.id, 'data-active': String(!!r.active) },
        td(0, { class: 'choose' }, el('label', { class: 'box' }, box)),
        td(1, { class: 'name' }, el('a', { href: `#/replay/${encodeURIComponent(r.id)}` },
          printable(r.name || r.id))),
        td(2, {}, printable(r.mat || '')),
        td(3, {}, formatDate(r.start)),
        td(4, {}, r.active ? 'recording \u2026' : `${formatDuration(r.duration_s)} (m:s)`),
        td(5, { class: 'num' }, String(r.images)),
        td(6, { class: 'num' }, formatBytes(r.size_bytes)),
        td(7, { class: 'note' }, printable(r.note || '')),
        td(8, { class: 'get' }, el('a', { href: fileUrl(r.id), download: fileName(r),
          class: 'button' }, 'Download'), r.active ? null : ' ', r.active ? null
          : confirmButton('Delete', `Delete ${printable(r.name || r.id)}? Its file is moved aside.`,
            async () => {
              await api(recordingPath(r.id), { method: 'DELETE' });
              load();
            }))));
    }
  }

  // The list is redrawn only when it changed, so a tap never lands on a row being replaced.
  let shown = null;
  const load = () => api('recordings').then((r) => {
    message.textContent = '';
    const list = r.recordings || [];
    const key = JSON.stringify(list);
    if (key !== shown) show(list);
    shown = key;
  }).catch((e) => {
    message.textContent = e.message;
  });
  load();
  const timer = setInterval(load, 3000);
  return () => clearInterval(timer);
}

// A file name for the download: the recording's name with only safe characters.
export function fileName(r) {
  const base = String(r.name || r.id).replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+/, '');
  return `${base || 'recording'}.csv`;
}
