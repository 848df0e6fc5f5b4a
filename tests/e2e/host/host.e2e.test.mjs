// The window host end to end: tests/e2e/host/host_e2e_app on the real Chromium backend,
// headless, against the loopback https test server (a throwaway certificate trusted by its key
// alone). The tests reach the program's pages through the DevTools port that the program's own
// browser opens (--remote-debugging-port=0, passed in VORNAK_ADDITIONAL_BROWSER_ARGUMENTS).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { startTestServer, reply } from '../../support/server.mjs';
import { browserPids, invoke, pageAt, startApp, waitFor, WAIT } from './harness.mjs';

// ------------------------------------------------------------------ two windows, one program

describe('a program with two windows', () => {
  let server, app, browser, main, second;

  before(async () => {
    server = await startTestServer();
    server.route({ host: 'vornak.example', path: '/remote.html' },
      reply.html('<!doctype html><title>Remote</title><script>window.__pageSaw = JSON.stringify(window.__order || null);</script><p>remote</p>'));
    server.route({ host: 'vornak.example', path: '/refuse.html' }, reply.html('<!doctype html><title>Refused</title>'));
    server.route({ host: 'pay.vornak.example', path: '/other.html' }, reply.html('<!doctype html><title>Other origin</title>'));
    app = startApp('windows', { server });
    await app.line(/^READY main second$/);
    // Both first pages have loaded before the test attaches to the browser (attaching resets the
    // pages' media emulation, so what the pages saw at their start is read from them later).
    await app.line(/^CALL main loaded /);
    await app.line(/^CALL second loaded /);
    browser = await app.connect();
    main = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html$/);
    second = await pageAt(browser, /^https:\/\/vornak\.example\/remote\.html$/);
    await main.waitForLoadState('load');
    await second.waitForLoadState('load');
  });

  after(async () => {
    await browser?.close().catch(() => {});
    await app?.cleanup();
    await server?.close();
  });

  test('both windows show their first page, and the handler saw both first loads', { timeout: 120_000 }, async () => {
    assert.ok(app.has(/^NAV main 1 http:\/\/vornak\.localhost\/index\.html$/));
    assert.ok(app.has(/^NAV second 1 https:\/\/vornak\.example\/remote\.html$/));
    assert.equal(await main.title(), 'Local page');
    assert.equal(await second.title(), 'Remote');
  });

  test('page scripts run at document start, in order, after the IPC object, on local and remote pages', { timeout: 120_000 }, async () => {
    for (const page of [main, second]) {
      const saw = await page.evaluate(() => window.__pageSaw);
      // What the page's own first script found: both page scripts had run, while the document
      // was still loading, with the IPC object in place and the strict script strict.
      assert.equal(saw, JSON.stringify(['A:loading:object', 'B:loading:strict']), page.url());
    }
  });

  test('a window\'s theme reaches its pages', { timeout: 120_000 }, async () => {
    assert.equal(await main.evaluate(() => window.__darkAtStart), true);
    assert.equal(await second.evaluate(() => window.__darkAtStart), false);
  });

  test('a page cannot open windows of its own: popups close before they load', { timeout: 120_000 }, async () => {
    // Watched through the browser's own target list, not the test tool's page events.
    const watcher = await browser.newBrowserCDPSession();
    const popups = [];
    const destroyed = new Set();
    watcher.on('Target.targetCreated', (e) => { if (e.targetInfo.openerId) popups.push(e.targetInfo.targetId); });
    watcher.on('Target.targetDestroyed', (e) => destroyed.add(e.targetId));
    await watcher.send('Target.setDiscoverTargets', { discover: true });
    const cdp = await main.context().newCDPSession(main);
    await cdp.send('Runtime.evaluate', {
      expression: "window.open('https://vornak.example/remote.html?popup=1'); 0",
      userGesture: true,
    });
    await waitFor('the popup to open and close', () => popups.length === 1 && destroyed.has(popups[0]));
    assert.ok(!app.has(/popup=1/), 'no navigation handler was asked about it');
    assert.equal(main.url(), 'http://vornak.localhost/index.html');
    await cdp.detach();
    await watcher.detach();
  });

  test('page scripts stay out of frames, and the IPC object too', { timeout: 120_000 }, async () => {
    const frame = main.frames().find((f) => f.url().endsWith('/frame.html'));
    assert.ok(frame, 'the local page has its frame');
    assert.deepEqual(await frame.evaluate(() => [typeof window.__order, typeof window.__VORNAK_INTERNALS__]),
      ['undefined', 'undefined']);
    // No global API object anywhere.
    assert.equal(await main.evaluate(() => typeof window.__VORNAK__), 'undefined');
  });

  test('the local origin serves its page with the content-security policy, and the browser applies it', { timeout: 120_000 }, async () => {
    const header = await main.evaluate(() => fetch('/index.html').then((r) => r.headers.get('content-security-policy')));
    assert.equal(header, "default-src 'self'; script-src 'self' 'unsafe-inline'; object-src 'none'");
    // The page's own inline script tried eval() under the policy (no 'unsafe-eval').
    assert.equal(await main.evaluate(() => window.__evalAllowed), false);
    const missing = await main.evaluate(() => fetch('/nothing-here').then((r) => r.status));
    assert.equal(missing, 404);
  });

  test('a granted call from the local page resolves; a refused one rejects with the exact text', { timeout: 120_000 }, async () => {
    assert.deepEqual(await invoke(main, 'echo', { a: 1, t: 'Tiếng Việt — ok' }), { ok: true, value: { a: 1, t: 'Tiếng Việt — ok' } });
    assert.deepEqual(await invoke(main, 'forbidden', {}), { ok: false, error: 'Command forbidden not allowed by ACL' });
    assert.deepEqual(await invoke(main, 'reject', {}), { ok: false, error: 'E_TEST: refused on purpose' });
    assert.deepEqual(await invoke(main, 'nobody_handles_this', {}), { ok: false, error: 'Command nobody_handles_this not found' });
    assert.deepEqual(await invoke(main, 'drop', {}), { ok: false, error: 'the command was dropped without an answer' });
    assert.deepEqual(await invoke(main, 'url_arg', { url: 5 }),
      { ok: false, error: 'invalid args `url` for command `url_arg`: invalid type: integer, expected a string' });
    assert.deepEqual(await invoke(main, 'url_arg', {}),
      { ok: false, error: 'invalid args `url` for command `url_arg`: missing required key url' });
    assert.deepEqual(await main.evaluate(() => window.__VORNAK_INTERNALS__.invoke('echo', new Uint8Array([1, 2]))), 'raw');
    assert.deepEqual(await invoke(main, 'plugin:app|name'), { ok: true, value: 'Host-Test' });
    assert.deepEqual(await invoke(main, 'plugin:app|version'), { ok: true, value: '0.0.1' });
    assert.deepEqual(await invoke(main, 'plugin:app|identifier'), { ok: true, value: 'com.vornak.hosttest' });
    // The handler saw the local page's address with each call.
    assert.ok(app.has(/^CALL main echo http:\/\/vornak\.localhost\/index\.html \{/));
    assert.ok(!app.has(/^CALL main forbidden /), 'a refused call never reaches the handler');
  });

  test('a granted remote page may call; the same window on another origin may not', { timeout: 120_000 }, async () => {
    assert.deepEqual(await invoke(second, 'echo', { x: true }), { ok: true, value: { x: true } });
    assert.ok(app.has(/^CALL second echo https:\/\/vornak\.example\/remote\.html \{/));
    await second.goto('https://pay.vornak.example/other.html');
    assert.equal(await second.title(), 'Other origin');
    assert.deepEqual(await invoke(second, 'echo', {}), { ok: false, error: 'Command echo not allowed by ACL' });
    await second.goto('https://vornak.example/remote.html');
    assert.deepEqual(await invoke(second, 'echo', { back: 1 }), { ok: true, value: { back: 1 } });
  });

  test('a task builds a window off the event loop; one browser serves every window', { timeout: 120_000 }, async () => {
    assert.deepEqual(await invoke(main, 'open_window', { label: 'chart_win_7' }), { ok: true, value: 'chart_win_7' });
    const chart = await pageAt(browser, /^http:\/\/vornak\.localhost\/second\.html$/);
    await chart.waitForLoadState('load');
    assert.deepEqual(await chart.evaluate(() => window.__order), ['A:loading:object', 'B:loading:strict']);
    // The new window's label is not granted by the test's rules: its calls are refused.
    assert.deepEqual(await invoke(chart, 'echo', {}), { ok: false, error: 'Command echo not allowed by ACL' });
    assert.deepEqual(await invoke(main, 'open_window', { label: 'chart_win_7' }),
      { ok: false, error: 'a window with the label `chart_win_7` already exists' });
    const other = await invoke(main, 'open_window', { label: 'chart_win_8', browser_args: '--other-switch' });
    assert.equal(other.ok, false);
    assert.match(other.error, /"--disable-features=Translate".*"--other-switch"/);
    assert.deepEqual(await invoke(main, 'plugin:window|close', { label: 'chart_win_7' }), { ok: true, value: null });
    await waitFor('the chart window to close', () => chart.isClosed());
  });

  test('a refused navigation leaves the page as it was, whether asked by the page or by the browser', { timeout: 120_000 }, async () => {
    await main.evaluate(() => { window.__marker = 'still here'; });
    // The browser's end of the request comes after its answer, which a wrongly continued
    // navigation would have fetched from the server.
    const ended = Promise.race(['requestfinished', 'requestfailed'].map((event) =>
      main.waitForEvent(event, (r) => r.url() === 'https://vornak.example/refuse.html')));
    await main.evaluate(() => { location.href = 'https://vornak.example/refuse.html'; });
    await app.line(/^NAV main 0 https:\/\/vornak\.example\/refuse\.html$/);
    await ended;
    await main.waitForLoadState('load');
    assert.equal(main.url(), 'http://vornak.localhost/index.html');
    assert.equal(await main.evaluate(() => window.__marker), 'still here');
    assert.equal(await main.evaluate(() => document.title), 'Local page');
    assert.equal(server.requestsTo('vornak.example', '/refuse.html').length, 0, 'the refused page was never fetched');
    // The same from outside the page (the browser's own navigation): refused as a cancelled one.
    await assert.rejects(main.goto('https://vornak.example/refuse.html?from=browser'), /ERR_ABORTED/);
    assert.equal(main.url(), 'http://vornak.localhost/index.html');
    assert.equal(await main.evaluate(() => window.__marker), 'still here');
    assert.equal(server.requestsTo('vornak.example', '/refuse.html').length, 0);
  });

  test('navigations without a request reach the handler and never leave the program', { timeout: 120_000 }, async () => {
    await main.evaluate(() => { location.href = 'tg://resolve?domain=refuse_me'; });
    await app.line(/^NAV main 0 tg:\/\/resolve\?domain=refuse_me$/);
    assert.equal(await main.evaluate(() => window.__marker), 'still here');
  });

  test('evaluations from several threads keep each thread\'s order', { timeout: 120_000 }, async () => {
    await main.evaluate(() => { window.__evals = []; });
    const r = await invoke(main, 'eval_order', { threads: 4, each: 50 });
    assert.deepEqual(r, { ok: true, value: 200 });
    await main.waitForFunction(() => window.__evals.length === 200, null, { timeout: WAIT });
    const evals = await main.evaluate(() => window.__evals);
    const next = [0, 0, 0, 0];
    for (const e of evals) {
      const [t, i] = e.split(':').map(Number);
      assert.equal(i, next[t], `thread ${t} out of order in ${evals.join(',')}`);
      next[t]++;
    }
  });

  test('the drag region: a double press toggles maximised through the same IPC and its checks', { timeout: 120_000 }, async () => {
    const before = await invoke(main, 'window_state', {});
    assert.equal(before.value.maximized, false);
    await main.dblclick('#drag');
    await waitFor('the window to be maximised', async () => (await invoke(main, 'plugin:window|is_maximized')).value === true);
    // A press outside the region does nothing.
    await main.dblclick('#plain');
    // A toggle the press had sent would come before this call, which is answered in turn.
    assert.equal((await invoke(main, 'plugin:window|is_maximized')).value, true);
    assert.deepEqual(await invoke(main, 'plugin:window|unmaximize'), { ok: true, value: null });
    assert.deepEqual((await invoke(main, 'window_state', {})).value, { maximized: false, minimized: false, fullscreen: false });
    // Headless there is no window manager to move windows: a clear error, not a silent success.
    const drag = await invoke(main, 'plugin:window|start_dragging');
    assert.equal(drag.ok, false);
    assert.match(drag.error, /headless/);
  });

  test('a call without the process\'s invoke key is dropped without an answer', { timeout: 120_000 }, async () => {
    // The page's own world has no way to the raw binding; a world of the test's making still
    // has one. A forged call from there must not reach the handler.
    const cdp = await main.context().newCDPSession(main);
    const { frameTree } = await cdp.send('Page.getFrameTree');
    const { executionContextId } = await cdp.send('Page.createIsolatedWorld', { frameId: frameTree.frame.id, worldName: 'forger' });
    assert.equal(await main.evaluate(() => typeof window.__vornak_ipc), 'undefined');
    const forged = (key) => cdp.send('Runtime.evaluate', {
      contextId: executionContextId,
      expression: `__vornak_ipc(JSON.stringify({ ${key} id: 1, cmd: 'echo', url: location.href, args: { forged: true } })); 'sent'`,
      returnByValue: true,
    });
    assert.equal((await forged('')).result.value, 'sent');
    assert.equal((await forged("key: 'AAAAAAAAAAAAAAAAAAAA',")).result.value, 'sent');
    // A real call after them: the loop handles calls in order, so a forged call that got
    // through would have printed its line before this one.
    await invoke(main, 'echo', { marker: 'after-forgery' });
    await app.line(/"marker":"after-forgery"/);
    assert.ok(!app.has(/"forged":true/), JSON.stringify(app.lines));
    await cdp.detach();
  });

  test('closing the last window ends the program with exit code 0, and its browser with it', { timeout: 120_000 }, async () => {
    const pids = browserPids(app.profile);
    assert.ok(pids.length > 0, 'the browser runs');
    await invoke(second, 'plugin:window|close').catch(() => {});
    await waitFor('the second window to close', async () => !(await browser.contexts()[0].pages()).some((p) => p.url().includes('remote.html')));
    // One window left: the program still runs.
    assert.deepEqual(await invoke(main, 'echo', { alive: 1 }), { ok: true, value: { alive: 1 } });
    main.evaluate(() => window.__VORNAK_INTERNALS__.invoke('plugin:window|close')).catch(() => {});
    const { code, signal } = await app.exited;
    assert.equal(signal, null);
    assert.equal(code, 0);
    await waitFor('the browser processes to end', () => browserPids(app.profile).length === 0);
  });
});
