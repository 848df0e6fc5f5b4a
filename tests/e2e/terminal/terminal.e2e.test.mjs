// The real terminal (build/vornak-plotmere), headless, from its start to the vendor's chart and
// to its end: boot page, reconnect state while the vendor's site is down, hand-off to the stub
// chart application under the boot curtain, the native bridge and its commands, the navigation
// policy, a detached chart window, the access-control tables, and the end of the process when
// its last window closes. The stand-in vendor site runs on loopback; the tests watch the
// program's windows through the DevTools port its browser opens.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { saveScreenshot } from '../../support/screenshot.mjs';
import {
  connectBrowser, makeOpenerRecorder, makeWindowsRoot, nativeInvoke, pageAt, programEnv, shutdown,
  startProgram, TERMINAL, WAIT,
} from '../support/programs.mjs';
import { readHive, GPU_PREFERENCES_KEY, keyOf } from '../support/registry.mjs';
import { startVendor } from '../support/vendor.mjs';
import { configuredLocalPolicy, CURTAIN_WATCH, parsePolicy } from './watch.mjs';

const BOOT_PAGE = 'http://vornak.localhost/index.html';
const CHART = 'https://vornak.example/chart';

// Waits until a navigation that the terminal should refuse has been dealt with: the browser
// reports the request as failed (refused navigations end as cancelled ones), or the page
// reports that it has left, which the caller's assertions then catch.
function navigationOutcome(page, target) {
  return Promise.race([
    page.waitForEvent('requestfailed', { predicate: (r) => r.url() === target, timeout: WAIT }).then(() => 'refused'),
    page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() && f.url() === target, timeout: WAIT })
      .then(() => 'loaded'),
  ]);
}

