// The offline splash page in headless Chromium: it leaves for the chart application as soon as the
// browser is online, waits while it is not, and its window buttons call the window host.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { nativeBridgeScript, startHarness, WAIT_MS } from '../../support/index.mjs';
import { installVendorSite } from '../../support/vendor-server.mjs';
import { freezeClock, VENDOR_TEST_BROWSER_ARGS } from '../../support/vendor-server-pages.mjs';

const SPLASH = 'http://vornak.localhost/offline_splash.html';
const CHECKING = 'Đang kiểm tra kết nối tới https://vornak.example/chart ...';
const WAITING = 'Đang tự động kiểm tra kết nối mỗi 3 giây...';

let h;
before(async () => { h = await startHarness({ args: VENDOR_TEST_BROWSER_ARGS }); });
after(async () => { await h?.close(); });

async function openSplash(ipc = {}, scripts = []) {
  h.server.reset();
  installVendorSite(h.server, { canvasDelayMs: -1 });
  const opened = await h.newPage({ ipc, scripts });
  await freezeClock(opened.page);
  const leaves = opened.page.waitForRequest(/^https:\/\/vornak\.example\/chart/, { timeout: WAIT_MS }).catch(() => null);
  await opened.page.goto(SPLASH, { waitUntil: 'domcontentloaded' });
  return { ...opened, leaves };
}

const status = (page) => page.textContent('#netStatus');

test('online: the page leaves for the chart application within 3000 ms, without parameters', async () => {
  const { page, context, leaves } = await openSplash();
  assert.equal(await page.title(), 'Vornak Plotmere — Đang kết nối máy chủ...');
  assert.equal(await status(page), WAITING);
  const entries = await page.evaluate(() => history.length);
  await page.clock.runFor(2990);
  assert.equal(page.url(), SPLASH, 'not before the first check');
  await page.clock.runFor(20);
  const request = await leaves;
  assert.ok(request, 'the page did not leave');
  assert.equal(request.url(), 'https://vornak.example/chart');
  await page.waitForURL('https://vornak.example/chart');
  assert.equal(await page.evaluate(() => history.length), entries, 'the chart replaced the splash page in the history');
  await context.close();
});

test('offline: the page stays, and the reconnect button only changes the status line', async () => {
  const { page, context, leaves } = await openSplash();
  await context.setOffline(true);
  await page.clock.runFor(9500);
  assert.equal(page.url(), SPLASH);
  assert.equal(await status(page), WAITING);
  await page.click('#btnRetry');
  assert.equal(await status(page), CHECKING);
  await page.clock.runFor(3500);
  assert.equal(page.url(), SPLASH);

  // Back online: the browser's online event takes the page to the chart application at once.
  await context.setOffline(false);
  const request = await leaves;
  assert.ok(request);
  assert.equal(request.url(), 'https://vornak.example/chart');
  await context.close();
});

test('the window buttons call the window host with the command name alone', async () => {
  const { page, context, ipc } = await openSplash();
  await context.setOffline(true);
  for (const id of ['#btnMin', '#btnMax', '#btnClose']) await page.click(id);
  await ipc.waitForCalls(3);
  assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.argsMissing]), [
    ['app_window_minimize', true],
    ['app_window_toggle_maximize', true],
    ['app_window_close', true],
  ]);
  await context.close();
});

test('a failing or missing window host leaves the buttons harmless', async () => {
  for (const ipc of [false, { throwOn: '*' }]) {
    const { page, context, errors } = await openSplash(ipc);
    await context.setOffline(true);
    for (const id of ['#btnMin', '#btnMax', '#btnClose']) await page.click(id);
    assert.equal(page.url(), SPLASH);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('in a terminal window the window buttons are hidden and the title bar is a drag region', async () => {
  const { page, context } = await openSplash({}, [nativeBridgeScript()]);
  await context.setOffline(true);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.win-controls')).display), 'none');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-vornak-drag-region]')].map((e) => e.className)),
    ['titlebar', 'caption']);
  await context.close();
});
