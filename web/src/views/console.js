// Console: command lines to a mat and what it answers, for the technician. Replies come pushed
// on the mat's event stream (`event: reply`); until the first one comes (an older matd), and
// after each reconnect, GET .../replies catches up. Status lines ("# ...") are hidden unless
// asked for; a reply's CR and LF end its lines.
import { api, openStream } from '../api.js';
import { el } from '../dom.js';
import { printable, splitLineEnds } from '../lib/format.js';
import { prefs, savePrefs } from '../prefs.js';

const MAX_LINES = 2000; // lines kept on the page
const POLL_MS = 500;

function isStatus(line) {
  return line.kind ? line.kind === 'status' : /^#/.test(line.text);
}

export function mountConsole(root, { args }) {
  const sel = el('select', { id: 'console-mat', 'aria-label': 'mat' });
  const showStatus = el('input', { id: 'console-status', type: 'checkbox' });
  const out = el('pre', { id: 'console-out', class: 'console-out', 'aria-live': 'polite' });
  const input = el('input', { id: 'console-line', type: 'text', autocomplete: 'off',
    autocapitalize: 'off', spellcheck: 'false', maxlength: '399', placeholder: 'e.g. version',
    'aria-label': 'command line' });
  const send = el('button', { type: 'submit', class: 'primary' }, 'Send');
  const form = el('form', { class: 'console-form', 'data-control': '' }, input, send);
  const message = el('p', { class: 'error', role: 'alert' });
  root.replaceChildren(el('section', { class: 'panel console' }, el('h2', {}, 'Console'),
    el('div', { class: 'console-bar' }, el('label', {}, 'Mat ', sel),
      el('label', { class: 'check' }, showStatus, ' Show status lines')),
    out, form, message,
    el('p', { class: 'hint' },
      'Lines go to the mat as typed. "stop" switches the mat to its interactive mode, "run" back to the images.')));

  let after = 0; // the last reply seq taken in
  let mat = args[0] || '';
  let lines = []; // {seq, text, kind} and {sent} entries, oldest first
  let pushed = false; // matd pushes replies: no polling needed
  let busy = false;
  let closeStream = null;
  let timer = null;

  const lineNode = (l) => {
    if (l.sent !== undefined) return [el('span', { class: 'sent' }, `> ${printable(l.sent)}\n`)];
    const cls = isStatus(l) ? 'reply status' : 'reply';
    return splitLineEnds(l.text).map((t) => el('span', { class: cls }, `${printable(t)}\n`));
  };
  const visible = (l) => l.sent !== undefined || showStatus.checked || !isStatus(l);

  function add(l) {
    lines.push(l);
    if (lines.length > MAX_LINES) lines = lines.slice(-MAX_LINES);
    if (visible(l)) {
      out.append(...lineNode(l));
      while (out.childNodes.length > MAX_LINES) out.firstChild.remove();
      out.scrollTop = out.scrollHeight;
    }
  }

  function redraw() {
    out.replaceChildren(...lines.filter(visible).flatMap(lineNode).slice(-MAX_LINES));
    out.scrollTop = out.scrollHeight;
  }

  function take(l) {
    if (!l || !Number.isFinite(l.seq) || typeof l.text !== 'string' || l.seq <= after) return;
    after = l.seq;
    add(l);
  }

  async function poll() {
    if (!mat || busy) return;
    busy = true;
    try {
      const r = await api(`mats/${encodeURIComponent(mat)}/replies?after=${after}`);
      for (const l of r.lines || []) take(l);
      message.textContent = '';
    } catch (e) {
      message.textContent = e.message;
    } finally {
      busy = false;
    }
  }

  function choose(name) {
    if (closeStream) closeStream();
    mat = name;
    after = 0;
    lines = [];
    pushed = false;
    out.replaceChildren();
    history.replaceState(null, '', `#/console/${encodeURIComponent(name)}`);
    closeStream = openStream(`mats/${encodeURIComponent(name)}/stream`, {
      reply: (l) => {
        pushed = true;
        take(l);
      },
    }, (open) => {
      if (open) poll(); // what came while the stream was away
    });
    poll();
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const line = input.value;
    if (!mat || !line) return;
    try {
      await api(`mats/${encodeURIComponent(mat)}/command`, { method: 'POST', body: { line } });
      add({ sent: line });
      input.value = '';
      message.textContent = '';
      if (!pushed) poll();
    } catch (e) {
      message.textContent = e.message;
    }
  });
  sel.addEventListener('change', () => choose(sel.value));
  showStatus.checked = !!prefs.consoleStatus;
  showStatus.addEventListener('change', () => {
    prefs.consoleStatus = showStatus.checked;
    savePrefs();
    redraw();
  });

  // The list of mats, asked for again until it comes (the board away at first).
  let retry = null;
  const start = () => api('mats').then(({ mats }) => {
    for (const m of mats || []) {
      sel.append(el('option', { value: m.name }, `${m.name} (${m.state})`));
    }
    if (!mat && mats && mats.length) mat = mats[0].name;
    message.textContent = '';
    if (mat) {
      sel.value = mat;
      choose(mat);
    }
    timer = setInterval(() => {
      if (!pushed) poll();
    }, POLL_MS);
  }).catch((e) => {
    message.textContent = e.message;
    retry = setTimeout(start, 2000);
  });
  start();
  return () => {
    clearTimeout(retry);
    clearInterval(timer);
    if (closeStream) closeStream();
  };
}
