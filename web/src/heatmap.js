// A pressure map on a canvas: one block of CELL pixels per mat cell, row 0 (the front edge) at
// the top and column 0 (the rider's left) on the left, as the rider sees the saddle from above.
// The centre of pressure and its trail go on a second canvas above it, so the map's pixels stay
// the pure colours of the values. A colour bar with its values and unit stands beside it.
import { colormapIndex } from './lib/colormap.js';
import { COLS, ROWS } from './lib/maps.js';
import { niceTicks } from './lib/scale.js';
import { formatFixed } from './lib/format.js';
import { el } from './dom.js';
import { drawRegionGrid } from './regions.js';

export const CELL = 20;
const BAR_W = 78;
// A pixel [r, g, b, 255] as one 32-bit word in the machine's own byte order.
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
const pixelWord = (rgb) => (LITTLE_ENDIAN
  ? ((255 << 24) | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0]) >>> 0
  : ((rgb[0] << 24) | (rgb[1] << 16) | (rgb[2] << 8) | 255) >>> 0);

export class HeatmapView {
  // cop: room for the centre of pressure; regions: for the region grid (setRegions).
  constructor({ title = '', name = 'map', cop = false, png = true, regions = false } = {}) {
    this.name = name;
    this.title = title;
    this.heat = el('canvas', { class: 'heat', width: COLS * CELL, height: ROWS * CELL,
      'data-map': name });
    this.overlay = cop || regions
      ? el('canvas', { class: 'overlay', width: COLS * CELL, height: ROWS * CELL })
      : null;
    this.bar = el('canvas', { class: 'colorbar', width: BAR_W, height: ROWS * CELL,
      'data-map': name });
    this.banner = el('div', { class: 'banner', hidden: true, role: 'status' });
    this.caption = el('span', { class: 'title' }, title);
    const stack = el('div', { class: 'stack' }, this.heat, this.overlay, this.banner);
    const frame = el('div', { class: 'oriented' },
      el('span', { class: 'mark front' }, 'front'),
      el('span', { class: 'mark left' }, 'left'),
      stack,
      el('span', { class: 'mark right' }, 'right'),
      el('span', { class: 'mark rear' }, 'rear'));
    // Title and tools share one line, so the map keeps the height.
    const tools = el('span', { class: 'map-tools no-print' },
      el('span', { class: 'hint' }, 'as seen from the rider'));
    if (png) {
      tools.append(el('button', { type: 'button', class: 'small', onclick: () => this.savePng() },
        'PNG'));
    }
    this.root = el('figure', { class: 'heatmap' }, el('figcaption', {}, this.caption, tools),
      el('div', { class: 'map-row' }, frame, this.bar));
    this.picked = null; // {row, col} of a cell marked on the overlay
    this.regions = null; // a region table whose grid is drawn over the map
    this.last = null;
    // The colour bar is as tall as the map, whatever size the layout gives the map.
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(() => this.fitBar()).observe(this.heat);
  }

  setTitle(t) {
    this.title = t;
    this.caption.textContent = t;
  }

  // values: 448 numbers; table: 256 [r, g, b]; lo..hi the scale; unit its name.
  draw(values, { table, lo = 0, hi, unit = 'raw', cop = null, trail = null, seq = null }) {
    const ctx = this.heat.getContext('2d');
    // One image buffer for every picture, written a word per pixel: each cell row's first pixel
    // row cell by cell, then copied to the row's other CELL - 1 pixel rows.
    if (!this.img) {
      this.img = ctx.createImageData(COLS * CELL, ROWS * CELL);
      this.words = new Uint32Array(this.img.data.buffer);
    }
    const words = this.words;
    const W = COLS * CELL;
    for (let r = 0; r < ROWS; r++) {
      const first = r * CELL * W;
      for (let c = 0; c < COLS; c++) {
        const rgb = table[colormapIndex(values[r * COLS + c], lo, hi)];
        words.fill(pixelWord(rgb), first + c * CELL, first + (c + 1) * CELL);
      }
      for (let y = 1; y < CELL; y++) words.copyWithin(first + y * W, first, first + W);
    }
    ctx.putImageData(this.img, 0, 0);
    if (seq !== null) this.heat.dataset.seq = String(seq);
    this.heat.dataset.lo = String(lo);
    this.heat.dataset.hi = String(hi);
    this.drawOverlay(cop, trail);
    this.drawBar(table, lo, hi, unit);
    this.last = { values, table, lo, hi, unit, cop, trail };
  }

