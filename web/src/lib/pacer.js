// Paces live images: they are shown at the mat's own rhythm, even when the network (or a reader's
// buffered pipe) hands several over at once. Each image gets a show time from its stamp, but no
// sooner after the one before than 3/4 of the mean spacing of the stamps, so images stamped in a
// cluster are spread out again. A small play-out delay absorbs jitter; an image more than
// maxLagUs late, or due that far in the future, resynchronises the clock, so the view never
// trails behind nor stalls. An image numbered at or below the last one taken in is dropped
// (the same image from two sources, or one that came late), unless the numbers start over.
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
    this.lastSeq = null;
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
        -late > this.maxLagUs + this.delayUs) {
      show = t;
      this.offset = nowUs - t + this.delayUs;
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
