// Keyboard shortcuts (F11, reloads, UI zoom) and the hand-off of Telegram and watchlist links.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answer, startHarness } from '../../support/index.mjs';
import { afterEarlierAnswers, BRIDGE, clearEvents, EVENT_LOG, events, html, SCREEN_KNOB, ZOOM_SPY, zoomWrites } from './fixtures.mjs';

const WATCHLISTS = 'https://www.tradingview.com/api/v1/symbols_list/all/';

// Records, in sessionStorage (it survives reloads), every key the page's own handler sees and
// how many times the page has loaded.
const KEY_PAGE = html(`<p>a</p><p>b</p><script>
  window.zoomWhileLoading = [document.readyState, document.documentElement.style.zoom];
  sessionStorage.setItem('loads', String(Number(sessionStorage.getItem('loads') || 0) + 1));
  window.addEventListener('keydown', (e) => {
    if (['Shift', 'Control', 'Alt', 'Meta'].includes(e.key)) return;
    const seen = JSON.parse(sessionStorage.getItem('seen') || '[]');
    seen.push(e.key + ':' + e.defaultPrevented);
    sessionStorage.setItem('seen', JSON.stringify(seen));
  });
</script>`);

let h;
before(async () => { h = await startHarness(); });
after(async () => { await h?.close(); });

async function openKeys(options = {}) {
  const r = await h.newPage({
    local: { '/keys.html': KEY_PAGE },
    initScripts: [SCREEN_KNOB, EVENT_LOG, ZOOM_SPY, ...(options.initScripts || [])],
    scripts: [BRIDGE],
    ipc: options.ipc || {},
  });
  await r.page.goto('http://vornak.localhost/keys.html');
  return r;
}

const session = (page) => page.evaluate(() => ({
  loads: Number(sessionStorage.getItem('loads')), seen: JSON.parse(sessionStorage.getItem('seen') || '[]'),
}));

describe('F11', () => {
  test('a held key toggles full screen once; the page never sees it', async () => {
    const { page, ipc, context } = await openKeys({ ipc: { answers: { app_window_toggle_fullscreen: true } } });
    await setMaximizedScreen(page);
    await clearEvents(page);
    const before = await page.evaluate(() => Date.now());
    await page.keyboard.down('F11');
    await page.keyboard.down('F11');
    await page.keyboard.down('F11');
    await page.keyboard.up('F11');
    await ipc.waitForCalls(1);
    await page.waitForFunction(() => window[Symbol.for('test.events')].length >= 2);
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [['app_window_toggle_fullscreen', {}]]);
    assert.deepEqual(await events(page), [
      { type: 'vornak:window-fullscreen', detail: { fullscreen: true } },
      { type: 'vornak:window-maximized', detail: { maximized: true } },
    ]);
    const ts = await page.evaluate(() => window.__vornakLastF11HandledTs);
    assert.ok(typeof ts === 'number' && ts >= before, String(ts));
    assert.deepEqual((await session(page)).seen, []);

    // A second press is a second toggle.
    ipc.setAnswer('app_window_toggle_fullscreen', false);
    await page.keyboard.press('F11');
    await ipc.waitForCalls(2);
    await page.waitForFunction(() => window[Symbol.for('test.events')].length >= 4);
    assert.deepEqual((await events(page))[2], { type: 'vornak:window-fullscreen', detail: { fullscreen: false } });
    await context.close();
  });

  test('the default is prevented and even later capture listeners on window miss it', async () => {
    const { page, context } = await openKeys();
    const out = await page.evaluate(() => {
      let late = 0;
      window.addEventListener('keydown', () => { late += 1; }, true);
      const ev = new KeyboardEvent('keydown', { key: 'F11', bubbles: true, cancelable: true, shiftKey: true });
      document.body.dispatchEvent(ev);
      return [ev.defaultPrevented, late];
    });
    assert.deepEqual(out, [true, 0]);
    await context.close();
  });

  test('a failed toggle sends no event', async () => {
    const { page, ipc, context } = await openKeys({ ipc: { answers: { app_window_toggle_fullscreen: answer.reject('boom') } } });
    await clearEvents(page);
    await page.keyboard.press('F11');
    await ipc.waitForCalls(1);
    await afterEarlierAnswers(page);
    assert.deepEqual(await events(page), []);
    assert.equal(typeof await page.evaluate(() => window.__vornakLastF11HandledTs), 'number');
    await context.close();
  });
});

