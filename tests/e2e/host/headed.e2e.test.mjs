// The window host with a display (a private Xvfb server of the program's own, no window manager):
// chromeless app windows of the asked size, links of outside schemes that reach the navigation
// handler and never an outside program, the native window handle, and what the windows show
// the desktop: their own title (not the page's), class, icon and size limits, read back from the
// X server with xprop.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { assertShowsOnlyThePage, geometry, outerGeometry } from '../support/desktop.mjs';
import { invoke, pageAt, sleep, startApp, waitFor } from './harness.mjs';

const haveXvfb = existsSync('/usr/bin/Xvfb');
const haveXprop = existsSync('/usr/bin/xprop') && existsSync('/usr/bin/xwininfo');
const haveWm = haveXvfb && existsSync('/usr/bin/openbox') && existsSync('/usr/bin/xprop');
const haveXdotool = existsSync('/usr/bin/xdotool');
const haveXwd = haveXprop && existsSync('/usr/bin/xwd');
const run = promisify(execFile);

const MAIN_TITLE = 'Host test \u2014 main';
// The main window's icon as the test program sets it (2 x 2 RGBA), as ARGB cardinals.
const MAIN_ICON = [2, 2, 0xFFFF0000, 0x8000FF00, 0xFF0000FF, 0x00010203];
const FIXED_TITLE = 'Host test fixed window';

// The program's X display and its authority file, as the program reported them.
async function displayOf(app) {
  const [, display, auth] = (await app.line(/^DISPLAY /)).split(' ');
  return { ...process.env, DISPLAY: display, ...(auth !== '-' ? { XAUTHORITY: auth } : {}), LC_ALL: 'C' };
}

// xprop writes text properties in quotes, with octal escapes for the bytes of UTF-8 text.
function unescape(text) {
  const bytes = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] === '\\') {
      const octal = /^[0-7]{3}/.exec(text.slice(i + 1));
      if (octal) {
        bytes.push(parseInt(octal[0], 8));
        i += 3;
      } else {
        bytes.push(text.charCodeAt(++i));
      }
    } else {
      bytes.push(...Buffer.from(text[i]));
    }
  }
  return Buffer.from(bytes).toString('utf8');
}

async function xprop(env, xid, ...args) {
  return (await run('xprop', ['-id', String(xid), ...args], { env })).stdout;
}

// A text property, or null when the window has none.
async function xText(env, xid, prop) {
  const m = new RegExp(`^${prop}\\([\\w]+\\) = "(.*)"$`, 'm').exec(await xprop(env, xid, prop));
  return m ? unescape(m[1]) : null;
}

// A property of 32-bit values as numbers, or null when the window has none.
async function xCardinals(env, xid, prop) {
  const m = new RegExp(`^${prop}\\([\\w]+\\) = (.*)$`, 'm').exec(await xprop(env, xid, '-f', prop, '32c', ' = $0+', prop));
  return m ? m[1].split(',').map((v) => Number(v.trim())) : null;
}

async function xSize(env, xid) {
  const out = (await run('xwininfo', ['-id', String(xid)], { env })).stdout;
  return [Number(/Width: (\d+)/.exec(out)[1]), Number(/Height: (\d+)/.exec(out)[1])];
}

