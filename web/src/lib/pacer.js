// Paces live images: they are shown at the mat's own rhythm, even when the network (or a reader's
// buffered pipe) hands several over at once. Each image gets a show time from its stamp, but no
// sooner after the one before than 3/4 of the mean spacing of the stamps, so images stamped in a
// cluster are spread out again. A small play-out delay absorbs jitter; an image more than
// maxLagUs late resynchronises the clock, so the view never trails far behind.
export class Pacer {
  constructor({ delayUs = 80000, maxLagUs = 500000, maxQueue = 64 } = {}) {
    this.delayUs = delayUs;
    this.maxLagUs = maxLagUs;
    this.maxQueue = maxQueue;
    this.clear();
  }

  clear() {
    this.queue = []; // [show time in image time, image]
    this.offset = null; // wall time (us) minus image time, plus the delay
    this.lastTime = null;
    this.lastShow = null;
    this.meanGap = null;
  }

  // An image with its time stamp time_us arrived at wall time nowUs.
  push(image, nowUs) {
    let t = Number(image.time_us);
    // No usable stamp, or one that goes backwards (a restart): the clock starts over.
    if (!Number.isFinite(t) || (this.lastTime !== null && t < this.lastTime)) {
      this.clear();
      t = nowUs;
    }
    if (this.lastTime !== null) {
      const gap = t - this.lastTime;
      this.meanGap = this.meanGap === null ? gap : this.meanGap + 0.1 * (gap - this.meanGap);
    }
    this.lastTime = t;
    let show = t;
    if (this.lastShow !== null && this.meanGap !== null) {
      show = Math.max(t, this.lastShow + 0.75 * this.meanGap);
    }
    if (this.offset === null || nowUs - (show + this.offset) > this.maxLagUs) {
      this.offset = nowUs - show + this.delayUs;
      this.queue = [];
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
