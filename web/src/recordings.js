// Loading recordings: their summary, maps and series, and their images in bounded pages.
import { api } from './api.js';

export const PAGE = 500;

export function recordingPath(id) {
  return `recordings/${encodeURIComponent(id)}`;
}

export function fileUrl(id) {
  return `api/${recordingPath(id)}/file`;
}

// Images of one recording, fetched a page at a time and kept (at most `maxPages` pages). k is
// the position from 0; matd numbers a recording's images from 1, as its file does.
export class FrameStore {
  constructor(id, total, maxPages = 40) {
    this.id = id;
    this.total = total;
    this.maxPages = maxPages;
    this.pages = new Map(); // page number -> frames
    this.pending = new Map();
  }

  page(k) {
    const p = Math.floor(k / PAGE);
    if (this.pages.has(p)) {
      const frames = this.pages.get(p);
      this.pages.delete(p); // most recently used last
      this.pages.set(p, frames);
      return Promise.resolve(frames);
    }
    if (this.pending.has(p)) return this.pending.get(p);
    const req = api(`${recordingPath(this.id)}/frames?from=${p * PAGE + 1}&count=${PAGE}`).then((r) => {
      this.pending.delete(p);
      if (Number.isFinite(r.total)) this.total = r.total;
      this.pages.set(p, r.frames);
      while (this.pages.size > this.maxPages) this.pages.delete(this.pages.keys().next().value);
      return r.frames;
    }, (e) => {
      this.pending.delete(p);
      throw e;
    });
    this.pending.set(p, req);
    return req;
  }

  // The frame at index k if loaded, else null (and its page is asked for).
  peek(k) {
    const p = Math.floor(k / PAGE);
    const frames = this.pages.get(p);
    if (frames) return frames[k - p * PAGE] || null;
    this.page(k).catch(() => {});
    return null;
  }

  async get(k) {
    const frames = await this.page(k);
    return frames[k - Math.floor(k / PAGE) * PAGE] || null;
  }
}
