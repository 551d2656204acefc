// A fleet view (matd --fleet) of two boards on a real mosquitto: one board a matd with a
// simulated mat, the other played with mosquitto_pub as a board publishes. The Boards page lists
// both with their mats, each mat's live picture comes, and a board that dies goes offline.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { BIN, WEB_DIR, getJson, launch, shotPath, startMat, startMatd, teardown, waitFor } from './harness.mjs';

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function run(argv) {
  const p = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'] });
  p.err = '';
  p.stderr.on('data', (d) => (p.err += d));
  p.exited = new Promise((r) => p.on('exit', r));
  p.stop = async () => {
    if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
    await p.exited;
  };
  return p;
}

let broker;
let mat;
let board;
let fleet;
let played;
let browser;
let page;
let url;

const VALUES = Array.from({ length: 448 }, (_, i) => (i * 7) % 400);

before(async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'fleet-'));
  const port = await freePort();
  writeFileSync(path.join(dir, 'mosquitto.conf'),
    `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n` +
    `user ${process.env.USER || 'root'}\n`);
  broker = run(['/usr/sbin/mosquitto', '-c', path.join(dir, 'mosquitto.conf')]);
  url = `mqtt://127.0.0.1:${port}`;
  const pub = (topic, msg, retain) => run(['/usr/bin/mosquitto_pub', '-p', String(port), '-h',
    '127.0.0.1', '-q', '1', ...(retain ? ['-r'] : []), '-t', topic, '-m', msg]).exited;
  await waitFor(async () => (await pub('probe/hello', 'x', false)) === 0, 'mosquitto', 20000);

  mat = await startMat('ttyACM0', []);
  board = await startMatd(['--mqtt', url, '--board', 'stable1', '--mqtt-images', '1']);
  const fp = await freePort();
  fleet = run([path.join(BIN, 'matd'), '--listen', `127.0.0.1:${fp}`, '--web-dir', WEB_DIR,
    '--state-dir', path.join(dir, 'fleet-state'), '--fleet', url]);
  fleet.url = `http://127.0.0.1:${fp}/`;

  // The second board, as a board publishes: its status and mat retained, then images.
  const base = 'mattools/v1/stable2';
  await pub(`${base}/status`, JSON.stringify({ state: 'online', since: new Date().toISOString() }),
    true);
  await pub(`${base}/mats/ttyACM0/state`, JSON.stringify({ name: 'ttyACM0', type: 'MT_SAT_1',
    speed: 230400, protocol: 'binary', state: 'streaming', reason: null, unit: 'raw' }), true);
  played = run(['/usr/bin/mosquitto_pub', '-p', String(port), '-h', '127.0.0.1', '-t',
    `${base}/mats/ttyACM0/image`, '-l']);
  let seq = 0;
  played.timer = setInterval(() => {
    seq += 1;
    played.stdin.write(`${JSON.stringify({ mat: 'ttyACM0', seq, time_us: Date.now() * 1000,
      rows: 28, cols: 16, unit: 'raw', values: VALUES, metrics: {} })}\n`);
  }, 200);

  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
});

after(async () => {
  if (played) clearInterval(played.timer);
  if (played) played.stdin.end();
  await teardown(browser, fleet, board, mat, played, broker);
});

const boardSel = (name) => `#boards li.board[data-board="${name}"]`;

test('the Boards page lists both boards online with their mats and image ages', async () => {
  await page.goto(`${fleet.url}#/boards`);
  for (const b of ['stable1', 'stable2']) {
    await waitFor(async () => (await page.getAttribute(boardSel(b), 'data-state')) === 'online',
      `${b} online`, 90000);
    await waitFor(async () => (await page.getAttribute(`${boardSel(b)} li.mat`, 'data-state'))
      === 'streaming', `${b}'s mat streaming`, 90000);
    assert.match(await page.textContent(`${boardSel(b)} .since`), /^since \d\d:\d\d:\d\d$/);
    const age = await waitFor(async () => {
      const t = await page.textContent(`${boardSel(b)} li.mat .age`);
      return /^last image \d+\.\d s ago$/.test(t) && t;
    }, `${b}'s image age`, 30000);
    assert.ok(Number(age.match(/([\d.]+) s/)[1]) < 10, age);
  }
  await page.screenshot({ path: shotPath('boards.png') });
});

test('a mat of each board shows its live picture', async () => {
  for (const name of ['stable1/ttyACM0', 'stable2/ttyACM0']) {
    await page.goto(`${fleet.url}#/boards`);
    await page.click(`li.mat[data-mat="${name}"] a.live`);
    await waitFor(() => page.url().endsWith(`#/live/${encodeURIComponent(name)}`), 'the live page');
    const seq = () => page.$eval('canvas.heat[data-map^="live"]', (c) => Number(c.dataset.seq));
    const first = await waitFor(seq, `an image of ${name}`, 60000);
    await waitFor(async () => (await seq()) > first + 2, `${name}'s images to go on`, 30000);
  }
  // The played board's image is served as it sent it, renamed.
  const img = await getJson(fleet.url, 'api/mats/stable2%2FttyACM0/image');
  assert.equal(img.mat, 'stable2/ttyACM0');
  assert.deepEqual(img.values, VALUES);
});

test('a board whose matd dies shows offline', async () => {
  await page.goto(`${fleet.url}#/boards`);
  await board.stop('SIGKILL');
  await waitFor(async () => (await page.getAttribute(boardSel('stable1'), 'data-state'))
    === 'offline', 'stable1 offline', 30000);
  assert.equal(await page.getAttribute(`${boardSel('stable1')} li.mat`, 'data-state'), 'gone');
  assert.equal(await page.getAttribute(boardSel('stable2'), 'data-state'), 'online');
});
