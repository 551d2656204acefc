// The metrics of a recording over time: total load, left/right symmetry and the centre of
// pressure forward/back, as three small plots on one time axis with a marker at the replay's
// position. Drawn with uPlot (small, fast canvas charts).
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { el } from './dom.js';

const SERIES = [
  ['total', 'Total load', '#1f6fb2'],
  ['symmetry_pct', 'Left/right symmetry (%)', '#b2401f'],
  ['cop_row', 'Centre of pressure (row, 0 = front)', '#2a8a3a'],
];

export class SeriesPlot {
  constructor(series, { onSeek = null } = {}) {
    this.root = el('div', { class: 'series-plot', id: 'series-plot' });
    this.plots = [];
    this.marker = null;
    const t = series && Array.isArray(series.t_s) ? series.t_s : [];
    for (const [key, label, color] of SERIES) {
      const y = (series && series[key]) || [];
      const box = el('div', { class: 'plot', 'data-series': key });
      this.root.append(el('h3', { class: 'plot-title' }, label), box);
      const opts = {
        width: 400,
        height: 120,
        legend: { show: false },
        cursor: { drag: { x: false, y: false }, points: { show: false } },
        scales: { x: { time: false } },
        axes: [
          { label: key === 'cop_row' ? 'time (s)' : '', size: key === 'cop_row' ? 44 : 28 },
          { size: 64 },
        ],
        series: [{}, { label, stroke: color, width: 1.5, spanGaps: false,
          value: (u, v) => (v === null ? '\u2013' : v.toFixed(1)) }],
        hooks: {
          draw: [(u) => this.drawMarker(u)],
        },
      };
      const data = [t, y.map((v) => (Number.isFinite(v) ? v : null))];
      const plot = new uPlot(opts, data, box);
      if (onSeek) {
        plot.over.addEventListener('click', () => {
          const idx = plot.cursor.left;
          if (idx !== null && idx >= 0) onSeek(plot.posToVal(idx, 'x'));
        });
      }
      this.plots.push(plot);
    }
    this.resize = () => {
      const w = Math.max(240, this.root.clientWidth || 400);
      for (const p of this.plots) p.setSize({ width: w, height: 120 });
    };
    this.observer = new ResizeObserver(this.resize);
    this.observer.observe(this.root);
  }

  setMarker(tSeconds) {
    this.marker = tSeconds;
    for (const p of this.plots) p.redraw(false, false);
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

  destroy() {
    this.observer.disconnect();
    for (const p of this.plots) p.destroy();
  }
}
