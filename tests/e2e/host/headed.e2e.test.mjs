// The window host with a display (a private Xvfb server through xvfb-run, no window manager):
// chromeless app windows of the asked size, links of outside schemes that reach the navigation
// handler and never an outside program, and the native window handle.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { invoke, pageAt, sleep, startApp, waitFor } from './harness.mjs';

const haveXvfb = existsSync('/usr/bin/xvfb-run');
const haveWm = haveXvfb && existsSync('/usr/bin/openbox') && existsSync('/usr/bin/xprop');

describe('a window on a display', { skip: !haveXvfb && 'xvfb-run is not installed' }, () => {
  let app, browser, page, bin, launched;

  before(async () => {
    // Openers of the desktop that note every call: first on the program's PATH, so the browser
    // would find them if the host did not put its own first.
    bin = mkdtempSync(path.join(tmpdir(), 'vornak-host-openers-'));
    launched = path.join(bin, 'launched.log');
    for (const name of ['xdg-open', 'xdg-email', 'gio']) {
      writeFileSync(path.join(bin, name), `#!/bin/sh\necho "${name} $*" >> '${launched}'\n`);
      chmodSync(path.join(bin, name), 0o755);
    }
    // And a desktop that has an application for mailto: and tg: links, so a browser left to
    // itself would hand such links on.
    const config = path.join(bin, 'config'), data = path.join(bin, 'data', 'applications');
    mkdirSync(config, { recursive: true });
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(config, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/mailto=vornak-test-opener.desktop\nx-scheme-handler/tg=vornak-test-opener.desktop\n');
    writeFileSync(path.join(data, 'vornak-test-opener.desktop'),
      `[Desktop Entry]\nType=Application\nName=Test opener\nExec=${path.join(bin, 'xdg-open')} %u\nMimeType=x-scheme-handler/mailto;x-scheme-handler/tg;\n`);
    app = startApp('one', {
      headed: true,
      env: { PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(bin, 'data') },
    });
    await app.line(/^READY main$/);
    browser = await app.connect();
    page = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html$/);
    await page.waitForLoadState('load');
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await app?.cleanup();
    if (bin) rmSync(bin, { recursive: true, force: true });
  });

  test('the window is chromeless and has the inner size asked for', { timeout: 120_000 }, async () => {
    // A tabbed browser window spends about 140 px above the page on its tab strip and address bar;
    // an app window only its caption.
    const chrome = await page.evaluate(() => window.outerHeight - window.innerHeight);
    assert.ok(chrome < 100, `${chrome} px of browser chrome above the page`);
    assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), [900, 600]);
  });

  test('links of outside schemes reach the handler, open nothing, and leave the page usable', { timeout: 120_000 }, async () => {
    await page.click('#tg');
    await app.line(/^NAV main 0 tg:\/\/resolve\?domain=refuse_tg$/);
    await page.click('#mail');
    await app.line(/^NAV main 0 mailto:refuse@example\.com$/);
    // Even links the handler lets through are not handed to the desktop by the browser: links
    // leave the program only through the program's own policy.
    await page.click('#mail_ok');
    await app.line(/^NAV main 1 mailto:allowed@example\.com$/);
    await page.click('#tg_ok');
    await app.line(/^NAV main 1 tg:\/\/resolve\?domain=allowed_tg$/);
    await sleep(1000); // an opener started by the browser would have written by now
    assert.equal(existsSync(launched) ? readFileSync(launched, 'utf8') : '', '');
    // No prompt of the browser's own holds the page: clicks still arrive.
    await page.evaluate(() => { window.__clicks = 0; document.getElementById('plain').onclick = () => { window.__clicks++; }; });
    await page.click('#plain');
    await page.waitForFunction(() => window.__clicks === 1);
    assert.equal(page.url(), 'http://vornak.localhost/index.html');
  });

  test('the native handle names the window\'s X window, and the page keeps its title', { timeout: 120_000 }, async () => {
    const a = await invoke(page, 'native_handle', {});
    assert.equal(a.ok, true, a.error);
    assert.ok(Number.isInteger(a.value) && a.value > 0);
    assert.deepEqual(await invoke(page, 'native_handle', {}), a);
    await waitFor('the title to come back', async () => (await page.evaluate(() => document.title)) === 'Local page');
  });

  test('without a window manager states are kept by the host, and moving the window is refused clearly', { timeout: 120_000 }, async () => {
    assert.deepEqual(await invoke(page, 'plugin:window|maximize'), { ok: true, value: null });
    assert.deepEqual(await invoke(page, 'plugin:window|is_maximized'), { ok: true, value: true });
    assert.deepEqual(await invoke(page, 'plugin:window|unmaximize'), { ok: true, value: null });
    const drag = await invoke(page, 'plugin:window|start_dragging');
    assert.equal(drag.ok, false);
    assert.match(drag.error, /window manager/);
  });

  test('closing the window ends the program with exit code 0', { timeout: 120_000 }, async () => {
    page.evaluate(() => window.__VORNAK_INTERNALS__.invoke('plugin:window|close')).catch(() => {});
    const { code } = await app.exited;
    assert.equal(code, 0);
  });
});

describe('a window under a window manager', { skip: !haveWm && 'openbox or xprop is not installed' }, () => {
  let app, browser, page;

  before(async () => {
    app = startApp('one', { headed: true, windowManager: true });
    await app.line(/^READY main$/);
    browser = await app.connect();
    page = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html$/);
    await page.waitForLoadState('load');
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await app?.cleanup();
  });

  test('window states are the window manager\'s, and the page sees them', { timeout: 120_000 }, async () => {
    // The window manager's own title bar lies outside the browser's window, so the width tells.
    const nearMaximized = () => window.outerWidth >= screen.availWidth - 12;
    assert.equal(await page.evaluate(nearMaximized), false);
    assert.deepEqual(await invoke(page, 'plugin:window|maximize'), { ok: true, value: null });
    await page.waitForFunction(nearMaximized, null, { timeout: 60_000 });
    assert.deepEqual(await invoke(page, 'plugin:window|is_maximized'), { ok: true, value: true });
    assert.deepEqual(await invoke(page, 'plugin:window|toggle_maximize'), { ok: true, value: null });
    await page.waitForFunction(() => window.outerWidth < screen.availWidth - 12, null, { timeout: 60_000 });
    assert.deepEqual(await invoke(page, 'plugin:window|is_maximized'), { ok: true, value: false });
  });

  test('moving the window is handed to the window manager', { timeout: 120_000 }, async () => {
    const handle = await invoke(page, 'native_handle', {});
    assert.equal(handle.ok, true, handle.error);
    assert.deepEqual(await invoke(page, 'plugin:window|start_dragging'), { ok: true, value: null });
  });
});
