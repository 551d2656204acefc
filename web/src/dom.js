// A small helper to build elements: el('button', {class: 'x', onclick: f}, 'text', child).
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
    else if (k === 'hidden') e.hidden = !!v;
    else if (v === true) e.setAttribute(k, '');
    else e.setAttribute(k, String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

export function clear(node) {
  while (node.firstChild) node.firstChild.remove();
  return node;
}

// A table of label/value rows; returns {root, set(key, text)}.
export function kvTable(rows) {
  const cells = {};
  const root = el('table', { class: 'kv' });
  for (const [key, label] of rows) {
    cells[key] = el('td', { 'data-metric': key }, '\u2013');
    root.append(el('tr', {}, el('th', {}, label), cells[key]));
  }
  return {
    root,
    // Only a text that changed is written: an unchanged one costs the page no layout.
    set(key, text) {
      if (cells[key] && cells[key].textContent !== text) cells[key].textContent = text;
    },
  };
}

// Reads the hash route "#/view/arg?x=1" into {view, args, query}.
export function parseRoute(hash) {
  const h = (hash || '').replace(/^#\/?/, '');
  const [path, qs = ''] = h.split('?');
  const parts = path.split('/').filter(Boolean).map(decodeURIComponent);
  return { view: parts[0] || 'live', args: parts.slice(1), query: new URLSearchParams(qs) };
}