async function setMaximizedScreen(page) {
  await page.evaluate(() => Object.assign(window[Symbol.for('test.screen')], { aw: 1920, ah: 1040, ow: 1920, oh: 1040 }));
}

describe('reload keys', () => {
  // [keys for page.keyboard.press, reloads]
  const cases = [
    ['F5', true],
    ['Shift+F5', true],
    ['Control+KeyR', true],
    ['Meta+KeyR', true],
    ['Control+Shift+KeyR', false],
    ['Control+Alt+KeyR', false],
    ['KeyR', false],
  ];
  for (const [keys, reloads] of cases) {
    test(`${keys} ${reloads ? 'reloads' : 'does not reload'}; the page's handler still runs`, async () => {
      const { page, context } = await openKeys();
      await page.keyboard.press(keys);
      const expectLoads = reloads ? 2 : 1;
      await page.waitForFunction((n) => Number(sessionStorage.getItem('loads')) === n && JSON.parse(sessionStorage.getItem('seen') || '[]').length > 0, expectLoads);
      await page.waitForLoadState('load');
      const s = await session(page);
      assert.equal(s.loads, expectLoads);
      assert.equal(s.seen.length, 1);
      assert.match(s.seen[0], new RegExp(`:${reloads}$`));
      await context.close();
    });
  }
});

