// Region tables, their comparison, the load check and the region grid over a map: matd's
// figures written out and drawn, never computed here.
//
// Hooks: table[data-regions] > tbody > tr[data-region="ROW-COL"] > td[data-figure=KEY] (KEY:
// share_pct, mean, peak, above_area; a comparison's cells also data-side a|b|d); .load-check
// [data-verdict] with [data-lc=measured|expected|deviation|weights|word].
import { el } from './dom.js';
import {
  REGION_COLUMNS,
  areaAboveLabel,
  loadCheckText,
  regionComparison,
  regionRows,
  regionShortName,
} from './lib/regions.js';

function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Short headings for a narrow table (the live page's side column).
const SHORT = { share_pct: 'Share', mean: 'Mean', peak: 'Peak' };

// A region table that is written in place: update() changes only the texts that changed, so
// the live page can feed it every image. compact: short names and headings (the full name in
// the row's title).
export class RegionTable {
  constructor({ id = null, caption = 'Regions', compact = false } = {}) {
    this.compact = compact;
    this.caption = el('caption', {}, caption);
    this.areaHead = el('th', { scope: 'col' }, 'Area above');
    this.body = el('tbody');
    this.root = el('table', { class: `list region-table${compact ? ' compact' : ''}`, id,
      'data-regions': '' }, this.caption,
    el('thead', {}, el('tr', {}, el('th', {}, 'Region'),
      ...REGION_COLUMNS.slice(0, 3).map((c) => el('th', { scope: 'col' },
        compact ? SHORT[c.key] : c.label)),
      this.areaHead)), this.body);
    this.rows = new Map();
    this.shape = '';
  }

  update(table) {
    const rows = regionRows(table);
    const shape = rows.map((r) => r.key).join(',');
    if (shape !== this.shape) {
      this.shape = shape;
      this.rows.clear();
      this.body.replaceChildren();
      for (const r of rows) {
        const cells = Object.fromEntries(REGION_COLUMNS.map((c) => [c.key,
          el('td', { class: 'num', 'data-figure': c.key })]));
        this.body.append(el('tr', { 'data-region': r.key, title: r.name }, el('th', { scope: 'row' },
          this.compact ? r.short : `${r.name} (${r.short})`), ...Object.values(cells)));
        this.rows.set(r.key, cells);
      }
      if (!rows.length) {
        this.body.append(el('tr', {}, el('td', { colspan: '5', class: 'hint' }, 'No regions.')));
      }
    }
    const above = areaAboveLabel(table);
    setText(this.areaHead, this.compact ? above.replace('Area above', 'Area >') : above);
    for (const r of rows) {
      const cells = this.rows.get(r.key);
      for (const c of r.cells) setText(cells[c.key], c.text);
    }
  }
}

export function regionTable(table, opts) {
  const t = new RegionTable(opts);
  t.update(table);
  return t.root;
}

// A against B per region and figure: each cell holds A, B and B - A, each with its unit, one
// under the other (narrow enough for a phone and for A4).
export function regionCompareTable(a, b, diff, { id = null, caption = '' } = {}) {
  const body = el('tbody');
  for (const r of regionComparison(a, b, diff)) {
    body.append(el('tr', { 'data-region': r.key }, el('th', { scope: 'row' }, `${r.name} (${r.short})`),
      ...r.cells.map((c) => el('td', { class: 'num abd', 'data-figure': c.key },
        el('span', { 'data-side': 'a' }, c.a), el('span', { 'data-side': 'b' }, c.b),
        el('span', { 'data-side': 'd', class: 'diff' }, c.d)))));
  }
  const labels = REGION_COLUMNS.map((c) => (c.key === 'above_area' ? areaAboveLabel(a) : c.label));
  return el('table', { class: 'list region-compare', id, 'data-regions': 'compare' },
    caption ? el('caption', {}, caption) : null,
    el('thead', {}, el('tr', {}, el('th', {}, 'Region'),
      ...labels.map((l) => el('th', { scope: 'col' }, l)))),
    body);
}

// The load check: measured against expected with the deviation and its verdict word.
export function loadCheckBox(lc, { id = null, title = 'Load check' } = {}) {
  const t = loadCheckText(lc);
  if (!t) return el('p', { class: 'hint load-check', id }, 'No load check.');
  const item = (key, label, text) => [el('dt', {}, label), el('dd', { 'data-lc': key }, text)];
  return el('div', { class: 'load-check', id, 'data-verdict': t.verdict },
    el('h3', {}, title, ' ', el('span', { class: 'verdict', 'data-lc': 'word' }, t.word)),
    el('dl', {}, ...item('measured', 'Measured (mean load)', t.measured),
      ...item('expected', 'Expected (weights)', t.expected),
      ...item('weights', 'Weights', t.weights),
      ...item('deviation', 'Deviation', t.deviation)));
}

// The region grid and names over a map drawn `cell` pixels per mat cell; font in pixels.
export function drawRegionGrid(ctx, table, cell, font = 12) {
  if (!table || !Array.isArray(table.regions) || !table.regions.length) return;
  ctx.save();
  ctx.font = `600 ${font}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const r of table.regions) {
    const x = r.first_col * cell;
    const y = r.first_row * cell;
    const w = (r.last_col - r.first_col + 1) * cell;
    const h = (r.last_row - r.first_row + 1) * cell;
    ctx.lineWidth = Math.max(2, cell / 8);
    ctx.strokeStyle = 'rgba(255,255,255,0.9)';
    ctx.strokeRect(x, y, w, h);
    ctx.lineWidth = 1;
    ctx.strokeStyle = 'rgba(0,0,0,0.6)';
    ctx.strokeRect(x + 0.5, y + 0.5, w - 1, h - 1);
    const name = regionShortName(r, table.grid);
    const tw = ctx.measureText(name).width + font * 0.6;
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    ctx.fillRect(x + w / 2 - tw / 2, y + font * 0.3, tw, font * 1.3);
    ctx.fillStyle = '#fff';
    ctx.fillText(name, x + w / 2, y + font);
  }
  ctx.restore();
}
