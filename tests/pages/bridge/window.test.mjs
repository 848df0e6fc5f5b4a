// Window state and window chrome: near-maximised detection, the maximise icons and events, the
// page-drawn window buttons (hidden, and their clicks taken in the capture phase), and the guard
// that sends an error page of the vendor's site back to the boot page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { existsSync } from 'node:fs';
import { answer, reply, saveScreenshot, startHarness } from '../../support/index.mjs';
import { afterEarlierAnswers, BOOT_OFFLINE_URL, BRIDGE, clearEvents, EVENT_LOG, events, html, SCREEN_KNOB, setScreen } from './fixtures.mjs';

const FRAME_CSS = '.win-controls, .rail-actions, #winMinimize, #winMaximize, #winClose { display: none !important; }';
const BOOT_FIXTURE = html('<p id="boot">boot</p><p>offline</p>', 'Boot');

const CONTROLS = `
  <div class="win-controls" id="wc"><button id="winMinimize">_</button><button id="winMaximize">[]</button><button id="winClose">x</button></div>
  <div class="rail-actions" id="ra">rail</div>
  <button id="bMin" data-action="win:minimize"><span id="bMinInner">min</span></button>
  <button id="bMax" data-action="win:maximize">max</button>
  <button id="bMax2" data-action="win:maximize"><svg id="iconWinMax"></svg><svg id="iconWinRestore" hidden></svg></button>
  <button id="bFull" data-action="win:fullscreen">full</button>
  <button id="bClose" data-action="win:close">close</button>
  <button id="bOther" data-action="win:other">other</button>
  <button id="bCase" data-action="WIN:close">case</button>
  <button id="bOuter" data-action="win:close"><span id="bInner" data-action="win:unknown">inner</span></button>
  <script>
    window.seen = [];
    for (const b of document.querySelectorAll('button')) b.addEventListener('click', () => window.seen.push(b.id));
    document.addEventListener('click', (e) => window.seen.push('doc:' + e.target.id));
  </script>`;

let h;
before(async () => {
  h = await startHarness({ extraHosts: ['notvornak.example', 'vornak.example.org'] });
});
after(async () => { await h?.close(); });

async function openLocal(body, options = {}) {
  const r = await h.newPage({
    local: { '/index.html': BOOT_FIXTURE, '/page.html': html(body) },
    initScripts: [SCREEN_KNOB, EVENT_LOG],
    scripts: [BRIDGE],
    ...options,
  });
  await r.page.goto('http://vornak.localhost/page.html');
  return r;
}

describe('near-maximised detection', () => {
  // [available width, available height, outer width, outer height, maximised]
  const cases = [
    [1920, 1040, 1920, 1040, true],
    [1920, 1040, 1908, 1028, true],
    [1920, 1040, 1907, 1028, false],
    [1920, 1040, 1908, 1027, false],
    [1920, 1040, 1934, 1056, true],
    [1920, 1040, 1280, 800, false],
    [0, 1040, 1920, 1040, false],
    [0, 0, 0, 0, false],
  ];
  test('a window within 12 px of the available area in both directions counts as maximised', async () => {
    const { page, context } = await openLocal('<button data-action="win:maximize">m</button><p>x</p>');
    for (const [aw, ah, ow, oh, expected] of cases) {
      await setScreen(page, { aw, ah, ow, oh });
      await clearEvents(page);
      await page.evaluate(() => window.dispatchEvent(new Event('resize')));
      const label = `${ow}x${oh} in ${aw}x${ah}`;
      assert.deepEqual(await events(page), [{ type: 'vornak:window-maximized', detail: { maximized: expected } }], label);
      assert.equal(await page.getAttribute('[data-action="win:maximize"]', 'data-maximized'), String(expected), label);
    }
    await context.close();
  });

  test('DOMContentLoaded runs one sync with the detected state', async () => {
    const { page, context } = await h.newPage({
      local: { '/page.html': html('<p>a</p><p>b</p>') },
      initScripts: [SCREEN_KNOB.replace('ow: 1280, oh: 800', 'ow: 1920, oh: 1040'), EVENT_LOG],
      scripts: [BRIDGE],
    });
    await page.goto('http://vornak.localhost/page.html');
    assert.deepEqual(await events(page), [{ type: 'vornak:window-maximized', detail: { maximized: true } }]);
    await context.close();
  });
});

