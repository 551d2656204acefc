// Console: command lines to a mat and what it answers, for the technician.
import { api } from '../api.js';
import { clear, el } from '../dom.js';
import { printable } from '../lib/format.js';

const MAX_LINES = 2000; // lines kept on the page

export function mountConsole(root, { args }) {
  const sel = el('select', { id: 'console-mat', 'aria-label': 'mat' });
  const out = el('pre', { id: 'console-out', class: 'console-out', 'aria-live': 'polite' });
  const input = el('input', { id: 'console-line', type: 'text', autocomplete: 'off',
    autocapitalize: 'off', spellcheck: 'false', maxlength: '399', placeholder: 'e.g. version',
    'aria-label': 'command line' });
  const send = el('button', { type: 'submit', class: 'primary' }, 'Send');
  const form = el('form', { class: 'console-form' }, input, send);
  const message = el('p', { class: 'error', role: 'alert' });
  clear(root).append(el('section', { class: 'panel console' }, el('h2', {}, 'Console'),
    el('label', {}, 'Mat ', sel), out, form, message,
    el('p', { class: 'hint' },
      'Lines go to the mat as typed. "stop" switches the mat to its interactive mode, "run" back to the images.')));

  let after = 0;
  let mat = args[0] || '';
  let timer = null;
  let busy = false;
  const append = (text, cls) => {
    out.append(el('span', { class: cls }, `${printable(text)}\n`));
    while (out.childNodes.length > MAX_LINES) out.firstChild.remove();
    out.scrollTop = out.scrollHeight;
  };

  async function poll() {
    if (!mat || busy) return;
    busy = true;
    try {
      const r = await api(`mats/${encodeURIComponent(mat)}/replies?after=${after}`);
      for (const l of r.lines || []) {
        if (l.seq > after) after = l.seq;
        append(l.text, 'reply');
      }
      message.textContent = '';
    } catch (e) {
      message.textContent = e.message;
    } finally {
      busy = false;
    }
  }

  function choose(name) {
    mat = name;
    after = 0;
    clear(out);
    history.replaceState(null, '', `#/console/${encodeURIComponent(name)}`);
    poll();
  }

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    const line = input.value;
    if (!mat || !line) return;
    try {
      await api(`mats/${encodeURIComponent(mat)}/command`, { method: 'POST', body: { line } });
      append(`> ${line}`, 'sent');
      input.value = '';
      message.textContent = '';
      poll();
    } catch (e) {
      message.textContent = e.message;
    }
  });
  sel.addEventListener('change', () => choose(sel.value));

  api('mats').then(({ mats }) => {
    for (const m of mats || []) sel.append(el('option', { value: m.name }, `${m.name} (${m.state})`));
    if (!mat && mats && mats.length) mat = mats[0].name;
    if (mat) {
      sel.value = mat;
      choose(mat);
    }
    timer = setInterval(poll, 500);
  }).catch((e) => {
    message.textContent = e.message;
  });
  return () => clearInterval(timer);
}
