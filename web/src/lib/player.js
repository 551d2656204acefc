// The replay clock of a recording: which image to show, from the images' own times, the speed
// and the wall-clock time that passed.
export class Player {
  // times_us: the time of each image since the start, ascending.
  constructor(timesUs) {
    this.times = timesUs;
    this.index = 0;
    this.playing = false;
    this.speed = 1;
    this.clockUs = timesUs.length ? timesUs[0] : 0;
  }

  get count() {
    return this.times.length;
  }

  seek(k) {
    if (!this.count) return 0;
    this.index = Math.max(0, Math.min(this.count - 1, Math.round(k)));
    this.clockUs = this.times[this.index];
    return this.index;
  }

  step(n) {
    this.playing = false;
    return this.seek(this.index + n);
  }

  play() {
    if (!this.count) return;
    if (this.index >= this.count - 1) this.seek(0);
    this.playing = true;
  }

  pause() {
    this.playing = false;
  }

  // Moves the clock on by elapsedMs of wall time; returns the index to show. Stops at the end.
  advance(elapsedMs) {
    if (!this.playing || !this.count) return this.index;
    this.clockUs += elapsedMs * 1000 * this.speed;
    let k = this.index;
    while (k + 1 < this.count && this.times[k + 1] <= this.clockUs) k++;
    this.index = k;
    if (k === this.count - 1) this.playing = false;
    return k;
  }
}
