// Paces live images: they are shown at the mat's own rhythm, even when the network (or a reader's
// buffered pipe) hands several over at once. Each image gets a show time from its stamp, but no
// sooner after the one before than 3/4 of the mean spacing of the stamps, so images stamped in a
// cluster are spread out again. A play-out delay absorbs the jitter of the arrivals: it starts at
// delayUs and, once minSamples images have come, follows what it measures: the spread of the
// last windowSize transit times (arrival minus stamp) from the smallest to the jitterQuantile-th,
// plus marginUs. It grows at once (no image is shown before the new due time of the one before,
// so none out of order) and shrinks by a tenth of the excess an image (at least shrinkUs, at most
// a quarter of the spacing), so the pictures keep their rhythm. An image more than maxLagUs late,
// or due that far in the future, resynchronises the clock, so the view never trails behind nor
// stalls. An image numbered at or below the last one taken in is dropped (the same image from two
// sources, or one that came late), unless the numbers start over.
export class Pacer {
  constructor({
    delayUs = 80000,
    maxLagUs = 500000,
    maxQueue = 64,
    minSamples = 25,
    windowSize = 125,
    jitterQuantile = 0.98,
    marginUs = 12000,
    shrinkUs = 1000,
  } = {}) {
    this.delayUs = delayUs;
    this.maxLagUs = maxLagUs;
    this.maxQueue = maxQueue;
    this.minSamples = minSamples;
    this.windowSize = windowSize;
    this.jitterQuantile = jitterQuantile;
    this.marginUs = marginUs;
    this.shrinkUs = shrinkUs;
    this.resyncs = 0; // times the clock started over, for the page's figures
    this.clears = 0; // times everything started over
    this.clear();
  }

  // The play-out delay now in use (us): the offset of the clock beyond the smallest transit.
  get currentDelayUs() {
    return this.offset === null || this.base === null ? this.delayUs : this.offset - this.base;
  }

  clear() {
    this.clears++;
    this.queue = []; // [show time in image time, image]
    this.offset = null; // wall time (us) minus image time, plus the delay
    this.lastTime = null;
    this.lastShow = null;
    this.meanGap = null;
    this.lastSeq = null;
    this.clearTransits();
  }

  clearTransits() {
    this.transits = []; // ring of the last windowSize transit times (us)
    this.nextTransit = 0;
    this.base = null; // the smallest of them
    this.outliers = 0; // transits in a row left out
    this.wantDelayUs = null; // the delay the measurement asks for
  }

  // Notes one transit time; returns the offset the clock should have, or null while too few
  // have come to tell the jitter.
  measure(transit) {
    // One that far from the smallest is a stall, not jitter, and is left out (the clock's
    // resynchronisation deals with it); a window's worth of them in a row means the stamps'
    // clock moved, and the measurement starts over.
    if (this.base !== null && Math.abs(transit - this.base) > this.maxLagUs) {
      if (++this.outliers < this.windowSize) return null;
      this.clearTransits();
    }
    this.outliers = 0;
    if (this.transits.length < this.windowSize) this.transits.push(transit);
    else this.transits[this.nextTransit] = transit;
    this.nextTransit = (this.nextTransit + 1) % this.windowSize;
    const n = this.transits.length;
    if (n < this.minSamples) return null;
    const sorted = Float64Array.from(this.transits).sort();
    this.base = sorted[0];
    const spread = sorted[Math.floor(this.jitterQuantile * (n - 1))] - this.base;
    this.wantDelayUs = Math.min(spread + this.marginUs, this.maxLagUs);
    return this.base + this.wantDelayUs;
  }

  // An image with its time stamp time_us arrived at wall time nowUs.
  push(image, nowUs) {
    const seq = Number(image.seq);
    if (Number.isFinite(seq) && this.lastSeq !== null && seq <= this.lastSeq) {
      if (seq > this.lastSeq - 1000) return;
      this.clear(); // the mat's numbers started over
    }
    let t = Number(image.time_us);
    if (!Number.isFinite(t)) {
      // No stamp: shown as it comes, after the delay, on a clock of its own.
      this.clear();
      t = nowUs;
      this.offset = this.delayUs;
    } else if (this.lastTime !== null && t < this.lastTime) {
      t = this.lastTime; // a stamp going backwards is taken as the one before
    }
    if (Number.isFinite(seq)) this.lastSeq = seq;
    if (this.lastTime !== null) {
      const gap = t - this.lastTime;
      if (gap < 2 * this.maxLagUs) {
        this.meanGap = this.meanGap === null ? gap : this.meanGap + 0.1 * (gap - this.meanGap);
      }
    }
    this.lastTime = t;
    let show = t;
    if (this.lastShow !== null && this.meanGap !== null) {
      show = Math.max(t, this.lastShow + 0.75 * this.meanGap);
    }
    const late = this.offset === null ? 0 : nowUs - (show + this.offset);
    if (this.offset === null || show - t > this.maxLagUs || late > this.maxLagUs ||
        -late > this.maxLagUs + Math.max(this.delayUs, this.wantDelayUs || 0)) {
      if (this.offset !== null) this.resyncs++;
      show = t;
      this.offset = nowUs - t + this.delayUs;
      this.queue = [];
    }
    if (Number.isFinite(Number(image.time_us))) {
      const want = this.measure(nowUs - t);
      if (want !== null && want > this.offset) {
        this.offset = want;
      } else if (want !== null) {
        // A tenth of the excess an image, at least shrinkUs, at most a quarter of the spacing.
        const step = Math.max(this.shrinkUs, 0.1 * (this.offset - want));
        this.offset -= Math.min(step, 0.25 * (this.meanGap || 40000), this.offset - want);
      }
    }
    this.lastShow = show;
    this.queue.push([show, image]);
    if (this.queue.length > this.maxQueue) this.queue.shift();
  }

  // The image to show at wall time nowUs (the newest one that is due), or null.
  take(nowUs) {
    let due = null;
    while (this.queue.length && this.queue[0][0] + this.offset <= nowUs) {
      due = this.queue.shift()[1];
    }
    return due;
  }
}
