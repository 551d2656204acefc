// The live page against the real matd and one simulated mat at 25 images a second, in headless
// chromium at 1024x768: how far behind matd's stamp the pictures are drawn (the page's own
// measurement, window.matLiveFigures), and the main thread's time per picture, unthrottled and
// with the CPU slowed 4x (the DevTools protocol's throttling), split into script, style and
// layout, and paint (from the browser's trace). Medians and ratios to the frame budget side by
// side in one run.
//   scripts/bench-web.sh [--seconds S]
import {
  getJson,
  launch,
  sleep,
  startMat,
  startMatd,
  teardown,
  waitFor,
} from '../web/test/browser/harness.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : dflt;
};
const SECONDS = arg('--seconds', 15);
const FPS = 25;
const BUDGET_MS = 1000 / FPS;

const quantile = (v, q) => {
  if (!v.length) return NaN;
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * (s.length - 1)))];
};

// The union of intervals [start, end) (us), as a sorted disjoint list.
function union(iv) {
  const s = [...iv].sort((a, b) => a[0] - b[0]);
  const out = [];
  for (const [a, b] of s) {
    if (out.length && a <= out.at(-1)[1]) out.at(-1)[1] = Math.max(out.at(-1)[1], b);
    else out.push([a, b]);
  }
  return out;
}
const length = (u) => u.reduce((t, [a, b]) => t + b - a, 0);
// Length of the part of u (a union) outside v (a union).
function minus(u, v) {
  let t = 0;
  for (const [a, b] of u) {
    let cut = 0;
    for (const [c, d] of v) cut += Math.max(0, Math.min(b, d) - Math.max(a, c));
    t += b - a - cut;
  }
  return t;
}

const SCRIPT = new Set(['FunctionCall', 'EvaluateScript', 'FireAnimationFrame', 'TimerFire',
  'EventDispatch', 'RunMicrotasks', 'v8.callFunction', 'XHRReadyStateChange', 'V8.Execute']);
const STYLE_LAYOUT = new Set(['UpdateLayoutTree', 'RecalculateStyles', 'Layout',
  'ScheduleStyleRecalculation', 'InvalidateLayout', 'HitTest']);
const PAINT = new Set(['Paint', 'PrePaint', 'Layerize', 'UpdateLayer', 'UpdateLayerTree',
  'CompositeLayers', 'PaintImage', 'Commit', 'DecodeImage', 'ImageDecodeTask']);
const TASK = new Set(['RunTask', 'ThreadControllerImpl::RunTask']);

// Main-thread time (ms) of the page's renderer in a trace, by kind, and the wall time covered.
function mainThread(trace) {
  const events = JSON.parse(trace).traceEvents;
  const names = new Map();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain') {
      names.set(`${e.pid}:${e.tid}`, 0);
    }
  }
  for (const e of events) {
    const k = `${e.pid}:${e.tid}`;
    if (e.name === 'FireAnimationFrame' && names.has(k)) names.set(k, names.get(k) + 1);
  }
  const main = [...names.entries()].sort((a, b) => b[1] - a[1])[0][0];
  const iv = { script: [], style: [], paint: [], task: [] };
  let first = Infinity;
  let last = -Infinity;
  for (const e of events) {
    if (`${e.pid}:${e.tid}` !== main || e.ph !== 'X' || !(e.dur >= 0)) continue;
    const span = [e.ts, e.ts + e.dur];
    first = Math.min(first, e.ts);
    last = Math.max(last, e.ts + e.dur);
    if (SCRIPT.has(e.name)) iv.script.push(span);
    else if (STYLE_LAYOUT.has(e.name)) iv.style.push(span);
    else if (PAINT.has(e.name)) iv.paint.push(span);
    if (TASK.has(e.name)) iv.task.push(span);
  }
  const style = union(iv.style);
  const paint = union(iv.paint);
  const both = union([...style, ...paint]);
  return {
    script: minus(union(iv.script), both) / 1000, // forced layout inside script counts as layout
    style: length(style) / 1000,
    paint: minus(paint, style) / 1000,
    busy: length(union(iv.task)) / 1000,
    wallMs: (last - first) / 1000,
  };
}

