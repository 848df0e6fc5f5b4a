// The bridge's command entry point, its one-time binding of the host's invoke, what it leaves in
// the page's global scope, and the stored script itself.
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { answer, NATIVE_BRIDGE_SCRIPT_PATH, startHarness } from '../../support/index.mjs';
import { BRIDGE, html, ZOOM_SPY, zoomWrites } from './fixtures.mjs';

const ALLOWED = [
  'app_window_minimize', 'app_window_toggle_maximize', 'app_window_toggle_fullscreen', 'app_window_close',
  'app_window_start_dragging', 'app_open_detached_chart_window', 'app_open_external_url',
  'fetch_tradingview_watchlists_silent',
];
const LOCAL = { '/blank.html': html('<p>blank</p>', 'Blank') };
const BLANK = 'http://vornak.localhost/blank.html';

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

async function open(options = {}) {
  const r = await h.newPage({ local: LOCAL, scripts: [BRIDGE], ...options });
  await r.page.goto(BLANK);
  return r;
}

// Calls __vornakNativeInvoke in the page; returns ['ok', value] or ['err', reason].
function invokeIn(page, cmdExpr, argsExpr = 'undefined') {
  return page.evaluate(`window.__vornakNativeInvoke(${cmdExpr}, ${argsExpr}).then((v) => ['ok', v], (e) => ['err', e])`);
}

describe('the stored script', () => {
  test('is 9,559 bytes of LF-terminated UTF-8', () => {
    assert.equal(statSync(NATIVE_BRIDGE_SCRIPT_PATH).size, 9559);
    assert.ok(!BRIDGE.includes('\r'));
    assert.equal(Buffer.byteLength(BRIDGE, 'utf8'), 9559);
  });
});

describe('__vornakNativeInvoke', () => {
  test('names outside the eight are refused before the host sees them', async () => {
    const { page, ipc, context } = await open();
    const refused = [
      'undefined', 'null', '""', '"app_window_minimize "', '" app_window_minimize"', '"APP_WINDOW_MINIMIZE"',
      '"App_window_close"', '"plugin:window|close"', '"plugin:webview|print"', '"toString"', '"constructor"',
      '"__proto__"', '"indexOf"', '0', '{}', '["app_window_close", "x"]',
    ];
    for (const name of refused) {
      assert.deepEqual(await invokeIn(page, name, '{}'), ['err', 'FORBIDDEN_IPC_CMD'], name);
    }
    assert.deepEqual(ipc.calls, []);
    await context.close();
  });

  test('each of the eight reaches the host with its arguments, missing ones as {}', async () => {
    const { page, ipc, context } = await open({ ipc: { answers: { '*': (call) => `ok:${call.cmd}` } } });
    for (const name of ALLOWED) {
      assert.deepEqual(await invokeIn(page, JSON.stringify(name)), ['ok', `ok:${name}`]);
    }
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), ALLOWED.map((n) => [n, {}]));
    ipc.clear();
    await invokeIn(page, '"app_open_detached_chart_window"', '{ path: "/chart" }');
    await invokeIn(page, '"app_window_close"', 'null');
    // A name is taken as its text.
    await invokeIn(page, '{ toString() { return "app_window_minimize"; } }', '{}');
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args, c.argsMissing]), [
      ['app_open_detached_chart_window', { path: '/chart' }, false],
      ['app_window_close', {}, false],
      ['app_window_minimize', {}, false],
    ]);
    await context.close();
  });

  test("the host's answers and error texts pass through unchanged", async () => {
    const { page, context } = await open({
      ipc: {
        answers: {
          app_open_external_url: answer.reject('EXTERNAL_URL_NOT_IN_ALLOWLIST'),
          app_window_toggle_maximize: false,
          fetch_tradingview_watchlists_silent: answer.delay(100, '{"lists":[]}'),
          app_window_close: answer.reject('Command app_window_close not allowed by ACL'),
        },
      },
    });
    assert.deepEqual(await invokeIn(page, '"app_open_external_url"', '{ url: "http://x" }'), ['err', 'EXTERNAL_URL_NOT_IN_ALLOWLIST']);
    assert.deepEqual(await invokeIn(page, '"app_window_toggle_maximize"'), ['ok', false]);
    assert.deepEqual(await invokeIn(page, '"fetch_tradingview_watchlists_silent"'), ['ok', '{"lists":[]}']);
    assert.deepEqual(await invokeIn(page, '"app_window_close"'), ['err', 'Command app_window_close not allowed by ACL']);
    await context.close();
  });

  const noIpcCases = [
    ['no host IPC at all', { ipc: false }],
    ['a host invoke that throws', { ipc: { throwOn: '*' } }],
    ['a host object without an invoke function', { ipc: false, initScripts: ['window.__VORNAK_INTERNALS__ = { invoke: 1 }; window.__VORNAK__ = { core: {} };'] }],
  ];
  for (const [name, options] of noIpcCases) {
    test(`an allowed name rejects with NO_NATIVE_IPC: ${name}`, async () => {
      const { page, ipc, context } = await open(options);
      assert.deepEqual(await invokeIn(page, '"app_window_minimize"'), ['err', 'NO_NATIVE_IPC']);
      assert.deepEqual(await invokeIn(page, '"nope"'), ['err', 'FORBIDDEN_IPC_CMD']);
      assert.deepEqual(ipc ? ipc.calls : [], []);
      await context.close();
    });
  }

  test("the host's global API serves when its internal object is missing, and only then", async () => {
    const only = await open({ ipc: { internals: false, globalApi: true, answers: { app_window_close: 'g' } } });
    assert.deepEqual(await invokeIn(only.page, '"app_window_close"'), ['ok', 'g']);
    assert.deepEqual(only.ipc.calls.map((c) => [c.cmd, c.via, c.args]), [['app_window_close', 'global', {}]]);
    await only.context.close();
    const both = await open({ ipc: { globalApi: true } });
    await invokeIn(both.page, '"app_window_close"');
    assert.deepEqual(both.ipc.calls.map((c) => c.via), ['internals']);
    await both.context.close();
  });
});