describe('maximise icons', () => {
  async function glyph(page, selector) {
    return page.evaluate((sel) => {
      const svg = document.querySelector(sel).firstElementChild;
      const attrs = (el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      return { count: document.querySelector(sel).children.length, svg: attrs(svg), rects: [...svg.children].map((r) => [r.tagName, attrs(r)]) };
    }, selector);
  }
  const svgAttrs = { width: '14', height: '14', viewBox: '0 0 16 16', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4', 'aria-hidden': 'true' };

  test('the maximise and restore glyphs replace a plain control, not one with its own restore icon', async () => {
    const { page, ipc, context } = await openLocal(CONTROLS, {
      ipc: { answers: { app_window_toggle_maximize: answer.sequence(true, false) } },
    });
    // DOMContentLoaded synced "not maximised".
    assert.deepEqual(await glyph(page, '#bMax'), {
      count: 1, svg: svgAttrs, rects: [['rect', { x: '2.5', y: '2.5', width: '11', height: '11' }]],
    });
    await clearEvents(page);
    await page.click('#bMax');
    await page.waitForFunction(() => document.querySelector('#bMax').getAttribute('data-maximized') === 'true');
    assert.deepEqual(await glyph(page, '#bMax'), {
      count: 1,
      svg: svgAttrs,
      rects: [
        ['rect', { x: '5.5', y: '1.5', width: '9', height: '9' }],
        ['rect', { x: '1.5', y: '5.5', width: '9', height: '9', fill: 'currentColor', 'fill-opacity': '0.18' }],
      ],
    });
    const state = () => page.evaluate(() => ({
      max2: document.querySelector('#bMax2').getAttribute('data-maximized'),
      kept: document.querySelector('#bMax2').children.length === 2 && !!document.querySelector('#bMax2 #iconWinRestore'),
      iconMaxHidden: document.getElementById('iconWinMax').hasAttribute('hidden'),
      iconRestoreHidden: document.getElementById('iconWinRestore').hasAttribute('hidden'),
    }));
    assert.deepEqual(await state(), { max2: 'true', kept: true, iconMaxHidden: true, iconRestoreHidden: false });
    assert.ok(existsSync(await saveScreenshot(page, 'bridge/maximized-glyph')));
    assert.deepEqual(await events(page), [{ type: 'vornak:window-maximized', detail: { maximized: true } }]);

    await page.click('#bMax2');
    await page.waitForFunction(() => document.querySelector('#bMax').getAttribute('data-maximized') === 'false');
    assert.deepEqual(await state(), { max2: 'false', kept: true, iconMaxHidden: false, iconRestoreHidden: true });
    assert.equal((await glyph(page, '#bMax')).rects.length, 1);
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [['app_window_toggle_maximize', {}], ['app_window_toggle_maximize', {}]]);
    await context.close();
  });

  test('a sync while the page is still being read leaves a control whose own icons are still arriving', async () => {
    // The resize comes after the control's first icon and before its second: the page must find
    // both of its icons once it has been read.
    const { page, context } = await openLocal(
      '<button id="bMax3" data-action="win:maximize"><svg id="iconWinMax"></svg>' +
      '<script>window.dispatchEvent(new Event("resize"))</script><svg id="iconWinRestore" hidden></svg></button><p>after</p>');
    assert.deepEqual(await page.evaluate(() => ({
      icons: [...document.querySelectorAll('#bMax3 svg')].map((s) => s.id),
      maximized: document.querySelector('#bMax3').getAttribute('data-maximized'),
    })), { icons: ['iconWinMax', 'iconWinRestore'], maximized: 'false' });
    await context.close();
  });

  test('a failed toggle leaves the icons and sends no event', async () => {
    const { page, ipc, context } = await openLocal(CONTROLS, {
      ipc: { answers: { app_window_toggle_maximize: answer.reject('Window error') } },
    });
    await clearEvents(page);
    const before = await page.innerHTML('#bMax');
    await page.click('#bMax');
    await ipc.waitForCalls(1);
    await afterEarlierAnswers(page);
    assert.equal(await page.innerHTML('#bMax'), before);
    assert.equal(await page.getAttribute('#bMax', 'data-maximized'), 'false');
    assert.deepEqual(await events(page), []);
    await context.close();
  });
});

describe('window actions', () => {
  const actions = [
    ['#bMin', 'app_window_minimize'],
    ['#bMinInner', 'app_window_minimize'],
    ['#bFull', 'app_window_toggle_fullscreen'],
    ['#bClose', 'app_window_close'],
    ['#bMax', 'app_window_toggle_maximize'],
  ];
  test('are taken in the capture phase: the page never sees the click', async () => {
    const { page, ipc, context } = await openLocal(CONTROLS);
    for (const [selector, cmd] of actions) {
      ipc.clear();
      await page.evaluate(() => { window.seen = []; });
      await page.dispatchEvent(selector, 'click');
      await ipc.waitForCalls(1);
      assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [[cmd, {}]], selector);
      assert.deepEqual(await page.evaluate(() => window.seen), [], selector);
    }
    await context.close();
  });

  test('other win: values and other spellings are not consumed', async () => {
    const { page, ipc, context } = await openLocal(CONTROLS);
    for (const selector of ['#bOther', '#bCase', '#bInner']) {
      await page.evaluate(() => { window.seen = []; });
      await page.click(selector);
      const id = selector.slice(1);
      const seen = await page.evaluate(() => window.seen);
      assert.ok(seen.includes(`doc:${id}`), `${selector}: ${seen}`);
    }
    // The nearest win: element decides; its unknown value does not fall back to an outer action.
    assert.deepEqual(ipc.calls, []);
    await context.close();
  });

  test('win:fullscreen dispatches no event', async () => {
    const { page, ipc, context } = await openLocal(CONTROLS, { ipc: { answers: { app_window_toggle_fullscreen: true } } });
    await clearEvents(page);
    await page.click('#bFull');
    await ipc.waitForCalls(1);
    await afterEarlierAnswers(page);
    assert.deepEqual(await events(page), []);
    await context.close();
  });
});