  // The cell under a point of the page (client coordinates), or null outside the map.
  cellAt(clientX, clientY) {
    const r = this.heat.getBoundingClientRect();
    if (!(r.width > 0) || !(r.height > 0)) return null;
    const col = Math.floor(((clientX - r.left) / r.width) * COLS);
    const row = Math.floor(((clientY - r.top) / r.height) * ROWS);
    if (row < 0 || row >= ROWS || col < 0 || col >= COLS) return null;
    return { row, col };
  }

  // Marks one cell with a frame on the overlay (null: none).
  pick(cell) {
    this.picked = cell;
    if (this.last) this.drawOverlay(this.last.cop, this.last.trail);
  }

  // The region grid and names over the map (null: none).
  setRegions(table) {
    this.regions = table && Array.isArray(table.regions) && table.regions.length ? table : null;
    if (this.last) this.drawOverlay(this.last.cop, this.last.trail);
  }

  drawOverlay(cop, trail) {
    if (!this.overlay) return;
    const ctx = this.overlay.getContext('2d');
    ctx.clearRect(0, 0, this.overlay.width, this.overlay.height);
    const n = this.regions ? String(this.regions.regions.length) : '0';
    if (this.overlay.dataset.regions !== n) this.overlay.dataset.regions = n;
    if (this.regions) drawRegionGrid(ctx, this.regions, CELL, 13);
    if (this.picked) {
      ctx.lineWidth = 3;
      ctx.strokeStyle = '#fff';
      ctx.strokeRect(this.picked.col * CELL + 1.5, this.picked.row * CELL + 1.5, CELL - 3, CELL - 3);
      ctx.lineWidth = 1;
      ctx.strokeStyle = '#000';
      ctx.strokeRect(this.picked.col * CELL + 0.5, this.picked.row * CELL + 0.5, CELL - 1, CELL - 1);
    }
    const at = (p) => [(p.col + 0.5) * CELL, (p.row + 0.5) * CELL];
    if (trail) {
      ctx.lineWidth = 2;
      ctx.strokeStyle = 'rgba(255,255,255,0.75)';
      for (const seg of trail.segments()) {
        ctx.beginPath();
        seg.forEach((p, i) => (i ? ctx.lineTo(...at(p)) : ctx.moveTo(...at(p))));
        ctx.stroke();
      }
    }
    if (cop) {
      const [x, y] = at(cop);
      ctx.beginPath();
      ctx.arc(x, y, 7, 0, 2 * Math.PI);
      ctx.fillStyle = 'rgba(255,255,255,0.9)';
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#000';
      ctx.stroke();
      ctx.beginPath();
      ctx.moveTo(x - 11, y);
      ctx.lineTo(x + 11, y);
      ctx.moveTo(x, y - 11);
      ctx.lineTo(x, y + 11);
      ctx.stroke();
    }
  }

  // Paints the bar only when it would look different from the last time.
  drawBar(table, lo, hi, unit) {
    const b = this.barDrawn;
    const { width, height } = this.bar;
    if (b && b.table === table && b.lo === lo && b.hi === hi && b.unit === unit &&
        b.width === width && b.height === height) return;
    this.barDrawn = { table, lo, hi, unit, width, height };
    paintBar(this.bar, table, lo, hi, unit, this.bar.width / BAR_W);
    const digits = tickDigits(lo, hi);
    this.bar.setAttribute('aria-label',
      `colour scale ${formatFixed(lo, digits)} to ${formatFixed(hi, digits)} ${unit}`);
    this.bar.dataset.ticks = niceTicks(lo, hi, 6).join(',');
    this.bar.dataset.unit = unit;
  }

  // Gives the colour bar as many pixels as it is shown with, so its text stays sharp.
  fitBar() {
    const h = this.heat.clientHeight;
    if (!(h > 0)) return;
    this.bar.style.height = `${h}px`;
    const ratio = window.devicePixelRatio || 1;
    const height = Math.round(h * ratio);
    if (this.bar.height === height) return;
    this.bar.height = height;
    this.bar.width = Math.round(BAR_W * ratio);
    if (this.last) this.drawBar(this.last.table, this.last.lo, this.last.hi, this.last.unit);
  }