// Counts the changes of some properties of a window as the X server reports them (the first
// report is the values at the start). Only counts: xprop reads a value when it hears of the
// change, by which time the host may have put its own back.
function spyOn(env, xid, props) {
  const proc = spawn('xprop', ['-spy', '-id', String(xid), ...props], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  const count = (prop) => out.split('\n').filter((l) => l.startsWith(`${prop}(`)).length;
  return {
    count,
    started: () => waitFor('xprop to watch the window', () => props.every((p) => count(p) >= 1)),
    stop: () => proc.kill(),
  };
}

// After `change`, waits until the page has the new title and the browser has written the
// window's title since (both properties), then until the window's own title is back in both.
async function titleSurvives(env, xid, page, spy, what, pageTitle, change) {
  const seen = [spy.count('_NET_WM_NAME'), spy.count('WM_NAME')];
  await change();
  await waitFor(`the page to be called "${pageTitle}" when ${what}`, async () => (await page.title()) === pageTitle);
  await waitFor(`the browser to retitle the window when ${what}`,
    () => spy.count('_NET_WM_NAME') > seen[0] && spy.count('WM_NAME') > seen[1]);
  await waitFor(`the window's own title to be back after ${what}`, async () =>
    (await xText(env, xid, '_NET_WM_NAME')) === MAIN_TITLE && (await xText(env, xid, 'WM_NAME')) === MAIN_TITLE);
}

async function nativeHandle(page) {
  const h = await invoke(page, 'native_handle', {});
  assert.equal(h.ok, true, h.error);
  return h.value;
}

// Opens a window that is not resizable nor maximisable from the main window's page, checks what
// its X window carries, and gives back its page and X window.
async function openFixedWindow(env, browser, page) {
  const opened = await invoke(page, 'open_window', { label: 'second', title: FIXED_TITLE, resizable: false, maximizable: false });
  assert.deepEqual(opened, { ok: true, value: 'second' });
  const second = await pageAt(browser, /^http:\/\/vornak\.localhost\/second\.html$/);
  await second.waitForLoadState('load');
  const xid = await nativeHandle(second);
  await waitFor('the fixed window\'s title, size limits and functions', async () =>
    (await xText(env, xid, '_NET_WM_NAME')) === FIXED_TITLE &&
    ((await xCardinals(env, xid, 'WM_NORMAL_HINTS'))?.[0] & (16 | 32)) === (16 | 32) &&
    ((await xCardinals(env, xid, '_MOTIF_WM_HINTS'))?.[0] & 1) === 1);
  const hints = await xCardinals(env, xid, 'WM_NORMAL_HINTS');
  assert.equal(hints[0] & (16 | 32), 16 | 32, `minimum and maximum size flags in ${hints}`);
  assert.deepEqual(hints.slice(7, 9), hints.slice(5, 7), 'the largest size is the least');
  // That size holds the 640 x 480 page (and whatever bar the browser shows above it).
  assert.ok(hints[5] >= 640 && hints[6] >= 480, `${hints.slice(5, 7)}`);
  const motif = await xCardinals(env, xid, '_MOTIF_WM_HINTS');
  assert.equal(motif[0] & 1, 1, 'the functions are given');
  assert.equal(motif[1] & (2 | 16), 0, 'neither resizing nor maximising is offered');
  assert.equal(motif[1] & (4 | 8 | 32), 4 | 8 | 32, 'moving, minimising and closing are');
  return { second, xid, size: hints.slice(5, 7) };
}

// The host test program on a display of its own, its browser and its main page once loaded.
async function startHeaded(options) {
  const app = startApp('one', { headed: true, ...options });
  try {
    await app.line(/^READY main$/);
    const browser = await app.connect();
    const page = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html$/);
    await page.waitForLoadState('load');
    return { app, browser, page };
  } catch (e) {
    await app.cleanup();  // the caller never gets it to end
    throw e;
  }
}

// Full screen set through plugin:window|set_fullscreen covers the screen (the harness's is
// 1280 x 800) with the page alone: no exit bubble of the browser's over it, looked for as full
// screen begins, when the browser would show one. Leaving it gives the window back its place.
async function fullScreenShowsThePageAlone(app, page) {
  const env = await displayOf(app);
  const xid = await nativeHandle(page);
  const before = await outerGeometry(env, xid);
  assert.deepEqual(await invoke(page, 'plugin:window|set_fullscreen', { value: true }), { ok: true, value: null });
  await waitFor('the window to cover the screen', async () => {
    const g = await geometry(env, xid);
    return g.x === 0 && g.y === 0 && g.width === 1280 && g.height === 800;
  });
  await page.waitForFunction(() => innerWidth === 1280 && innerHeight === 800, null, { timeout: 60_000 });
  assert.deepEqual(await invoke(page, 'plugin:window|is_fullscreen'), { ok: true, value: true });
  await assertShowsOnlyThePage(env, xid, page, 'the window in full screen');
  assert.deepEqual(await invoke(page, 'plugin:window|set_fullscreen', { value: false }), { ok: true, value: null });
  await waitFor('the window to have its place back', async () =>
    JSON.stringify(await outerGeometry(env, xid)) === JSON.stringify(before));
  assert.deepEqual(await invoke(page, 'plugin:window|is_fullscreen'), { ok: true, value: false });
}

async function closeWindow(page) {
  page.evaluate(() => window.__VORNAK_INTERNALS__.invoke('plugin:window|close')).catch(() => {});
  await waitFor('the window to close', () => page.isClosed());
}

