// The browser tests' world: simulated mats linked into the private /dev, the real matd serving
// the built page, and Debian's chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const env = process.env;
export const BIN = env.MAT_BIN_DIR;
export const WEB_DIR = env.MAT_WEB_DIR;
export const SHOTS = env.MAT_WEB_SHOTS || path.join(tmpdir(), 'web-screenshots');
const require = createRequire(path.join(env.MAT_WEB_NODE_MODULES || '.', 'x.js'));
const { chromium } = require('playwright-core');

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls fn until it returns something truthy; fails with `what` after timeoutMs.
export async function waitFor(fn, what, timeoutMs = 60000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(everyMs);
  }
}

class Child {
  constructor(argv, name) {
    this.name = name;
    this.out = '';
    this.err = '';
    this.proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => (this.out += d));
    this.proc.stderr.on('data', (d) => (this.err += d));
    this.exited = new Promise((r) => this.proc.on('exit', (code, sig) => r({ code, sig })));
    this.running = true;
    this.exited.then(() => (this.running = false));
  }

  async stop(sig = 'SIGTERM') {
    if (this.running) this.proc.kill(sig);
    const t = setTimeout(() => this.running && this.proc.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(t);
  }
}

const work = mkdtempSync(path.join(tmpdir(), 'webtest-'));
export function workFile(name) {
  return path.join(work, name);
}

// A simulated mat linked as /dev/<name>. Extra args go to matsim.
export async function startMat(name, args = []) {
  const images = workFile(`${name}.images`);
  const argv = [path.join(BIN, 'matsim'), '--baud', '230400', '--images', images, ...args,
    '--link', `/dev/${name}`];
  const c = new Child(argv, name);
  await waitFor(() => c.out.includes('\n') || !c.running, `matsim ${name} to start`, 20000);
  if (!c.running) throw new Error(`matsim ${name} ended: ${c.err}`);
  await waitFor(() => existsSync(`/dev/${name}`), `/dev/${name}`, 20000);
  c.imagesFile = images;
  // Every image matsim sent so far, each as an array of 448 numbers.
  c.sentImages = () => readFileSync(images, 'utf8').split('\n').filter(Boolean)
    .map((l) => l.split(',').map(Number));
  return c;
}

// The simulated mat's calibration as a file for matd's --calibration.
export async function simCalibration() {
  const file = workFile('sim.cal');
  const c = new Child([path.join(BIN, 'matsim'), '--write-calibration', file], 'matsim-cal');
  const { code } = await c.exited;
  if (code !== 0) throw new Error(`matsim --write-calibration: ${code} ${c.err}`);
  return file;
}

// matd on a loopback port (a free one unless `port` is given), serving the built page,
// recording into a folder of its own and keeping its state (the tares) in another, fresh
// unless `stateDir` names one (a restart that keeps them).
export async function startMatd(extra = [], { port = 0, stateDir = null } = {}) {
  const stamp = `${Date.now()}-${Math.random().toString(36).slice(2, 8)}`;
  const records = workFile(`records-${stamp}`);
  mkdirSync(records, { recursive: true });
  const state = stateDir || workFile(`state-${stamp}`);
  mkdirSync(state, { recursive: true });
  const argv = [path.join(BIN, 'matd'), '--listen', `127.0.0.1:${port}`, '--web-dir', WEB_DIR,
    '--record-dir', records, '--state-dir', state, ...extra];
  const c = new Child(argv, 'matd');
  const m = await waitFor(() => c.err.match(/listening on (\S+) port (\d+)/) || (!c.running && 'x'),
    'matd to listen', 30000);
  if (!c.running) throw new Error(`matd ended: ${c.err}`);
  c.url = `http://127.0.0.1:${m[2]}/`;
  c.records = records;
  c.stateDir = state;
  return c;
}

export async function getJson(base, p) {
  const r = await fetch(new URL(p, base));
  if (!r.ok) throw new Error(`${p}: ${r.status}`);
  return r.json();
}

// Every Content-Security-Policy violation a page of these tests reported: matd's policy must
// hold for the whole view (no inline script or style, nothing from elsewhere). teardown()
// fails the test file on any.
export const cspViolations = [];
const watched = new WeakSet();