describe('UI zoom', () => {
  // [stored before, key event init, stored after, zoom written]
  const cases = [
    [null, { key: '=', ctrlKey: true }, '110', ['1.10']],
    [null, { key: '+', ctrlKey: true, shiftKey: true }, '110', ['1.10']],
    [null, { key: 'Unidentified', code: 'NumpadAdd', ctrlKey: true }, '110', ['1.10']],
    [null, { key: '=', metaKey: true }, '110', ['1.10']],
    ['150', { key: '=', ctrlKey: true }, '150', ['1.50']],
    ['145', { key: '=', ctrlKey: true }, '150', ['1.50']],
    ['70', { key: '-', ctrlKey: true }, '70', ['0.70']],
    ['100', { key: '_', ctrlKey: true, shiftKey: true }, '90', ['0.90']],
    ['100', { key: 'Unidentified', code: 'NumpadSubtract', ctrlKey: true }, '90', ['0.90']],
    ['120', { key: '0', ctrlKey: true }, '100', ['1.00']],
    ['120', { key: 'Unidentified', code: 'Numpad0', ctrlKey: true }, '100', ['1.00']],
    ['65', { key: '=', ctrlKey: true }, '75', ['0.75']],
    ['abc', { key: '-', ctrlKey: true }, '90', ['0.90']],
    ['0', { key: '=', ctrlKey: true }, '110', ['1.10']],
    ['112.6', { key: '=', ctrlKey: true }, '123', ['1.23']],
    ['120', { key: '=', ctrlKey: true, altKey: true }, '120', []],
    ['120', { key: '0', ctrlKey: true, shiftKey: true }, '120', []],
    ['120', { key: '=' }, '120', []],
  ];
  test('zoom keys step by 10 within 70..150, store the value and set the zoom with two decimals', async () => {
    const { page, context } = await openKeys();
    for (const [stored, init, expectedStored, expectedWrites] of cases) {
      const label = `${stored} + ${JSON.stringify(init)}`;
      const out = await page.evaluate(({ stored, init }) => {
        if (stored === null) localStorage.removeItem('vornak_app_ui_zoom'); else localStorage.setItem('vornak_app_ui_zoom', stored);
        const log = window[Symbol.for('test.zoom')];
        log.length = 0;
        let pageSaw = null;
        const mine = (e) => { pageSaw = e.defaultPrevented; };
        window.addEventListener('keydown', mine);
        const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
        document.body.dispatchEvent(ev);
        window.removeEventListener('keydown', mine);
        return { stored: localStorage.getItem('vornak_app_ui_zoom'), writes: log.slice(), prevented: ev.defaultPrevented, pageSaw };
      }, { stored, init });
      assert.equal(out.stored, expectedStored, label);
      assert.deepEqual(out.writes, expectedWrites, label);
      const acted = expectedWrites.length > 0;
      assert.equal(out.prevented, acted, label);
      assert.equal(out.pageSaw, acted, `${label}: the page's own handler still runs`);
    }
    await context.close();
  });

  test('real key presses zoom the page', async () => {
    const { page, context } = await openKeys();
    await page.keyboard.press('Control+Equal');
    await page.keyboard.press('Control+Equal');
    await page.keyboard.press('Control+Minus');
    assert.equal(await page.evaluate(() => localStorage.getItem('vornak_app_ui_zoom')), '110');
    assert.deepEqual(await zoomWrites(page), ['1.10', '1.20', '1.10']);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).zoom), '1.1');
    await page.keyboard.press('Control+Digit0');
    assert.equal(await page.evaluate(() => localStorage.getItem('vornak_app_ui_zoom')), '100');
    await context.close();
  });

  test('a zoom key pressed while the page is still parsing outlasts the stored zoom of its start', async () => {
    // The page's parser waits on a script that is only served once the key has been acted on,
    // so the press falls between the bridge's start and DOMContentLoaded.
    const { page, context } = await openKeys({ initScripts: ["localStorage.setItem('vornak_app_ui_zoom', '120');"] });
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    let held;
    const requested = new Promise((resolve) => { held = resolve; });
    await page.route('http://vornak.localhost/held.js', async (route) => {
      held();
      await released;
      await route.fulfill({ status: 200, contentType: 'text/javascript', body: 'window.heldRan = true;' });
    });
    await page.route('http://vornak.localhost/parsing.html', (route) => route.fulfill({
      status: 200, contentType: 'text/html',
      body: html('<p>a</p><script src="/held.js"></script><p>b</p>'),
    }));
    await page.goto('http://vornak.localhost/parsing.html', { waitUntil: 'commit' });
    await requested;
    assert.equal(await page.evaluate(() => document.readyState), 'loading');
    await page.keyboard.press('Control+Equal');
    assert.equal(await page.evaluate(() => localStorage.getItem('vornak_app_ui_zoom')), '130');
    release();
    await page.waitForFunction(() => window.heldRan && document.readyState === 'complete');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).zoom), '1.3');
    assert.equal(await page.evaluate(() => localStorage.getItem('vornak_app_ui_zoom')), '130');
    await context.close();
  });

  // [stored, zoom written at start]
  const startCases = [
    ['120', ['1.20']],
    ['150', ['1.50']],
    ['70', ['0.70']],
    ['100', []],
    ['65', []],
    ['151', []],
    ['abc', []],
    ['', []],
    [null, []],
  ];
  for (const [stored, writes] of startCases) {
    test(`a stored ${JSON.stringify(stored)} at start writes ${JSON.stringify(writes)} and stores nothing`, async () => {
      const seed = stored === null ? '' : `localStorage.setItem('vornak_app_ui_zoom', ${JSON.stringify(stored)});`;
      const { page, context } = await openKeys({ initScripts: [seed] });
      assert.deepEqual(await zoomWrites(page), writes);
      assert.equal(await page.evaluate(() => localStorage.getItem('vornak_app_ui_zoom')), stored);
      const applied = await page.evaluate(() => getComputedStyle(document.documentElement).zoom);
      assert.equal(applied, writes.length ? String(Number(writes[0])) : '1');
      // In place before the page's own scripts run, so its first frame is drawn at that zoom.
      assert.deepEqual(await page.evaluate(() => window.zoomWhileLoading), ['loading', writes.length ? String(Number(writes[0])) : '']);
      await context.close();
    });
  }
});