describe('frame rule', () => {
  test('page-drawn window buttons are hidden by one style element', async () => {
    const { page, context } = await openLocal(CONTROLS);
    const out = await page.evaluate(() => ({
      styles: [...document.querySelectorAll('#vornak-native-frame-css')].map((s) => [s.tagName, s.parentElement.tagName, s.textContent]),
      shown: ['wc', 'ra', 'winMinimize', 'winMaximize', 'winClose', 'bMin'].map((id) => getComputedStyle(document.getElementById(id)).display),
    }));
    assert.deepEqual(out.styles, [['STYLE', 'HEAD', FRAME_CSS]]);
    assert.deepEqual(out.shown, ['none', 'none', 'none', 'none', 'none', 'inline-block']);
    await context.close();
  });

  // The page's first frame already has the rule: a script of the page, run while the page is
  // still being read, finds it in place and the buttons hidden.
  const EARLY = `<div class="win-controls" id="wc"><button id="winClose">x</button></div>
    <script>window.early = [document.readyState, document.getElementById('vornak-native-frame-css')?.parentElement.tagName,
      getComputedStyle(document.getElementById('wc')).display];</script>`;
  // [page, markup, where the rule is, what the page's script saw]
  const cases = [
    ['/page.html', html(EARLY), 'HEAD', ['loading', 'HEAD', 'none']],
    ['/nohead.html', `<!doctype html><p>x</p>${EARLY}`, 'HEAD', ['loading', 'HEAD', 'none']],
    ['/page.svg', '<svg xmlns="http://www.w3.org/2000/svg"><rect class="win-controls" width="4" height="4"/></svg>', 'svg', undefined],
  ];
  test('the rule is in place while the page is read, in its head, or on a document without one by DOMContentLoaded', async () => {
    const local = Object.fromEntries([['/index.html', BOOT_FIXTURE], ...cases.map(([path, markup]) => [path, markup])]);
    const { page, context } = await openLocal('', { local });
    for (const [path, , parent, early] of cases) {
      await page.goto(`http://vornak.localhost${path}`);
      const out = await page.evaluate(() => ({
        parents: [...document.querySelectorAll('#vornak-native-frame-css')].map((s) => s.parentNode.nodeName),
        early: window.early,
      }));
      assert.deepEqual(out, { parents: [parent], early }, path);
    }
    await context.close();
  });
});

