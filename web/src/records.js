// The fitting records (riders, horses, saddles, fitters, fittings): their fields, matd's
// requests for them, and the forms that create and edit them. Every control that changes
// something carries data-control, so that a viewer's page can hide them all at once.
import { api } from './api.js';
import { el } from './dom.js';
import { printable } from './lib/format.js';

// Fields by kind: [key, label, type, required]. type: text, number (with min/max), textarea,
// date, or a kind's name for a choice of one of its records.
export const KINDS = {
  riders: { one: 'rider', fields: [
    ['name', 'Name', 'text', true], ['weight_kg', 'Weight (kg)', 'number', false, 1, 300],
    ['notes', 'Notes', 'textarea']] },
  horses: { one: 'horse', fields: [
    ['name', 'Name', 'text', true], ['breed', 'Breed', 'text'], ['notes', 'Notes', 'textarea']] },
  saddles: { one: 'saddle', fields: [
    ['make', 'Make', 'text', true], ['model', 'Model', 'text'], ['size', 'Size', 'text'],
    ['tree', 'Tree', 'text'], ['gullet', 'Gullet', 'text'],
    ['weight_kg', 'Weight (kg)', 'number', false, 0, 50], ['notes', 'Notes', 'textarea']] },
  fitters: { one: 'fitter', fields: [
    ['name', 'Name', 'text', true], ['notes', 'Notes', 'textarea']] },
  fittings: { one: 'fitting', fields: [
    ['date', 'Date', 'date', true], ['rider_id', 'Rider', 'riders', true],
    ['horse_id', 'Horse', 'horses'], ['fitter_id', 'Fitter', 'fitters'],
    ['notes', 'Notes', 'textarea']] },
};

export function list(kind, query = '') {
  return api(`${kind}${query ? `?${query}` : ''}`).then((r) => (r && r[kind]) || []);
}

export function get(kind, id) {
  return api(`${kind}/${encodeURIComponent(id)}`);
}

export function remove(kind, id) {
  return api(`${kind}/${encodeURIComponent(id)}`, { method: 'DELETE' });
}

// A record's name as lists show it.
export function nameOf(kind, r) {
  if (!r) return '\u2013';
  if (kind === 'saddles') {
    return printable([r.make, r.model, r.size].filter((x) => x !== null && x !== undefined && x !== '')
      .join(' '));
  }
  if (kind === 'fittings') return printable(r.date || `fitting ${r.id}`);
  return printable(r.name || `${KINDS[kind].one} ${r.id}`);
}

export function today() {
  const d = new Date();
  const p = (x) => String(x).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

// A form for one record: a new one (record null) or changes to one. choices: {riders: [...],
// horses: [...], ...} for the fields that name another record; fixed: values set and not shown
// (a new fitting's rider). extra(form) may add fields and returns {values()} for them.
// onSaved(record) after matd took it. matd's refusal is shown with the field it names.
export function recordForm(kind, record, { choices = {}, fixed = {}, onSaved, onCancel,
  extra = null, submitText } = {}) {
  const def = KINDS[kind];
  const inputs = {};
  // matd checks every field and names the one it refuses; the browser's own checks would only
  // say it less precisely.
  const form = el('form', { class: 'record-form', 'data-kind': kind, 'data-control': '',
    novalidate: true });
  for (const [key, label, type, required, min, max] of def.fields) {
    if (key in fixed) continue;
    let input;
    if (type === 'textarea') {
      input = el('textarea', { name: key, rows: '2', maxlength: '4000' });
    } else if (KINDS[type]) {
      input = el('select', { name: key },
        required ? null : el('option', { value: '' }, '\u2014'),
        ...(choices[type] || []).map((r) => el('option', { value: String(r.id) },
          nameOf(type, r))));
    } else {
      input = el('input', { name: key, type, maxlength: type === 'text' ? '200' : null,
        min: min ?? null, max: max ?? null, step: type === 'number' ? 'any' : null,
        inputmode: type === 'number' ? 'decimal' : null, required: !!required });
    }
    const v = record ? record[key] : key === 'date' ? today() : null;
    if (v !== null && v !== undefined) input.value = String(v);
    inputs[key] = input;
    form.append(el('label', { class: type === 'textarea' ? 'wide' : null, 'data-field': key },
      `${label} `, input));
  }
  const more = extra ? extra(form) : null;
  const error = el('p', { class: 'error', role: 'alert' });
  const save = el('button', { type: 'submit', class: 'primary' },
    submitText || (record ? 'Save' : `Add ${def.one}`));
  const buttons = el('div', { class: 'form-buttons' }, save);
  if (onCancel) {
    buttons.append(el('button', { type: 'button', onclick: onCancel }, 'Cancel'));
  }
  form.append(buttons, error);

  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    error.textContent = '';
    for (const l of form.querySelectorAll('label.invalid')) l.classList.remove('invalid');
    const body = { ...fixed };
    for (const [key, , type] of def.fields) {
      if (!(key in inputs)) continue;
      const raw = inputs[key].value.trim();
      let v = raw === '' ? null : raw;
      if (v !== null && (type === 'number' || KINDS[type])) v = Number(raw);
      // A new record leaves out what is empty; a change clears it.
      if (v === null && !record) continue;
      if (record && v === (record[key] ?? null)) continue;
      body[key] = v;
    }
    if (more) Object.assign(body, more.values());
    save.disabled = true;
    try {
      const saved = record
        ? await api(`${kind}/${record.id}`, { method: 'PATCH', body })
        : await api(kind, { method: 'POST', body });
      if (!record) form.reset();
      if (onSaved) onSaved(saved);
    } catch (e) {
      error.textContent = e.message;
      const field = e.field && form.querySelector(`label[data-field="${CSS.escape(e.field)}"]`);
      if (field) field.classList.add('invalid');
    } finally {
      save.disabled = false;
    }
  });
  return form;
}

// A button that asks before it deletes: the first tap asks, "Yes, delete" does it.
export function confirmButton(text, question, action) {
  const box = el('span', { class: 'confirm', 'data-control': '' });
  const first = el('button', { type: 'button', class: 'danger' }, text);
  const ask = el('span', { class: 'ask', hidden: true, role: 'alert' }, `${question} `);
  const yes = el('button', { type: 'button', class: 'danger confirm-yes' }, 'Yes, delete');
  const no = el('button', { type: 'button', class: 'confirm-no' }, 'Keep');
  ask.append(yes, ' ', no);
  const error = el('span', { class: 'error' });
  first.addEventListener('click', () => {
    first.hidden = true;
    ask.hidden = false;
  });
  no.addEventListener('click', () => {
    first.hidden = false;
    ask.hidden = true;
  });
  yes.addEventListener('click', async () => {
    yes.disabled = true;
    error.textContent = '';
    try {
      await action();
    } catch (e) {
      error.textContent = e.message;
      first.hidden = false;
      ask.hidden = true;
    } finally {
      yes.disabled = false;
    }
  });
  box.append(first, ask, error);
  return box;
}
