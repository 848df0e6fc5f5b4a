// Checks of the shared page-test harness itself: the local origin's lookup rules, the loopback
// https server under the remote host names, page scripts at document start, and the IPC recorder.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  answer, candidateKeys, cspHeaderValue, decodePathLeniently, LOCAL_PAGES_CSP, reply, resolveLocal, startHarness,
} from '../../support/index.mjs';

const BOOT = '<!doctype html><html><head><title>boot</title></head><body><p id="who">boot page</p></body></html>';
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');
const fixtures = { '/index.html': BOOT, '/favicon.png': PNG, '/offline_splash.html': '<!doctype html><title>splash</title>' };

describe('local origin lookup', () => {
  const cases = [
    ['http://vornak.localhost/', '/index.html'],
    ['http://vornak.localhost/index.html', '/index.html'],
    ['http://vornak.localhost/index', '/index.html'],
    ['http://vornak.localhost/index.html/', '/index.html'],
    ['http://vornak.localhost/chart', '/index.html'],
    ['http://vornak.localhost/index%2ehtml', '/index.html'],
    ['http://vornak.localhost/index.html?mode=offline', '/index.html'],
    ['http://vornak.localhost/offline_splash', '/offline_splash.html'],
    ['http://vornak.localhost/favicon.png', '/favicon.png'],
    ['http://vornak.localhost/sub%5C..%5Cfavicon.png', '/index.html'],
  ];
  for (const [url, key] of cases) {
    test(`${url} -> ${key}`, () => {
      const r = resolveLocal(url, { table: new Map(), extra: fixtures });
      assert.equal(r.key, key);
      assert.equal(r.status, 200);
    });
  }

  test('content type from the bytes, policy header only on pages', () => {
    const page = resolveLocal('http://vornak.localhost/chart', { table: new Map(), extra: fixtures });
    assert.equal(page.headers['Content-Type'], 'text/html');
    assert.equal(page.headers['Content-Security-Policy'], cspHeaderValue());
    const png = resolveLocal('http://vornak.localhost/favicon.png', { table: new Map(), extra: fixtures });
    assert.equal(png.headers['Content-Type'], 'image/png');
    assert.equal(png.headers['Content-Security-Policy'], undefined);
    // PNG bytes under a .html name are still an image; the name decides only for unknown bytes.
    const odd = resolveLocal('http://vornak.localhost/x.html', { table: new Map(), extra: { '/x.html': PNG } });
    assert.equal(odd.headers['Content-Type'], 'image/png');
  });

  test('candidate keys and lenient decoding', () => {
    assert.deepEqual(candidateKeys('http://vornak.localhost/a\\b/'), ['/a/b', '/a/b.html', '/a/b/index.html', '/index.html']);
    assert.equal(decodePathLeniently('/a%ffb'), '/a\uFFFDb');
    assert.equal(decodePathLeniently('/%C3%A9'), '/é');
  });

  test('the policy constant is one line and the header keeps every directive', () => {
    assert.ok(!/[\r\n]/.test(LOCAL_PAGES_CSP));
    assert.equal(cspHeaderValue(' a  b ;; c d'), 'a b; c d');
    assert.equal(cspHeaderValue().split('; ').length, 10);
  });
});