describe('link hand-off', () => {
  // [href as written, handed over as]
  const links = [
    ['tg://resolve?domain=vornak_support', 'tg://resolve?domain=vornak_support'],
    ['  tg://resolve?domain=abc&start=x1  ', 'tg://resolve?domain=abc&start=x1'],
    ['TG://RESOLVE?domain=abc', 'TG://RESOLVE?domain=abc'],
    ['HTTPS://t.me/vornak_support', 'HTTPS://t.me/vornak_support'],
    ['https://T.ME/Name', 'https://T.ME/Name'],
    ['https://telegram.me/_abc', 'https://telegram.me/_abc'],
    ['https://t.me/9/x', 'https://t.me/9/x'],
    [WATCHLISTS, WATCHLISTS],
    [` ${WATCHLISTS}\n`, WATCHLISTS],
    ['tg://resolve?domain=a b', null],
    ["tg://resolve?domain=it's", null],
    ['https://t.me/abc def', null],
    ["https://t.me/o'brien", null],
    ['https://t.me/a"b', null],
    ['https://t.me/a\\b', null],
    ['https://t.me/a\tb', null],
    ['https://t.me/a\u00a0b', null],
    ['https://t.me/', null],
    ['https://t.me/-abc', null],
    ['https://t.me.evil.example/abc', null],
    ['https://t.me:443/abc', null],
    ['http://t.me/abc', null],
    ['tg://join?invite=abc', null],
    ['tg:resolve?domain=abc', null],
    ['https://www.tradingview.com/api/v1/symbols_list/all', null],
    [`${WATCHLISTS}?x=1`, null],
    ['HTTPS://www.tradingview.com/api/v1/symbols_list/all/', null],
    ['https://vornak.example/chart', null],
  ];

  test('Telegram links and the watchlist endpoint go to native code; other links follow their course', async () => {
    const anchors = links.map(([href], i) => `<a id="l${i}" href="${href.replace(/&/g, '&amp;').replace(/"/g, '&quot;')}"><span id="s${i}">link ${i}</span></a>`).join('');
    const { page, ipc, context } = await h.newPage({
      local: {
        '/links.html': html(`${anchors}<script>
          window.seen = [];
          // Stands in for the link's normal course without leaving the page.
          document.addEventListener('click', (e) => { window.seen.push([e.target.id, e.defaultPrevented]); e.preventDefault(); });
        </script>`),
      },
      scripts: [BRIDGE],
    });
    await page.goto('http://vornak.localhost/links.html');
    for (const [i, [href, handed]] of links.entries()) {
      ipc.clear();
      await page.evaluate(() => { window.seen = []; });
      // Inner element first: the nearest link above the target counts.
      await page.dispatchEvent(`#s${i}`, 'click');
      const label = JSON.stringify(href);
      if (handed) {
        await ipc.waitForCalls(1);
        assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [['app_open_external_url', { url: handed }]], label);
        assert.deepEqual(await page.evaluate(() => window.seen), [], `${label}: the page's handler must not see it`);
      } else {
        assert.deepEqual(await page.evaluate(() => window.seen), [[`s${i}`, false]], label);
      }
    }
    // The non-handed links made no call at all.
    ipc.clear();
    await page.evaluate(() => window.__vornakNativeInvoke('app_window_minimize'));
    assert.deepEqual(ipc.calls.map((c) => c.cmd), ['app_window_minimize']);
    await context.close();
  });

  test('a refused hand-off still keeps the page where it is', async () => {
    const { page, ipc, context } = await h.newPage({
      local: { '/links.html': html('<a id="t" href="tg://resolve?domain=abc">t</a><p>x</p>') },
      scripts: [BRIDGE],
      ipc: { answers: { app_open_external_url: answer.reject('FORBIDDEN_SHELL_EXECUTE_CHARS') } },
    });
    await page.goto('http://vornak.localhost/links.html');
    await page.click('#t');
    await ipc.waitForCalls(1);
    assert.equal(page.url(), 'http://vornak.localhost/links.html');
    await context.close();
  });

  test('a link inside an unknown win: control is still tested as a link', async () => {
    const { page, ipc, context } = await h.newPage({
      local: { '/links.html': html('<div data-action="win:other"><a href="https://t.me/vornak"><b id="b">t</b></a></div><p>x</p>') },
      scripts: [BRIDGE],
    });
    await page.goto('http://vornak.localhost/links.html');
    await page.click('#b');
    await ipc.waitForCalls(1);
    assert.deepEqual(ipc.calls[0].args, { url: 'https://t.me/vornak' });
    await context.close();
  });
});