function watchCsp(page) {
  if (watched.has(page)) return;
  watched.add(page);
  page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} blocked ${e.blockedURI || 'inline'}` +
        ` at ${e.sourceFile || '?'}:${e.lineNumber}`);
    });
  }).catch(() => {});
  page.on('console', (m) => {
    const t = m.text();
    if (t.startsWith('CSP violation') || t.includes('Content Security Policy')) {
      cspViolations.push(`${page.url()}: ${t}`);
    }
  });
}

export async function launch() {
  const browser = await chromium.launch({
    executablePath: env.MAT_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-dev-shm-usage', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  // Pages made either way (browser.newPage or a context's) are watched before they load.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (...a) => {
    const ctx = await newContext(...a);
    ctx.on('page', watchCsp);
    const newPage = ctx.newPage.bind(ctx);
    ctx.newPage = async (...b) => {
      const p = await newPage(...b);
      watchCsp(p);
      return p;
    };
    return ctx;
  };
  const newPage = browser.newPage.bind(browser);
  browser.newPage = async (...a) => {
    const p = await newPage(...a);
    watchCsp(p);
    return p;
  };
  return browser;
}

export function shotPath(name) {
  mkdirSync(SHOTS, { recursive: true });
  return path.join(SHOTS, name);
}

// The colour of every cell of a map canvas: 448 [r, g, b], read at each cell's centre.
export async function canvasCells(page, selector) {
  return page.$eval(selector, (c) => {
    const cell = c.width / 16;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let r = 0; r < 28; r++) {
      for (let col = 0; col < 16; col++) {
        const o = ((r * cell + cell / 2) * c.width + col * cell + cell / 2) * 4;
        out.push([d[o], d[o + 1], d[o + 2]]);
      }
    }
    return out;
  });
}

// The reference index rule of the colour maps: value v on lo..hi into 256 entries.
export function refIndex(v, lo, hi) {
  if (!(hi > lo) || !(v > lo)) return 0;
  if (v >= hi) return 255;
  return Math.floor(((v - lo) / (hi - lo)) * 255 + 0.5);
}

// Ends everything a test started, the browser first; then fails on any CSP violation seen.
export async function teardown(...things) {
  for (const t of things) {
    try {
      if (t && t.close) await t.close();
      else if (t && t.stop) await t.stop();
    } catch {
      // already gone
    }
  }
  if (cspViolations.length) {
    throw new Error(`Content-Security-Policy violations:\n${cspViolations.join('\n')}`);
  }
}

export function cleanWork() {
  rmSync(work, { recursive: true, force: true });
}

const LIVE = 'canvas.heat[data-map^="live"]';

// Every image matd sends on a mat's event stream, by number, as a client of its own sees them.
export function collectImages(base, mat) {
  const bySeq = new Map();
  const ctl = new AbortController();
  const once = async () => {
    const r = await fetch(new URL(`api/mats/${mat}/stream`, base), { signal: ctl.signal });
    if (!r.ok) return;
    const dec = new TextDecoder();
    let buf = '';
    let event = '';
    for await (const chunk of r.body) {
      buf += dec.decode(chunk, { stream: true });
      let nl;
      while ((nl = buf.indexOf('\n')) >= 0) {
        const line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ') && event === 'image') {
          const img = JSON.parse(line.slice(6));
          bySeq.set(img.seq, img);
          if (bySeq.size > 2000) bySeq.delete(bySeq.keys().next().value);
        } else if (line === '') event = '';
      }
    }
  };
  // Until the mat is known (and again should the stream end), the stream is asked for anew.
  (async () => {
    while (!ctl.signal.aborted) {
      await once().catch(() => {});
      await sleep(300);
    }
  })();
  return { bySeq, stop: () => ctl.abort() };
}

// Holds the live picture and returns matd's image of the number drawn. The picture stays held.
export async function holdSameImage(page, images) {
  if ((await page.getAttribute('#hold', 'aria-pressed')) !== 'true') await page.click('#hold');
  const seq = Number(await page.$eval(LIVE, (c) => c.dataset.seq));
  return waitFor(() => images.bySeq.get(seq), `image ${seq} on matd's stream`, 30000);
}

export async function release(page) {
  if ((await page.getAttribute('#hold', 'aria-pressed')) === 'true') await page.click('#hold');
}

process.on('exit', cleanWork);
