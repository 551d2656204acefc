// A device no probe recognised, in the live page's mat list: its state and reason, and the
// "Probe again" button, which finds the mat once the program that held its line has let go.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { launch, startMat, startMatd, teardown, waitFor } from './harness.mjs';

let mat;
let holder;
let matd;
let browser;
let page;

const item = 'li[data-mat="ttyACM0"]';
// Whether another program holds the line's lock (flock -n fails then).
const held = () => spawnSync('flock', ['-n', '/dev/ttyACM0', 'true']).status === 1;

function letGo() {
  try {
    process.kill(-holder.pid, 'SIGKILL');
  } catch {
    // gone already
  }
}

before(async () => {
  mat = await startMat('ttyACM0', []);
  // A reader of its own holds the line before matd first probes it.
  // In a group of its own: flock's command holds the lock too, and both end together.
  holder = spawn('flock', ['-n', '/dev/ttyACM0', 'sleep', '300'], { stdio: 'ignore',
    detached: true });
  await waitFor(held, 'the line held by another program', 20000);
  matd = await startMatd();
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(`${matd.url}#/live/ttyACM0`);
});

after(async () => {
  letGo();
  await teardown(browser, matd, mat);
});

test('a line in use is listed unrecognised, with the reason and a probe-again button', async () => {
  await waitFor(() => page.$(`${item}[data-state="unrecognised"]`), 'ttyACM0 unrecognised', 30000);
  assert.match(await page.textContent(`${item} .reason`), /^in use: another program holds/);
  assert.ok(await page.isVisible(`${item} button.probe-again`), 'the button is shown');
  assert.equal(await page.getAttribute(`${item} button.probe-again`, 'data-control'), '');
});

test('probe again, once the line is free, finds the mat', async () => {
  letGo();
  await waitFor(() => !held(), 'the line let go', 20000);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/mats/ttyACM0/probe') &&
    r.request().method() === 'POST');
  await page.click(`${item} button.probe-again`);
  assert.equal((await answered).status(), 202);
  await waitFor(() => page.$(`${item}[data-state="streaming"]`), 'ttyACM0 streaming', 30000);
  assert.equal(await page.isVisible(`${item} button.probe-again`), false);
  assert.equal(await page.textContent(`${item} .reason`), '');
});