describe('harness in Chromium', () => {
  let h;
  before(async () => { h = await startHarness(); });
  after(async () => { await h?.close(); });

  test('local pages arrive with the policy header and stay under it', async () => {
    const { page, context } = await h.newPage({ local: fixtures, ipc: false });
    const resp = await page.goto('http://vornak.localhost/chart?x=1');
    assert.equal(resp.status(), 200);
    assert.equal(resp.headers()['content-security-policy'], cspHeaderValue());
    assert.equal(await page.textContent('#who'), 'boot page');
    // The policy really applies: a script from an unlisted host is refused.
    const blocked = await page.evaluate(() => new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = 'https://elsewhere.example/x.js';
      s.onerror = () => resolve(true);
      s.onload = () => resolve(false);
      document.head.appendChild(s);
    }));
    assert.equal(blocked, true);
    await context.close();
  });

  test('remote hosts reach the loopback server over trusted https, told apart by name', async () => {
    h.server.route({ host: 'vornak.example', path: '/who' }, reply.html('<p id="who">vendor</p>'));
    h.server.route({ host: 'app.vornak.example', path: '/who' }, reply.html('<p id="who">app</p>'));
    h.server.route({ host: 't.me', path: '/who' }, reply.html('<p id="who">telegram</p>'));
    const { page, context } = await h.newPage({ ipc: false });
    for (const [host, text] of [['vornak.example', 'vendor'], ['app.vornak.example', 'app'], ['t.me', 'telegram']]) {
      await page.goto(`https://${host}/who`);
      assert.equal(await page.textContent('#who'), text);
    }
    assert.equal(h.server.requestsTo('app.vornak.example', '/who').length, 1);
    await context.close();
  });

  test('routes can fail, answer late or never answer', async () => {
    h.server.route({ host: 'vornak.example', path: '/fail' }, reply.fail());
    h.server.route({ host: 'vornak.example', path: '/late' }, reply.json({ ok: 1 }, { delayMs: 300 }));
    h.server.route({ host: 'vornak.example', path: '/never' }, reply.hang());
    h.server.route({ host: 'vornak.example', path: '/' }, reply.html('<p>home</p>'));
    const { page, context } = await h.newPage({ ipc: false });
    await page.goto('https://vornak.example/');
    const out = await page.evaluate(async () => {
      const settle = (p) => p.then((r) => r.json()).then((v) => JSON.stringify(v), (e) => `error:${e.name}`);
      const ctl = new AbortController();
      const never = settle(fetch('/never', { signal: ctl.signal }));
      setTimeout(() => ctl.abort(), 500);
      return Promise.all([settle(fetch('/fail')), settle(fetch('/late')), never]);
    });
    assert.deepEqual(out, ['error:TypeError', '{"ok":1}', 'error:AbortError']);
    await context.close();
  });

  test('page scripts run first, in order, in the main frame only', async () => {
    const probe = (name) => `(window.__order = window.__order || []).push(${JSON.stringify(name)} + ':' + typeof window.__VORNAK_INTERNALS__ + ':' + (document.documentElement ? 'doc' : 'nodoc'));`;
    // Served by the test server: the local pages' policy forbids being framed.
    h.server.route({ host: 'vornak.example', path: '/framed' },
      reply.html('<!doctype html><script>window.__order.push("page")</script><iframe src="/frame"></iframe>'));
    h.server.route({ host: 'vornak.example', path: '/frame' }, reply.html('<!doctype html><p>frame</p>'));
    const { page, context } = await h.newPage({ scripts: [probe('a'), probe('b')] });
    await page.goto('https://vornak.example/framed');
    await page.waitForFunction(() => document.querySelector('iframe').contentDocument?.readyState === 'complete');
    assert.deepEqual(await page.evaluate(() => window.__order), ['a:object:nodoc', 'b:object:nodoc', 'page']);
    assert.equal(await page.frames()[1].evaluate(() => String(window.__order) + typeof window.__VORNAK_INTERNALS__), 'undefinedundefined');
    await context.close();
  });

  test('the recorder records calls and answers as scripted', async () => {
    const { page, ipc, context } = await h.newPage({
      local: { '/index.html': BOOT },
      ipc: {
        answers: {
          a: 7,
          b: answer.reject('NOPE'),
          c: answer.sequence(true, answer.delay(50, false)),
          d: (call) => ({ echo: call.args }),
          e: () => { throw new Error('THROWN'); },
        },
        globalApi: true,
      },
    });
    await page.goto('http://vornak.localhost/');
    const out = await page.evaluate(async () => {
      const inv = (c, a) => window.__VORNAK_INTERNALS__.invoke(c, a).then((v) => ['ok', v], (e) => ['err', e]);
      return [await inv('a', {}), await inv('b'), await inv('c'), await inv('c'), await inv('c'),
        await inv('d', { x: [1] }), await inv('e'), await inv('zzz'),
        await window.__VORNAK__.core.invoke('a', { g: 1 })];
    });
    assert.deepEqual(out, [['ok', 7], ['err', 'NOPE'], ['ok', true], ['ok', false], ['ok', false],
      ['ok', { echo: { x: [1] } }], ['err', 'THROWN'], ['ok', null], 7]);
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.via, c.argsMissing]), [
      ['a', 'internals', false], ['b', 'internals', true], ['c', 'internals', true], ['c', 'internals', true],
      ['c', 'internals', true], ['d', 'internals', false], ['e', 'internals', true], ['zzz', 'internals', true],
      ['a', 'global', false]]);
    assert.equal(ipc.calls[8].url, 'http://vornak.localhost/');
    await context.close();
  });

  test('the recorder can hang, throw synchronously and insist on its object', async () => {
    const { page, ipc, context } = await h.newPage({
      local: { '/index.html': BOOT },
      ipc: { answers: { slow: answer.hang() }, throwOn: ['boom'], requireThis: true },
    });
    await page.goto('http://vornak.localhost/');
    const out = await page.evaluate(async () => {
      const o = window.__VORNAK_INTERNALS__;
      const r = [];
      let settled = false;
      o.invoke('slow').then(() => { settled = true; }, () => { settled = true; });
      try { o.invoke('boom'); r.push('no throw'); } catch (e) { r.push(e.message); }
      const loose = o.invoke;
      try { loose('x'); r.push('no throw'); } catch (e) { r.push(e.name); }
      // Calls are answered in the order made: once a later one is answered, an answer to the
      // hanging one would have come first.
      await o.invoke('later');
      r.push(settled);
      return r;
    });
    assert.deepEqual(out, ['IPC_TEST_THROW', 'TypeError', false]);
    assert.deepEqual(ipc.calls.map((c) => c.cmd), ['slow', 'later']);
    await context.close();
  });
});