describe('the terminal from its start to its end', () => {
  let vendor, win, opener, term, browser, main, detached;
  let startedAt;

  before(async () => {
    // The site is down when the terminal starts; t.me and the unlisted host are mapped to it
    // too, so that a request the terminal should never let through would show in its log.
    // The stub draws its chart shortly after its document is there (the curtain mounts by the
    // end of the document's parsing), well before the curtain's time limit would lift it.
    vendor = await startVendor({ canvasDelayMs: 300 }, { listening: false, hosts: ['pay.vornak.example', 'evil.example', 't.me'] });
    win = makeWindowsRoot('terminal');
    opener = makeOpenerRecorder(win);
    startedAt = Date.now();
    term = startProgram(TERMINAL, [], {
      // A screen the size of a desktop's, so that the maximised main window has room.
      env: programEnv(win, { browserArgs: `${vendor.browserArgs()} --screen-info={1600x1000}`, opener }),
      cwd: win.root,
    });
    browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program: term });
    main = await pageAt(browser, /^http:\/\/vornak\.localhost\//);
  });

  after(async () => {
    await shutdown({ browsers: [browser], programs: [term], win, vendor });
  });

  test('with the vendor\'s site down, the main window shows the boot page in its reconnect state', async () => {
    assert.equal(main.url(), BOOT_PAGE);
    await main.waitForFunction(() => {
      const panel = document.getElementById('panelOffline');
      return panel && !panel.hidden && getComputedStyle(panel).display !== 'none';
    }, null, { timeout: WAIT });
    const state = await main.evaluate(() => ({
      title: document.title,
      booting: getComputedStyle(document.getElementById('panelBooting')).display,
      pill: document.getElementById('titlebarStatusPill').classList.contains('is-offline'),
      status: document.getElementById('titlebarStatusText').textContent.trim(),
      bridge: typeof window.__vornakNativeInvoke,
    }));
    assert.deepEqual(state, {
      title: 'Vornak Plotmere v1.10.4.0',
      booting: 'none',
      pill: true,
      // Vietnamese: the machine's time zone is Ho Chi Minh City and nothing else chose.
      status: 'Mất kết nối máy chủ',
      bridge: 'function',
    });
    assert.deepEqual(vendor.requests, [], 'nothing reached the site while it was down');
  });

  test('the local origin serves the boot page with the content-security policy, and the browser enforces it', async () => {
    const header = await main.evaluate(() => fetch('/index.html', { cache: 'no-store' })
      .then((r) => ({ status: r.status, csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type') })));
    assert.equal(header.status, 200);
    assert.match(header.type, /^text\/html/);
    assert.deepEqual(parsePolicy(header.csp), configuredLocalPolicy());
    // A request that connect-src does not allow is stopped by the browser, which reports it.
    const violation = await main.evaluate(() => new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
      fetch('https://evil.example/data.json').catch(() => {});
    }));
    assert.equal(violation, 'connect-src');
  });

  test('when the site comes back, the boot page hands the window over to the chart application under the boot curtain', async () => {
    await main.addInitScript(CURTAIN_WATCH);
    const upAt = Date.now();
    await vendor.start();
    await main.waitForURL((u) => u.href.startsWith(CHART), { timeout: WAIT });
    // The curtain's whole life: over the whole window from its start, until the stub has drawn
    // its chart; then it closes at 100 % and goes.
    await main.waitForFunction(() => window.__e2eCurtain && window.__e2eCurtain.removedAt && window.__e2eCurtain.canvasAt,
      null, { timeout: WAIT });
    const curtain = await main.evaluate(() => window.__e2eCurtain);
    assert.ok(curtain.mountedAt > 0 && curtain.mountedAt <= curtain.canvasAt, `the curtain came after the chart: ${JSON.stringify(curtain)}`);
    assert.equal(curtain.coversAtMount, true, 'the curtain does not cover the window');
    assert.equal(curtain.pctAtRemoval, '100%');
    const handOff = vendor.requests.filter((r) => r.host === 'vornak.example' && r.path === '/chart');
    assert.equal(handOff.length, 1, JSON.stringify(handOff.map((r) => r.url)));
    const q = handOff[0].query;
    assert.deepEqual([...q.keys()], ['vornak_boot_ts', 'vornak_lang']);
    assert.equal(q.get('vornak_lang'), 'vi');
    // Handed off from the reconnect state: the boot start is the moment of the hand-off.
    const ts = Number(q.get('vornak_boot_ts'));
    assert.ok(Number.isInteger(ts) && ts >= upAt && ts <= handOff[0].time, `vornak_boot_ts ${ts} not in [${upAt}, ${handOff[0].time}]`);
    // The curtain waits for the chart: it lifts before the stub has drawn only where its time
    // limit, 7.2 s after the boot start, has passed (a machine too busy to load the stub sooner).
    assert.ok(curtain.canvasAt <= curtain.removedAt || curtain.removedAt - ts >= 7200,
      `the curtain lifted ${curtain.removedAt - ts} ms after the boot start, before the chart: ${JSON.stringify(curtain)}`);

    // The curtain took the hand-off parameters out of the address and remembered its close.
    assert.equal(main.url(), CHART);
    assert.equal(await main.evaluate(() => sessionStorage.getItem('vornak_boot_curtain_completed')), '1');
    assert.equal(await main.evaluate(() => document.getElementById('vornak-boot-curtain')), null);
    await saveScreenshot(main, 'e2e-terminal-chart');
  });

  test('the native bridge is on the chart page, and its commands reach the terminal', async () => {
    assert.deepEqual(await main.evaluate(() => [typeof window.__vornakNativeInvoke, window.IS_NATIVE_SHELL_BUILD]), ['function', true]);
    // The main window opened maximised: the first toggle restores it, the second maximises it.
    assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_maximize', {}), { ok: true, value: false });
    assert.deepEqual(await nativeInvoke(main, 'app_window_toggle_maximize', {}), { ok: true, value: true });
    // A name outside the eight never leaves the page.
    assert.deepEqual(await nativeInvoke(main, 'app_window_destroy', {}), { ok: false, error: 'FORBIDDEN_IPC_CMD' });

    const cases = [
      { url: 'https://t.me/vornak_support', result: { ok: true, value: null }, opened: 'https://t.me/vornak_support' },
      // No Telegram app is registered (no tg key under HKEY_CLASSES_ROOT): Telegram's web link.
      { url: 'tg://resolve?domain=vornak_support&start=e2e', result: { ok: true, value: null }, opened: 'https://t.me/vornak_support?start=e2e' },
      { url: ' https://vornak.example/pricing ', result: { ok: true, value: null }, opened: 'https://vornak.example/pricing' },
      { url: 'http://vornak.example/pricing', result: { ok: false, error: 'EXTERNAL_URL_NOT_IN_ALLOWLIST' } },
      { url: 'https://evil.example/', result: { ok: false, error: 'EXTERNAL_URL_NOT_IN_ALLOWLIST' } },
      { url: 'https://t.me/a b', result: { ok: false, error: 'FORBIDDEN_SHELL_EXECUTE_CHARS' } },
      { url: 'vornak_support', result: { ok: false, error: 'relative URL without a base' } },
    ];
    for (const c of cases) {
      assert.deepEqual(await nativeInvoke(main, 'app_open_external_url', { url: c.url }), c.result, c.url);
    }
    assert.deepEqual(opener.opened(), cases.filter((c) => c.opened).map((c) => c.opened));
  });

  test('a navigation of the main window to an unlisted host or to a Telegram link is refused and the page stays', async () => {
    const before = opener.opened().length;
    await main.evaluate(() => { window.__e2eMarker = 'still here'; });
    for (const target of ['https://evil.example/', 'https://t.me/vornak_news']) {
      const outcome = navigationOutcome(main, target);
      await main.evaluate((t) => { location.href = t; }, target);
      assert.equal(await outcome, 'refused', target);
      assert.equal(main.url(), CHART);
      assert.equal(await main.evaluate(() => window.__e2eMarker), 'still here');
    }
    assert.deepEqual(vendor.requests.filter((r) => r.host !== 'vornak.example').map((r) => `${r.host}${r.url}`), []);
    // The Telegram link was handed to the system's opener instead.
    assert.deepEqual(opener.opened().slice(before), ['https://t.me/vornak_news']);
  });

  test('a detached chart window opens on the chart application, with the bridge and without the curtain', async () => {
    await main.context().addInitScript(CURTAIN_WATCH);
    const answer = await nativeInvoke(main, 'app_open_detached_chart_window', {});
    assert.equal(answer.ok, true, JSON.stringify(answer));
    // The first open of the process carries sequence number 1.
    assert.match(answer.value, /^chart_win_\d+_1$/);
    const [label, ms] = [answer.value, Number(answer.value.split('_')[2])];
    assert.ok(ms >= startedAt && ms <= Date.now(), `${label}: its time is not the time of the open`);

    // The new window is the other page on the chart (it starts on about:blank).
    detached = await pageAt(browser, /^https:\/\/vornak\.example\/chart$/, { except: [main] });
    // The stub draws its chart; a curtain, had it been registered, would have mounted at the
    // document's start, long before.
    await detached.waitForFunction(() => window.__e2eCurtain && window.__e2eCurtain.canvasAt, null, { timeout: WAIT });
    assert.deepEqual(await detached.evaluate(() => ({
      mounted: window.__e2eCurtain.mountedAt,
      curtain: document.getElementById('vornak-boot-curtain'),
      bridge: typeof window.__vornakNativeInvoke,
    })), { mounted: 0, curtain: null, bridge: 'function' });
    // Commands work from a window labelled chart_win_...: it did not open maximised.
    assert.deepEqual(await nativeInvoke(detached, 'app_window_toggle_maximize', {}), { ok: true, value: true });
    assert.equal(main.url(), CHART, 'the main window stays where it was');
  });

  test('a terminal window on a page of another origin has the bridge, but the access-control tables refuse its calls', async () => {
    await detached.goto('https://pay.vornak.example/chart', { timeout: WAIT });
    assert.equal(detached.url(), 'https://pay.vornak.example/chart');
    assert.equal(await detached.evaluate(() => typeof window.__vornakNativeInvoke), 'function');
    assert.deepEqual(await nativeInvoke(detached, 'app_window_toggle_maximize', {}),
      { ok: false, error: 'Command app_window_toggle_maximize not allowed by ACL' });
    assert.deepEqual(await nativeInvoke(detached, 'app_open_external_url', { url: 'https://t.me/vornak_support' }),
      { ok: false, error: 'Command app_open_external_url not allowed by ACL' });
    await detached.goto(CHART, { timeout: WAIT });
    assert.equal((await nativeInvoke(detached, 'app_window_toggle_maximize', {})).ok, true);
  });

  test('closing every window from its page ends the terminal with exit code 0, and not before', async () => {
    const mainClosed = main.waitForEvent('close', { timeout: WAIT });
    // The window goes before its answer could arrive: the call is made after the evaluation.
    await main.evaluate(() => { setTimeout(() => window.__vornakNativeInvoke('app_window_close', {}), 0); });
    await mainClosed;
    // One window is left: the program runs on and still answers it.
    assert.equal((await nativeInvoke(detached, 'app_window_toggle_maximize', {})).ok, true);
    assert.equal(term.status(), null, 'the terminal ended with a window still open');

    const detachedClosed = detached.waitForEvent('close', { timeout: WAIT });
    await detached.evaluate(() => { setTimeout(() => window.__vornakNativeInvoke('app_window_close', {}), 0); });
    await detachedClosed;
    assert.deepEqual(await term.waitExit(), { code: 0, signal: null });
  });

  test('the start recorded the high-performance graphics preference for the running executable', () => {
    const values = keyOf(readHive(win.root), GPU_PREFERENCES_KEY);
    assert.ok(values, 'the GPU preference key exists');
    assert.deepEqual(values.get(win.windows(TERMINAL)), { type: 'sz', value: 'GpuPreference=2;' });
  });
});
