// The figures of a recording over time, as matd gives them: total load, left/right symmetry and
// the centre of pressure forward/back, as small plots on one time axis with a marker at the
// replay's position; or two recordings' lines on the same plots (the report). Every axis is labelled with its unit. Drawn with uPlot (small, fast canvas
// charts).
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { el } from './dom.js';

const SERIES = [
  ['total', 'Total load', '#1f6fb2'],
  ['symmetry_pct', 'Left/right symmetry (+ = left heavier)', '#b2401f'],
  ['cop_row', 'Centre of pressure (0 = front)', '#2a8a3a'],
];
// Lines of two rides on one plot: A blue, B orange (told apart by colour-blind readers too).
const RIDE_COLORS = ['#1f6fb2', '#e08a00'];

export const FONT_PX = 13;
const FONT = `${FONT_PX}px system-ui, sans-serif`;
const LABEL_FONT = `bold ${FONT_PX}px system-ui, sans-serif`;

// The unit of a series: matd's, else what the figure is measured in without a calibration.
function unitOf(units, key) {
  if (units && units[key]) return units[key];
  return { total: 'raw', symmetry_pct: '%', cop_row: 'row', t_s: 's' }[key] || '';
}

export class SeriesPlot {
  // rides: [{series, units, label}] (matd's series and series_units of each recording), drawn
  // on shared plots; width: a fixed width in CSS pixels (else the box's own).
  constructor(rides, { onSeek = null, width = null, height = 130 } = {}) {
    this.root = el('div', { class: 'series-plot', id: 'series-plot' });
    this.plots = [];
    this.marker = null;
    this.segments = [];
    const times = rides.map((r) => (r.series && Array.isArray(r.series.t_s) ? r.series.t_s : []));
    const tUnit = unitOf(rides[0] && rides[0].units, 't_s');
    if (rides.length > 1) {
      // The swatch's colour through the style object: the board's policy refuses style attributes.
      this.root.append(el('p', { class: 'plot-legend' }, ...rides.map((r, i) => {
        const span = el('span', {}, r.label);
        span.style.setProperty('--ride', RIDE_COLORS[i % 2]);
        return span;
      })));
    }
    for (const [key, title, color] of SERIES) {
      const unit = unitOf(rides[0] && rides[0].units, key);
      const box = el('div', { class: 'plot', 'data-series': key, 'data-unit': unit });
      this.root.append(el('h3', { class: 'plot-title' }, `${title} (${unit})`), box);
      const tables = rides.map((r, i) => [times[i],
        ((r.series && r.series[key]) || []).map((v) => (Number.isFinite(v) ? v : null))]);
      const data = tables.length === 1 ? tables[0] : uPlot.join(tables);
      const opts = {
        width: width || 400,
        height,
        legend: { show: false },
        cursor: { drag: { x: false, y: false }, points: { show: false } },
        scales: { x: { time: false } },
        axes: [
          { label: `time (${tUnit})`, labelSize: 20, size: 36, font: FONT, labelFont: LABEL_FONT },
          { label: unit, labelSize: 20, size: 60, font: FONT, labelFont: LABEL_FONT },
        ],
        series: [{}, ...rides.map((r, i) => ({ label: r.label || title,
          stroke: rides.length > 1 ? RIDE_COLORS[i % 2] : color, width: 1.5, spanGaps: false }))],
        hooks: {
          draw: [(u) => {
            this.drawSegments(u);
            this.drawMarker(u);
          }],
        },
      };
      const plot = new uPlot(opts, data, box);
      if (onSeek) {
        plot.over.addEventListener('click', () => {
          const idx = plot.cursor.left;
          if (idx !== null && idx >= 0) onSeek(plot.posToVal(idx, 'x'));
        });
      }
      this.plots.push(plot);
    }
    this.observer = null;
    if (!width) {
      this.observer = new ResizeObserver(() => {
        const w = Math.max(240, this.root.clientWidth || 400);
        for (const p of this.plots) p.setSize({ width: w, height });
      });
      this.observer.observe(this.root);
    }
  }

  setMarker(tSeconds) {
    this.marker = tSeconds;
    for (const p of this.plots) p.redraw(false, false);
  }

  // Segments of the ride as bands over the plots, each with its label: [{from_s, to_s, text}]
  // (to_s null: open to the end).
  setSegments(list) {
    this.segments = Array.isArray(list) ? list : [];
    for (const p of this.plots) p.redraw(false, false);
  }

  drawSegments(u) {
    if (!this.segments.length) return;
    const ctx = u.ctx;
    const top = u.bbox.top;
    const h = u.bbox.height;
    const ratio = u.bbox.width / Math.max(1, u.over.clientWidth || u.bbox.width);
    ctx.save();
    ctx.font = `${Math.round(FONT_PX * ratio)}px system-ui, sans-serif`;
    ctx.textBaseline = 'top';
    this.segments.forEach((sg, i) => {
      const x0 = u.valToPos(sg.from_s, 'x', true);
      const end = sg.to_s === null || sg.to_s === undefined ? u.scales.x.max : sg.to_s;
      const x1 = u.valToPos(end, 'x', true);
      ctx.fillStyle = i % 2 ? 'rgba(11,99,182,0.10)' : 'rgba(224,138,0,0.12)';
      ctx.fillRect(x0, top, Math.max(1, x1 - x0), h);
      ctx.fillStyle = '#333';
      ctx.fillText(sg.text, x0 + 3 * ratio, top + 2 * ratio, Math.max(0, x1 - x0 - 4 * ratio));
    });
    ctx.restore();
  }

  drawMarker(u) {
    if (this.marker === null) return;
    const x = u.valToPos(this.marker, 'x', true);
    const ctx = u.ctx;
    ctx.save();
    ctx.strokeStyle = '#d00';
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.moveTo(x, u.bbox.top);
    ctx.lineTo(x, u.bbox.top + u.bbox.height);
    ctx.stroke();
    ctx.restore();
  }

  // Each plot as a PNG data address, for a page that prints (the plots are drawn by then).
  images() {
    return this.plots.map((p, i) => ({ key: SERIES[i][0], src: p.ctx.canvas.toDataURL('image/png') }));
  }

  destroy() {
    if (this.observer) this.observer.disconnect();
    for (const p of this.plots) p.destroy();
  }
}