describe('error-page guard', () => {
  // [host, title, body, redirected]
  const cases = [
    ['vornak.example', '503 Service Temporarily Unavailable', '<h1>503</h1><p>a</p><p>b</p>', true],
    ['vornak.example', 'Bad Gateway', '<h1>x</h1><p>a</p>', true],
    ['vornak.example', 'BAD GATEWAY', '<h1>x</h1><p>a</p>', true],
    ['app.vornak.example', 'Attention Required! | Cloudflare', '<h1>x</h1><p>a</p>', true],
    ['vornak.example', 'Plotmere', '<h1>only one element</h1>', true],
    ['vornak.example', 'Plotmere', '', true],
    ['VORNAK.example', 'gateway timeout 504', '<h1>x</h1><p>a</p>', true],
    ['vornak.example', '503 Service Unavailable', '<div id="root"></div>', false],
    ['vornak.example', 'Error', '<div id="appRoot"></div>', false],
    ['app.vornak.example', 'Error', '<div class="x plotmere-rail"></div>', false],
    ['vornak.example', 'Error', '<header class="native-titlebar"></header>', false],
    ['vornak.example', 'Error', '<header class="native-chart-titlebar"></header>', false],
    ['vornak.example', 'Plotmere', '<h1>a</h1><p>b</p>', false],
    ['t.me', '502 Bad Gateway', '<h1>x</h1>', false],
    ['notvornak.example', '503', '<h1>x</h1>', false],
    ['vornak.example.org', '503', '<h1>x</h1>', false],
  ];
  let shared;
  before(async () => {
    shared = await h.newPage({ local: { '/index.html': BOOT_FIXTURE }, initScripts: [EVENT_LOG], scripts: [BRIDGE] });
  });
  after(async () => { await shared?.context.close(); });

  for (const [host, title, body, redirected] of cases) {
    test(`${host} "${title}" ${body || '(empty body)'} -> ${redirected ? 'boot page' : 'stays'}`, async () => {
      const { page } = shared;
      const path = `/guard-${Math.random().toString(36).slice(2)}`;
      const server = host.toLowerCase();
      const remove = h.server.route({ host: server, path },
        reply.html(`<!doctype html><html><head><title>${title}</title></head><body>${body}</body></html>`));
      const entries = await page.evaluate(() => history.length);
      await page.goto(`https://${host}${path}`, { waitUntil: 'commit' });
      if (redirected) {
        await page.waitForURL(BOOT_OFFLINE_URL);
        await page.waitForSelector('#boot');
        // The boot page took the error page's place instead of adding a history entry.
        assert.equal(await page.evaluate(() => history.length), entries + 1);
      } else {
        // The guard's other branch ends in a maximise sync: once its event is there, the guard is done.
        await page.waitForFunction(() => window[Symbol.for('test.events')].length > 0);
        await page.waitForLoadState('load');
        assert.equal(page.url(), `https://${server}${path}`);
      }
      remove();
    });
  }

  test('a vendor document without a body goes to the boot page', async () => {
    const remove = h.server.route({ host: 'vornak.example', path: '/nobody' }, reply.send(
      '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>Plotmere</title></head></html>',
      { type: 'application/xhtml+xml' }));
    const { page } = shared;
    await page.goto('https://vornak.example/nobody', { waitUntil: 'commit' });
    await page.waitForURL(BOOT_OFFLINE_URL);
    remove();
  });

  test('local pages are never redirected, whatever their title and body', async () => {
    const { page, context } = await h.newPage({
      local: { '/x.html': html('<h1>x</h1>', '503 error') }, initScripts: [EVENT_LOG], scripts: [BRIDGE],
    });
    await page.goto('http://vornak.localhost/x.html');
    await page.waitForFunction(() => window[Symbol.for('test.events')].length > 0);
    assert.equal(page.url(), 'http://vornak.localhost/x.html');
    await context.close();
  });
});
