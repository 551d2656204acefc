// Token sign-in: matd with a token answers 401 until the page has signed in; the cookie of
// POST /api/login then carries the requests and the event streams. A viewer's page shows no
// control; signing out ends the session. matd's CSP is watched, and seen to be.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { cspViolations, launch, startMat, startMatd, teardown, waitFor, workFile }
  from './harness.mjs';

const TOKEN = 'fitter-7Q2x-board-42';
const VIEWER = 'viewer-9Kp3-board-42';
let mat;
let matd;
let browser;
let page;

before(async () => {
  const file = workFile('token');
  writeFileSync(file, `${TOKEN}\n`, { mode: 0o600 });
  const viewerFile = workFile('viewer-token');
  writeFileSync(viewerFile, `${VIEWER}\n`, { mode: 0o600 });
  mat = await startMat('ttyACM0', []);
  matd = await startMatd(['--token-file', file, '--viewer-token-file', viewerFile]);
  browser = await launch();
  page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.on('pageerror', (e) => console.error('page error:', e.message));
});

after(async () => {
  await teardown(browser, matd, mat);
});

test('the page asks for the token, refuses a wrong one, and works after the right one', async () => {
  const r = await fetch(new URL('api/mats', matd.url));
  assert.equal(r.status, 401, 'matd wants the token');
  await page.goto(`${matd.url}#/live`);
  await page.waitForSelector('#login[open]', { timeout: 30000 });
  await page.fill('#login-token', 'wrong');
  await page.click('#login-form button[type="submit"]');
  await waitFor(async () => (await page.textContent('#login-error')).length > 0,
    'the refusal shown');
  assert.ok(await page.$('#login[open]'), 'the dialog stays for another try');
  await page.fill('#login-token', TOKEN);
  await page.click('#login-form button[type="submit"]');
  await waitFor(async () => !(await page.$('#login[open]')), 'the dialog to close');
  await waitFor(() => page.$('#mat-list li[data-mat="ttyACM0"][data-state="streaming"]'),
    'the mat listed', 90000);
  // Images come through the event stream, which only the cookie can authorise.
  const first = await waitFor(() => page.$eval('canvas.heat[data-map^="live"]',
    (c) => Number(c.dataset.seq)), 'an image drawn', 30000);
  await waitFor(async () => (await page.$eval('canvas.heat[data-map^="live"]',
    (c) => Number(c.dataset.seq))) > first + 5, 'the stream to go on');
  const cookies = await page.context().cookies();
  const c = cookies.find((x) => x.name === 'matd_token');
  assert.ok(c && c.httpOnly, 'an HttpOnly cookie holds the token');
});

async function signIn(p, token) {
  await p.goto(`${matd.url}#/live`);
  await p.waitForSelector('#login[open]', { timeout: 30000 });
  await p.fill('#login-token', token);
  await p.click('#login-form button[type="submit"]');
  await waitFor(async () => !(await p.$('#login[open]')), 'the dialog to close');
  await waitFor(() => p.$('#mat-list li[data-mat="ttyACM0"][data-state="streaming"]'),
    'the mat listed', 90000);
}

test('a viewer sees no control, the control token all of it; signing out ends the session',
  async () => {
    const viewerCtx = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    const viewer = await viewerCtx.newPage();
    await signIn(viewer, VIEWER);
    assert.equal(await viewer.getAttribute('body', 'data-right'), 'viewer');
    for (const sel of ['#tare', '#rec-toggle', '#tare-clear']) {
      assert.equal(await viewer.isVisible(sel), false, `${sel} hidden from a viewer`);
    }
    assert.ok(await viewer.isVisible('canvas.heat[data-map^="live"]'), 'the picture shown');
    await viewer.goto(`${matd.url}#/console`);
    await viewer.waitForSelector('#console-out');
    assert.equal(await viewer.isVisible('#console-line'), false, 'no console line to send');
    // Even a hand-made request is refused on the board.
    const status = await viewer.evaluate(async () => (await fetch('api/mats/ttyACM0/tare', {
      method: 'POST', body: '{"frames":1}', headers: { 'Content-Type': 'application/json' },
    })).status);
    assert.equal(status, 403);

    assert.equal(await page.getAttribute('body', 'data-right'), 'control');
    assert.ok(await page.isVisible('#tare'), 'the control token tares');

    await viewer.click('#sign-out');
    await viewer.waitForSelector('#login[open]', { timeout: 30000 });
    const after = await viewer.evaluate(async () => (await fetch('api/mats')).status);
    assert.equal(after, 401, 'the session ended');
    await viewerCtx.close();
  });

test('an inline script is refused by the policy and reported', async () => {
  const before = cspViolations.length;
  await page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.injected = 1;';
    document.body.append(s);
  });
  await waitFor(() => cspViolations.length > before, 'the violation reported', 10000);
  assert.equal(await page.evaluate(() => window.injected), undefined, 'the script did not run');
  cspViolations.splice(before); // seen to work: not a fault of the page
});
