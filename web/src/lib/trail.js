// The recent path of the centre of pressure: a bounded ring of points, oldest first.
export class Trail {
  constructor(capacity = 50) {
    this.capacity = capacity;
    this.points = [];
  }

  // A point {row, col}, or null when the image had no load (which breaks the path).
  push(p) {
    this.points.push(p);
    if (this.points.length > this.capacity) this.points.shift();
  }

  clear() {
    this.points = [];
  }

  // Runs of consecutive points with no gap, each at least two points long.
  segments() {
    const out = [];
    let run = [];
    for (const p of this.points) {
      if (p) run.push(p);
      else {
        if (run.length > 1) out.push(run);
        run = [];
      }
    }
    if (run.length > 1) out.push(run);
    return out;
  }
}