// At one throttling rate: first the delays with nothing else running, then the main thread's
// time from a trace of as long (tracing itself slows the page a little).
async function measure(page, cdp, browser, rate) {
  const figures = () => page.evaluate(() => {
    const f = window.matLiveFigures;
    return { drawn: f.drawDelaysMs.length, delayUs: f.pacer.currentDelayUs,
      resyncs: f.pacer.resyncs, clears: f.pacer.clears };
  });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
  await sleep(7000); // longer than the pacer's window: it settles to the slower page
  const before = await figures();
  await page.evaluate(() => window.matLiveFigures.drawDelaysMs.splice(0));
  const t0 = Date.now();
  await sleep(SECONDS * 1000);
  const wall = (Date.now() - t0) / 1000;
  const delays = await page.evaluate(() => window.matLiveFigures.drawDelaysMs.splice(0));
  const { delayUs, resyncs, clears } = await figures();
  await browser.startTracing(page, {
    categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel'],
  });
  const t1 = Date.now();
  await sleep(SECONDS * 1000);
  const traced = (await figures()).drawn;
  const traceWall = (Date.now() - t1) / 1000;
  const trace = (await browser.stopTracing()).toString('utf8');
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  const m = mainThread(trace);
  return { rate, resyncs: resyncs - before.resyncs, clears: clears - before.clears, delays,
    delayUs, pictures: delays.length, wall, traced, traceWall, ...m };
}

function report(r) {
  const per = (ms) => ms / r.traced;
  const share = (100 * r.busy) / r.wallMs;
  console.log(`CPU slowed ${r.rate}x: ${(r.pictures / r.wall).toFixed(1)} pictures/s ` +
    `(${r.pictures} in ${r.wall.toFixed(1)} s), pacer delay ${(r.delayUs / 1000).toFixed(1)} ms, ` +
    `${r.resyncs} resyncs, ${r.clears} restarts`);
  console.log(`  stamp to picture: median ${quantile(r.delays, 0.5).toFixed(1)} ms, p95 ` +
    `${quantile(r.delays, 0.95).toFixed(1)} ms, p99 ${quantile(r.delays, 0.99).toFixed(1)} ms ` +
    '(target p99 at most 60 ms)');
  const total = per(r.script + r.style + r.paint);
  console.log(`  traced: ${(r.traced / r.traceWall).toFixed(1)} pictures/s; main thread per ` +
    `picture ${total.toFixed(2)} ms = script ${per(r.script).toFixed(2)} ms + style/layout ` +
    `${per(r.style).toFixed(2)} ms + paint ${per(r.paint).toFixed(2)} ms; ` +
    `${(total / BUDGET_MS).toFixed(2)}x the ${BUDGET_MS} ms frame budget (target at most 0.5x: ` +
    `20 ms); main thread busy ${share.toFixed(1)} % (all tasks)`);
}

const mat = await startMat('ttyACM0', ['--fps', String(FPS)]);
const matd = await startMatd();
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1024, height: 768 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${matd.url}#/live/ttyACM0`);
  await waitFor(async () => (await getJson(matd.url, 'api/mats')).mats?.length ||
    (await getJson(matd.url, 'api/mats')).length, 'the mat listed', 90000);
  await waitFor(() => page.evaluate(() => window.matLiveFigures?.drawDelaysMs.length > 50),
    'pictures drawn', 90000);
  const cdp = await page.context().newCDPSession(page);
  console.log(`live page, 1024x768, one mat at ${FPS} images/s, ${SECONDS} s each\n`);
  for (const rate of [1, 4]) report(await measure(page, cdp, browser, rate));
} finally {
  await teardown(browser, matd, mat);
}
