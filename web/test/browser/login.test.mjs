// Token sign-in: matd with a token answers 401 until the page has signed in; the cookie of
// POST /api/login then carries the requests and the event streams.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { launch, startMat, startMatd, teardown, waitFor, workFile } from './harness.mjs';

const TOKEN = 'fitter-7Q2x-board-42';
let mat;
let matd;
let browser;
let page;

before(async () => {
  const file = workFile('token');
  writeFileSync(file, `${TOKEN}\n`, { mode: 0o600 });
  mat = await startMat('ttyACM0', []);
  matd = await startMatd(['--token-file', file]);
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