  showBanner(text) {
    if (this.bannerText === (text || '')) return;
    this.bannerText = text || '';
    this.banner.hidden = !text;
    this.banner.textContent = text || '';
    this.root.classList.toggle('stale', !!text);
  }

  // One picture of the view: title, orientation marks, map, trail and colour bar.
  composite() {
    const pad = 24;
    const W = pad + COLS * CELL + pad + BAR_W + 8;
    const H = 30 + pad + ROWS * CELL + pad;
    const c = document.createElement('canvas');
    c.width = W;
    c.height = H;
    const ctx = c.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, W, H);
    ctx.fillStyle = '#111';
    ctx.font = 'bold 15px sans-serif';
    ctx.textBaseline = 'top';
    ctx.fillText(this.title, 8, 8);
    const x0 = pad;
    const y0 = 30 + pad;
    ctx.drawImage(this.heat, x0, y0);
    if (this.overlay) {
      // The picture carries no cell marked by a tap.
      const picked = this.picked;
      if (picked && this.last) this.pick(null);
      ctx.drawImage(this.overlay, x0, y0);
      if (picked && this.last) this.pick(picked);
    }
    const bar = document.createElement('canvas');
    bar.width = BAR_W;
    bar.height = ROWS * CELL;
    if (this.last) paintBar(bar, this.last.table, this.last.lo, this.last.hi, this.last.unit, 1);
    ctx.drawImage(bar, x0 + COLS * CELL + pad, y0);
    ctx.font = '12px sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText('front', x0 + (COLS * CELL) / 2, y0 - pad / 2);
    ctx.fillText('rear', x0 + (COLS * CELL) / 2, y0 + ROWS * CELL + pad / 2);
    ctx.save();
    ctx.translate(x0 - pad / 2, y0 + (ROWS * CELL) / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.fillText('left', 0, 0);
    ctx.restore();
    ctx.save();
    ctx.translate(x0 + COLS * CELL + pad / 2, y0 + (ROWS * CELL) / 2);
    ctx.rotate(Math.PI / 2);
    ctx.fillText('right', 0, 0);
    ctx.restore();
    return c;
  }

  savePng() {
    savePng(this.composite(), `${this.name}.png`);
  }
}

function tickDigits(lo, hi) {
  const span = hi - lo;
  return span <= 5 ? 2 : span <= 50 ? 1 : 0;
}

// A vertical colour bar with its ticks and unit on canvas c; s scales text and strip (the
// device's pixels per CSS pixel).
function paintBar(c, table, lo, hi, unit, s) {
  const ctx = c.getContext('2d');
  const H = c.height;
  const top = Math.round(22 * s);
  const bottom = H - Math.round(8 * s);
  const stripX = Math.round(4 * s);
  const stripW = Math.round(16 * s);
  ctx.clearRect(0, 0, c.width, H);
  for (let y = top; y < bottom; y++) {
    const f = 1 - (y - top) / (bottom - top - 1);
    const rgb = table[Math.round(f * 255)];
    ctx.fillStyle = `rgb(${rgb[0]},${rgb[1]},${rgb[2]})`;
    ctx.fillRect(stripX, y, stripW, 1);
  }
  ctx.strokeStyle = '#666';
  ctx.lineWidth = Math.max(1, s);
  ctx.strokeRect(stripX + 0.5, top + 0.5, stripW - 1, bottom - top - 1);
  ctx.fillStyle = '#222';
  ctx.font = `${Math.round(12 * s)}px sans-serif`;
  ctx.textBaseline = 'middle';
  const digits = tickDigits(lo, hi);
  for (const t of niceTicks(lo, hi, 6)) {
    const y = top + (1 - (t - lo) / (hi - lo)) * (bottom - top - 1);
    ctx.fillRect(stripX + stripW, Math.round(y), Math.round(5 * s), Math.max(1, Math.round(s)));
    ctx.fillText(formatFixed(t, digits), stripX + stripW + Math.round(8 * s), y);
  }
  ctx.textBaseline = 'top';
  ctx.fillText(unit, stripX, Math.round(3 * s));
}

// Encodes a canvas with the browser's own PNG encoder and offers it as a download.
export function savePng(canvas, filename) {
  canvas.toBlob((blob) => {
    if (!blob) return;
    const url = URL.createObjectURL(blob);
    const a = el('a', { href: url, download: filename });
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
  }, 'image/png');
}