describe('a window on a display', { skip: !haveXvfb && 'Xvfb is not installed' }, () => {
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
    ({ app, browser, page } = await startHeaded({
      env: { PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(bin, 'data') },
    }));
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

  test('full screen covers the screen with the page alone, and leaving it gives the window its place back', { timeout: 120_000, skip: !haveXwd && 'xwd is not installed' }, async () => {
    await fullScreenShowsThePageAlone(app, page);
  });

  test('the window keeps its own title, class and icon whatever its page is called', { timeout: 300_000, skip: !haveXprop && 'xprop is not installed' }, async () => {
    const env = await displayOf(app);
    const xid = await nativeHandle(page);
    // The host puts its look on the window from a thread of its own: wait for it, then check it.
    await waitFor('the window\'s own title and icon', async () => (await xText(env, xid, '_NET_WM_NAME')) === MAIN_TITLE &&
      (await xText(env, xid, 'WM_NAME')) === MAIN_TITLE && (await xCardinals(env, xid, '_NET_WM_ICON'))?.length === MAIN_ICON.length);
    assert.match(await xprop(env, xid, 'WM_CLASS'), /^WM_CLASS\(STRING\) = "host-test", "Host test"$/m);
    assert.deepEqual(await xCardinals(env, xid, '_NET_WM_ICON'), MAIN_ICON);
    const spy = spyOn(env, xid, ['_NET_WM_NAME', 'WM_NAME']);
    try {
      await spy.started();
      await titleSurvives(env, xid, page, spy, 'the page renames itself', 'Renamed by the page',
        () => page.evaluate(() => { document.title = 'Renamed by the page'; }));
      await titleSurvives(env, xid, page, spy, 'another page loads', 'Second local', () => page.goto('http://vornak.localhost/second.html'));
      await titleSurvives(env, xid, page, spy, 'the first page loads again', 'Local page', () => page.goto('http://vornak.localhost/index.html'));
    } finally {
      spy.stop();
    }
    // The page itself still has its own title.
    assert.equal(await page.title(), 'Local page');
    assert.deepEqual(await xCardinals(env, xid, '_NET_WM_ICON'), MAIN_ICON);
  });

  test('the size hints carry the least inner size, and get it back when rewritten', { timeout: 120_000, skip: !haveXprop && 'xprop is not installed' }, async () => {
    const env = await displayOf(app);
    const xid = await nativeHandle(page);
    await waitFor('the minimum size flag', async () => ((await xCardinals(env, xid, 'WM_NORMAL_HINTS'))?.[0] & 16) === 16);
    const hints = await xCardinals(env, xid, 'WM_NORMAL_HINTS');
    assert.deepEqual(hints.slice(5, 7), [700, 450]);
    assert.equal(hints[0] & 32, 0, 'no largest size for a resizable window');
    const spy = spyOn(env, xid, ['WM_NORMAL_HINTS']);
    try {
      await spy.started();
      const seen = spy.count('WM_NORMAL_HINTS');
      await xprop(env, xid, '-f', 'WM_NORMAL_HINTS', '32c', '-set', 'WM_NORMAL_HINTS', '0');
      await waitFor('the rewrite to reach the window', () => spy.count('WM_NORMAL_HINTS') > seen);
      await waitFor('the least size to be back', async () => {
        const h = await xCardinals(env, xid, 'WM_NORMAL_HINTS');
        return h?.length === 18 && (h[0] & 16) && h[5] === 700 && h[6] === 450;
      });
    } finally {
      spy.stop();
    }
  });

  test('a window that is not resizable keeps one size and asks for no resizing or maximising', { timeout: 120_000, skip: !haveXprop && 'xprop is not installed' }, async () => {
    const env = await displayOf(app);
    const { second, xid, size } = await openFixedWindow(env, browser, page);
    // Without a window manager nobody resizes it: the window has the size it keeps.
    assert.deepEqual(await xSize(env, xid), size);
    await closeWindow(second);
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
    ({ app, browser, page } = await startHeaded({ windowManager: true }));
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

  test('full screen is the window manager\'s, covers the screen with the page alone, and ends where the window was', { timeout: 120_000, skip: !haveXwd && 'xwd is not installed' }, async () => {
    await fullScreenShowsThePageAlone(app, page);
  });

  test('moving the window is handed to the window manager', { timeout: 120_000 }, async () => {
    const handle = await invoke(page, 'native_handle', {});
    assert.equal(handle.ok, true, handle.error);
    assert.deepEqual(await invoke(page, 'plugin:window|start_dragging'), { ok: true, value: null });
  });

  test('the window manager shows the window\'s own title, not the page\'s', { timeout: 120_000 }, async () => {
    const env = await displayOf(app);
    const xid = await nativeHandle(page);
    const spy = spyOn(env, xid, ['_NET_WM_NAME', 'WM_NAME']);
    try {
      await spy.started();
      await titleSurvives(env, xid, page, spy, 'the page renames itself', 'Renamed under a window manager',
        () => page.evaluate(() => { document.title = 'Renamed under a window manager'; }));
    } finally {
      spy.stop();
    }
    await waitFor('the title the window manager shows', async () => (await xText(env, xid, '_NET_WM_VISIBLE_NAME')) === MAIN_TITLE);
  });

  test('the window manager keeps the window at least as large as its least inner size', { timeout: 120_000, skip: !haveXdotool && 'xdotool is not installed' }, async () => {
    const env = await displayOf(app);
    const xid = await nativeHandle(page);
    // A resize the window manager lets through, then one below the least size, which it stops at
    // that size.
    await run('xdotool', ['windowsize', String(xid), '760', '500'], { env });
    await waitFor('the window to take 760 x 500', async () => (await xSize(env, xid)).join('x') === '760x500');
    await run('xdotool', ['windowsize', String(xid), '300', '200'], { env });
    await waitFor('the window to stop at its least size', async () => (await xSize(env, xid)).join('x') === '700x450');
  });

  test('the window manager offers no resizing or maximising of a window that is not resizable', { timeout: 120_000 }, async () => {
    const env = await displayOf(app);
    const { second, xid } = await openFixedWindow(env, browser, page);
    await waitFor('the window manager to list what the window allows', async () => {
      const actions = await xprop(env, xid, '_NET_WM_ALLOWED_ACTIONS');
      return actions.includes('_NET_WM_ACTION_MOVE') && actions.includes('_NET_WM_ACTION_CLOSE') &&
        !/_NET_WM_ACTION_(RESIZE|MAXIMIZE_HORZ|MAXIMIZE_VERT)\b/.test(actions);
    });
    await closeWindow(second);
  });
});
