// Colour scales: a fixed one the fitter sets, or an automatic one that follows the load slowly
// and moves only in round steps, so the picture does not flicker from image to image.

// Smallest "round" number (1, 2, 2.5, 5 times a power of ten) at or above x; 1 for x <= 0.
export function niceCeil(x) {
  if (!(x > 0) || !Number.isFinite(x)) return 1;
  const p = Math.pow(10, Math.floor(Math.log10(x)));
  for (const m of [1, 2, 2.5, 5, 10]) {
    if (m * p >= x * (1 - 1e-12)) return m * p;
  }
  return 10 * p;
}

// Round tick values from lo to hi, about `count` of them, both ends included when round.
export function niceTicks(lo, hi, count = 5) {
  if (!(hi > lo)) return [lo];
  const step = niceCeil((hi - lo) / Math.max(1, count));
  const ticks = [];
  const first = Math.ceil(lo / step - 1e-9) * step;
  for (let v = first; v <= hi + step * 1e-9; v += step) {
    ticks.push(Math.round(v / step) * step + 0);
  }
  return ticks;
}

// Automatic scale: a smoothed peak (rises quickly, falls slowly) and an upper end that changes
// only when the smoothed peak leaves the band [40 %, 100 %] of it, always to a round number.
export class AutoScale {
  constructor({ rise = 0.3, fall = 0.03, floor = 1 } = {}) {
    this.rise = rise;
    this.fall = fall;
    this.floor = floor;
    this.smoothed = null;
    this.hi = null;
  }

  // Takes an image's peak; returns the upper end of the scale to draw it with.
  update(peak) {
    const p = Number.isFinite(peak) && peak > 0 ? peak : 0;
    if (this.smoothed === null) this.smoothed = p;
    else this.smoothed += (p > this.smoothed ? this.rise : this.fall) * (p - this.smoothed);
    const want = Math.max(this.floor, this.smoothed * 1.1);
    if (this.hi === null || want > this.hi || want < 0.4 * this.hi) this.hi = niceCeil(want);
    return this.hi;
  }

  reset() {
    this.smoothed = null;
    this.hi = null;
  }
}