describe('binding of the host invoke', () => {
  test('works when called apart from its object, bound once per object', async () => {
    const { page, ipc, context } = await open({ ipc: { requireThis: true } });
    const out = await page.evaluate(async (src) => {
      const o = window.__VORNAK_INTERNALS__;
      const detached = o.invoke;
      const first = await detached('app_window_minimize', { a: 1 }).then(() => 'ok', (e) => String(e));
      // The script runs again in the same document (as on a second registration): no rebinding.
      (0, eval)(src);
      return [o.__vornakBoundInvoke, first, o.invoke === detached];
    }, BRIDGE);
    assert.deepEqual(out, [true, 'ok', true]);
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [['app_window_minimize', { a: 1 }]]);
    await context.close();
  });

  test('without the bridge the strict recorder refuses a detached call (control)', async () => {
    const { page, context } = await h.newPage({ local: LOCAL, ipc: { requireThis: true } });
    await page.goto(BLANK);
    const out = await page.evaluate(() => { const f = window.__VORNAK_INTERNALS__.invoke; try { f('x'); return 'called'; } catch (e) { return e.name; } });
    assert.equal(out, 'TypeError');
    await context.close();
  });
});

describe('what the bridge leaves in the page', () => {
  async function snapshot(page) {
    return page.evaluate(() => ({
      names: Object.getOwnPropertyNames(window).sort(),
      symbols: Object.getOwnPropertySymbols(window).map(String).sort(),
      storage: Object.keys(localStorage).sort(),
      internals: Object.getOwnPropertyNames(window.__VORNAK_INTERNALS__).sort(),
    }));
  }

  test('three window properties, the mode key, and the marker on the host object', async () => {
    const plain = await h.newPage({ local: LOCAL });
    await plain.page.goto(BLANK);
    const before = await snapshot(plain.page);
    await plain.context.close();

    const { page, context } = await open();
    const afterStart = await snapshot(page);
    const added = (a, b) => a.filter((n) => !b.includes(n));
    assert.deepEqual(added(afterStart.names, before.names), ['IS_NATIVE_SHELL_BUILD', '__vornakNativeInvoke']);
    assert.deepEqual(added(before.names, afterStart.names), []);
    assert.deepEqual(afterStart.symbols, before.symbols);
    assert.deepEqual(afterStart.storage, ['vornak_pc_app_mode']);
    assert.deepEqual(added(afterStart.internals, before.internals), ['__vornakBoundInvoke']);
    assert.deepEqual(await page.evaluate(() => [window.IS_NATIVE_SHELL_BUILD, localStorage.getItem('vornak_pc_app_mode'),
      typeof window.__vornakNativeInvoke]), [true, 'native-app', 'function']);

    await page.keyboard.press('F11');
    await page.keyboard.press('Control+Equal');
    const afterKeys = await snapshot(page);
    assert.deepEqual(added(afterKeys.names, before.names), ['IS_NATIVE_SHELL_BUILD', '__vornakLastF11HandledTs', '__vornakNativeInvoke']);
    assert.deepEqual(afterKeys.storage, ['vornak_app_ui_zoom', 'vornak_pc_app_mode']);
    await context.close();
  });

  test('without storage the flag is still set and the rest of the start runs', async () => {
    const { page, ipc, context } = await open({
      initScripts: [ZOOM_SPY, `Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } });`],
    });
    const out = await page.evaluate(async () => {
      const r = [window.IS_NATIVE_SHELL_BUILD, typeof window.__vornakNativeInvoke,
        !!document.getElementById('vornak-native-frame-css')];
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: '=', ctrlKey: true, bubbles: true }));
      r.push(await window.__vornakNativeInvoke('app_window_close').then(() => 'ok'));
      return r;
    });
    assert.deepEqual(out, [true, 'function', true, 'ok']);
    assert.deepEqual(await zoomWrites(page), ['1.10']);
    assert.equal(ipc.calls.length, 1);
    await context.close();
  });
});
