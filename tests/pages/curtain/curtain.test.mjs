// The boot curtain page script in headless Chromium, registered after the native bridge as the
// terminal registers it, over the stand-in vendor site and small fixture pages.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { nativeBridgeScript, REPO_ROOT, reply, startHarness } from '../../support/index.mjs';
import { installVendorSite } from '../../support/vendor-server.mjs';
import {
  bootCurtainScript, freezeClock, pngDataUri, seedStorage, SEED_PAGE, T0, VENDOR_TEST_BROWSER_ARGS,
} from '../../support/vendor-server-pages.mjs';

const NBSP_JOIN = ' \u00A0 ';
const FAVICON = readFileSync(path.join(REPO_ROOT, 'assets_splash', 'favicon.png'));
const EMBEDDED_LOGO_PREFIX = pngDataUri(path.join(REPO_ROOT, 'assets_splash', 'logo-vornak-full.png')).slice(0, 200);

// A chart page whose canvas the test places itself.
const FIXTURE = `<!doctype html><meta charset="utf-8"><title>fixture chart</title>
<body><div id="root"></div>
<script>
window.addCanvas = (w, h) => {
  const c = document.createElement('canvas');
  c.style.cssText = 'display:block;width:' + w + 'px;height:' + h + 'px';
  document.getElementById('root').appendChild(c);
};
</script>`;
// A vendor page under a strict policy: no inline styles, Trusted Types required.
const STRICT_POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'unsafe-inline'; require-trusted-types-for 'script'";
const PLAIN = '<!doctype html><meta charset="utf-8"><title>plain</title><div id="root"><p>a</p><p>b</p></div>';

let h;
let curtainScript;
before(async () => {
  curtainScript = bootCurtainScript();
  h = await startHarness({ args: VENDOR_TEST_BROWSER_ARGS });
});
after(async () => { await h?.close(); });

// Opens `url` with the terminal's page scripts on a frozen clock at T0.
async function openChart(url, { site = {}, storage = null, session = null, context = {}, scripts = null } = {}) {
  h.server.reset();
  const vendor = installVendorSite(h.server, { canvasDelayMs: -1, ...site });
  for (const host of ['vornak.example', 'app.vornak.example']) {
    h.server.route({ host, path: /^\/chart\/fixture/ }, reply.html(FIXTURE));
    h.server.route({ host, path: '/chart/strict' }, reply.html(FIXTURE, { headers: { 'Content-Security-Policy': STRICT_POLICY } }));
    h.server.route({ host, path: ['/app/chart', '/chartroom', '/charts'] }, reply.html(PLAIN));
    h.server.route({ host, path: '/seed' }, reply.html(SEED_PAGE));
    h.server.route({ host, path: ['/img/logo.png', '/l.png'] }, reply.send(FAVICON, { type: 'image/png' }));
  }
  h.server.route({ host: 'www.tradingview.com', path: '/chart' }, reply.html(PLAIN));
  const opened = await h.newPage({
    context: { locale: 'en-US', timezoneId: 'UTC', ...context },
    scripts: scripts || [nativeBridgeScript(), curtainScript],
  });
  if (storage || session) {
    const origin = new URL(url).origin;
    await seedStorage(opened.page, origin + '/seed', { local: storage || {}, session: session || {} });
  }
  await freezeClock(opened.page);
  await opened.page.goto(url, { waitUntil: 'domcontentloaded' });
  return { ...opened, vendor };
}

const stamp = (msAgo) => `vornak_boot_ts=${T0 - msAgo}`;

const curtain = (page) => page.evaluate(() => {
  const host = document.getElementById('vornak-boot-curtain');
  if (!host) return null;
  const root = host.shadowRoot;
  const logo = root.getElementById('cLogo');
  return {
    attached: host.isConnected,
    pct: root.getElementById('cPct').textContent,
    fill: root.getElementById('cFill').style.transform,
    opacity: getComputedStyle(host).opacity,
    pointerEvents: getComputedStyle(host).pointerEvents,
    zIndex: getComputedStyle(host).zIndex,
    states: ['cS1', 'cS2', 'cS3'].map((id) => root.getElementById(id).textContent),
    current: ['cCard1', 'cCard2', 'cCard3'].findIndex((id) => root.getElementById(id).classList.contains('is-current')) + 1,
    slogan: root.querySelector('.slogan').textContent,
    logo: logo ? logo.getAttribute('src') : null,
    logoFallbacks: logo ? [logo.dataset.fb1 || '', logo.dataset.fb2 || ''] : null,
  };
});

const flag = (page) => page.evaluate(() => sessionStorage.getItem('vornak_boot_curtain_completed'));

describe('where the curtain starts', () => {
  const cases = [
    { url: `https://vornak.example/chart?${stamp(0)}`, shown: true },
    { url: 'https://vornak.example/charts', shown: true },
    { url: 'https://vornak.example/chart/fixture', shown: true },
    { url: 'https://app.vornak.example/chartroom', shown: true },
    { url: 'https://vornak.example/app/chart', shown: false },
    { url: 'https://www.tradingview.com/chart', shown: false },
  ];
  for (const c of cases) {
    test(`${c.url}: ${c.shown ? 'curtain' : 'no curtain'}`, async () => {
      const { page, context } = await openChart(c.url);
      const s = await curtain(page);
      assert.equal(Boolean(s), c.shown);
      if (c.shown) {
        assert.deepEqual([s.pct, s.opacity, s.pointerEvents, s.zIndex], ['10%', '1', 'auto', '2147483646']);
        assert.equal(s.logo.slice(0, 200), EMBEDDED_LOGO_PREFIX);
      }
      await context.close();
    });
  }
});

test('under a strict vendor policy the curtain still covers the page and closes', async () => {
  // The curtain alone: the native bridge's own style element is its business, not the curtain's.
  const { page, context, errors } = await openChart(`https://vornak.example/chart/strict?${stamp(0)}`, { scripts: [curtainScript] });
  const look = await page.evaluate(() => {
    const host = document.getElementById('vornak-boot-curtain');
    const frame = host.shadowRoot.querySelector('.frame');
    const box = host.getBoundingClientRect();
    return [getComputedStyle(host).position, getComputedStyle(frame).display, box.width, box.height];
  });
  assert.deepEqual(look, ['fixed', 'grid', 1280, 800]);
  await page.evaluate(() => window.addCanvas(400, 300));
  await page.clock.runFor(2850);
  assert.equal((await curtain(page)).pct, '100%');
  assert.deepEqual(errors, []);
  await context.close();
});

describe('progress and closing', () => {
  test('a hand-off stamped 3000 ms ago opens at 96 % and closes 600 ms after a 181 x 121 canvas appears', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(3000)}`);
    let s = await curtain(page);
    assert.deepEqual([s.pct, s.fill, s.states, s.current], ['96%', 'scaleX(0.96)', ['Completed', 'Completed', 'Loading'], 3]);
    await page.clock.runFor(100);
    await page.evaluate(() => window.addCanvas(181, 121));
    await page.clock.runFor(560);
    s = await curtain(page);
    assert.deepEqual([s.pct, s.opacity], ['96%', '1'], 'still waiting for the canvas to stand');
    assert.equal(await flag(page), null);
    await page.clock.runFor(80);
    s = await curtain(page);
    assert.deepEqual([s.pct, s.states, s.fill], ['100%', ['Completed', 'Completed', 'Completed'], 'scaleX(1)']);
    assert.equal(await flag(page), '1', 'the completion is stored in the window\'s session');
    await page.clock.runFor(200);
    s = await curtain(page);
    assert.equal(s.pointerEvents, 'none');
    await page.clock.runFor(300);
    assert.equal(await curtain(page), null, 'removed');
    assert.equal(await page.evaluate(() => document.documentElement.style.backgroundColor), 'rgb(9, 13, 22)');
    await context.close();
  });

  const sizes = [
    { w: 180, h: 300, counts: false },
    { w: 300, h: 120, counts: false },
    { w: 181, h: 121, counts: true },
  ];
  for (const c of sizes) {
    test(`a ${c.w} x ${c.h} canvas ${c.counts ? 'counts' : 'never counts'}; without one the curtain lifts at 7200 ms`, async () => {
      const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`);
      await page.evaluate((c) => window.addCanvas(c.w, c.h), c);
      await page.clock.runFor(2790);
      assert.equal((await curtain(page)).pct, '96%', 'nothing closes before 2800 ms');
      await page.clock.runFor(30);
      if (c.counts) {
        assert.equal((await curtain(page)).pct, '100%');
      } else {
        await page.clock.runFor(7180 - 2820);
        assert.equal((await curtain(page)).pct, '96%');
        await page.clock.runFor(40);
        assert.equal((await curtain(page)).pct, '100%');
      }
      await context.close();
    });
  }

  test('the stub chart application lifts the curtain once its chart is drawn', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart?${stamp(500)}`, { site: { canvasDelayMs: 3000 } });
    await page.clock.runFor(3000 + 580);
    assert.equal((await curtain(page)).pct, '96%');
    // Drawn at 3000 ms, seen on the next frame (16 ms apart), standing 600 ms, closed on a frame.
    await page.clock.runFor(80);
    assert.equal((await curtain(page)).pct, '100%');
    await context.close();
  });

  test('the percent never goes down and shows 100 only when closing', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`);
    await page.evaluate(() => {
      const host = document.getElementById('vornak-boot-curtain');
      const pct = host.shadowRoot.getElementById('cPct');
      window.__seen = [[pct.textContent, getComputedStyle(host).pointerEvents]];
      new MutationObserver(() => window.__seen.push([pct.textContent, host.style.getPropertyValue('pointer-events')]))
        .observe(pct, { childList: true, characterData: true, subtree: true });
      window.addCanvas(400, 300);
    });
    for (let t = 0; t < 3600; t += 100) await page.clock.runFor(100);
    const seen = await page.evaluate(() => window.__seen.map(([p]) => Number.parseInt(p, 10)));
    assert.ok(seen.length > 20, `the percent moved (${seen})`);
    for (let i = 1; i < seen.length; i += 1) assert.ok(seen[i] >= seen[i - 1], `decreased: ${seen}`);
    assert.equal(seen.at(-1), 100);
    assert.ok(seen.slice(0, -1).every((p) => p <= 96), `100 before the close: ${seen}`);
    await context.close();
  });

  const stamps = [
    { name: '12000 ms old', value: String(T0 - 12000), pct: '10%' },
    { name: '11999 ms old', value: String(T0 - 11999), pct: '96%' },
    { name: 'in the future', value: String(T0 + 5000), pct: '10%' },
    { name: '0', value: '0', pct: '10%' },
    { name: 'not a number', value: 'soon', pct: '10%' },
    { name: '784 ms old', value: String(T0 - 784), pct: '38%' },
    { name: '1753 ms old', value: String(T0 - 1753), pct: '72%' },
  ];
  describe('hand-off stamps', () => {
    // One page for the whole table: the clock stands still at T0 across its navigations.
    let shared;
    before(async () => { shared = await openChart('https://vornak.example/seed'); });
    after(async () => { await shared?.context.close(); });
    for (const c of stamps) {
      test(`a hand-off stamp ${c.name} starts at ${c.pct}`, async () => {
        await shared.page.goto(`https://vornak.example/chart/fixture?vornak_boot_ts=${c.value}`, { waitUntil: 'domcontentloaded' });
        assert.equal((await curtain(shared.page)).pct, c.pct);
      });
    }
  });

  // The rings and the beam pick up the boot page's phase, and the fill runs out the rest of the
  // boot page's 2450 ms, so the hand-off does not jump.
  const phases = [
    { ago: 1000, start: 'scaleX(0.451)', rings: ['-1000ms', '-1550ms', '-2100ms', '-2650ms', '0ms', '-550ms'], beam: '-1000ms', fillMs: '1.45s' },
    { ago: 2440, start: 'scaleX(0.9565)', rings: ['-2440ms', '-2990ms', '-340ms', '-890ms', '-1440ms', '-1990ms'], beam: '-2440ms', fillMs: '0.06s' },
    { ago: 6000, start: 'scaleX(0.96)', rings: ['-2800ms', '-150ms', '-700ms', '-1250ms', '-1800ms', '-2350ms'], beam: '-800ms', fillMs: '0.06s' },
  ];
  for (const c of phases) {
    test(`a hand-off ${c.ago} ms old continues the rings, the beam and the fill in phase`, async () => {
      const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(c.ago)}`);
      const read = () => page.evaluate(() => {
        const root = document.getElementById('vornak-boot-curtain').shadowRoot;
        const fill = root.getElementById('cFill');
        return {
          rings: [...root.querySelectorAll('.ambient-gold-ring')].map((r) => r.style.animationDelay),
          beam: root.getElementById('cBeamSweep').style.animationDelay,
          fill: [fill.style.transform, fill.style.transition],
          fillCss: [getComputedStyle(fill).transitionDuration, getComputedStyle(fill).transitionTimingFunction],
        };
      });
      let s = await read();
      assert.deepEqual([s.rings, s.beam, s.fill], [c.rings, c.beam, [c.start, 'none']]);
      await page.clock.runFor(40);
      s = await read();
      assert.deepEqual([s.fill[0], s.fillCss], ['scaleX(0.96)', [c.fillMs, 'linear']]);
      await context.close();
    });
  }

  // Unlike the boot page, the curtain draws every ring's radius from 36..54 whatever its zone.
  test('after each swell a ring moves inside the bounds of its zone', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`);
    const places = await page.evaluate(() => {
      const rings = [...document.getElementById('vornak-boot-curtain').shadowRoot.querySelectorAll('.ambient-gold-ring')];
      return [0, 0.999999].map((r) => {
        Math.random = () => r;
        return rings.map((ring) => {
          ring.dispatchEvent(new Event('animationiteration'));
          return ['cx', 'cy', 'r'].map((a) => Number(ring.getAttribute(a)));
        });
      });
    });
    const low = [[65, 60, 36], [685, 60, 36], [95, 255, 36]];
    const high = [[175, 310, 54], [795, 310, 54], [765, 450, 54]];
    assert.deepEqual(places, [
      [0, 1, 2, 3, 4, 5].map((idx) => low[idx % 3]),
      [0, 1, 2, 3, 4, 5].map((idx) => high[(idx + 2) % 3]),
    ]);
    await context.close();
  });

  test('the curtain comes back when the page removes it', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`);
    await page.evaluate(() => document.getElementById('vornak-boot-curtain').remove());
    assert.equal(await curtain(page), null);
    await page.clock.runFor(40);
    assert.equal((await curtain(page)).attached, true);
    await page.evaluate(() => { document.body.replaceWith(document.createElement('body')); document.documentElement.replaceChildren(document.body); });
    await page.clock.runFor(40);
    assert.equal((await curtain(page)).attached, true);
    await context.close();
  });
});

describe('address and session', () => {
  const cases = [
    { query: `?a=1&${stamp(0)}&b=2&vornak_lang=vi#frag`, left: '/chart/fixture?a=1&b=2#frag' },
    { query: `?${stamp(0)}&vornak_lang=en`, left: '/chart/fixture' },
    { query: '?vornak_boot_pct=50&x=%20y', left: '/chart/fixture?x=%20y' },
    { query: '?vornak_lang=en', left: '/chart/fixture?vornak_lang=en' },
  ];
  for (const c of cases) {
    test(`hand-off parameters leave the address: ${c.query}`, async () => {
      const { page, context } = await openChart(`https://vornak.example/chart/fixture${c.query}`);
      const before = await page.evaluate(() => history.length);
      const { path: left, length } = await page.evaluate(() => ({ path: location.pathname + location.search + location.hash, length: history.length }));
      assert.equal(left, c.left);
      assert.equal(length, before, 'no new history entry');
      assert.ok(await curtain(page), 'the curtain runs');
      await context.close();
    });
  }

  test('after a completed curtain a reload shows none; a new hand-off shows it again', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, {
      session: { vornak_boot_curtain_completed: '1' },
    });
    assert.ok(await curtain(page), 'a hand-off shows the curtain whatever the flag says');
    await page.goto('https://vornak.example/chart/fixture', { waitUntil: 'domcontentloaded' });
    assert.equal(await curtain(page), null);
    await page.goto('https://vornak.example/chart/fixture?vornak_lang=en', { waitUntil: 'domcontentloaded' });
    assert.equal(await curtain(page), null);
    assert.equal(new URL(page.url()).search, '?vornak_lang=en', 'a lone language parameter stays');
    await context.close();
  });
});

describe('language and logo', () => {
  const HCM = 'Asia/Ho_Chi_Minh';
  const langCases = [
    { name: 'the hand-off language beats a stored one', query: '&vornak_lang=vi', stored: { vornak_lang: 'en' }, lang: 'vi' },
    { name: 'a stored language beats the country', stored: { vornak_lang: 'en', vornak_detected_country: 'VN' }, lang: 'en' },
    { name: 'a stored country vn selects Vietnamese', stored: { vornak_detected_country: 'vn' }, lang: 'vi' },
    { name: 'a stored country US does not outweigh a Ho Chi Minh time zone', stored: { vornak_detected_country: 'US' }, tz: HCM, lang: 'vi' },
    { name: 'a Vietnamese browser', locale: 'vi-VN', lang: 'vi' },
    { name: 'otherwise English', lang: 'en' },
  ];
  for (const c of langCases) {
    test(`language: ${c.name}`, async () => {
      const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}${c.query || ''}`, {
        storage: c.stored || null,
        context: { timezoneId: c.tz || 'UTC', locale: c.locale || 'en-US' },
      });
      const s = await curtain(page);
      assert.equal(s.slogan, c.lang === 'vi' ? 'SOI MỌI SÓNG' + NBSP_JOIN + 'GIÓNG MỌI LỆNH'
        : 'LIGHT UP ALL WAVES' + NBSP_JOIN + 'LIGHT UP YOUR TRADES');
      assert.deepEqual(s.states, c.lang === 'vi' ? ['Đang tải', 'Đang tải', 'Đang tải'] : ['Loading', 'Loading', 'Loading']);
      await context.close();
    });
  }

  const tinyPng = pngDataUri(path.join(REPO_ROOT, 'assets_splash', 'favicon.png'));
  const logoCases = [
    { stored: '/img/logo.png', used: true },
    { stored: tinyPng, used: true },
    { stored: 'https://vornak.example/l.png', used: true },
    { stored: 'https://app.vornak.example/l.png', used: true },
    { stored: 'https://www.tradingview.com/l.png', used: false },
    { stored: '//www.tradingview.com/l.png', used: false },
    { stored: 'https://vornak.example.evil.example/l.png', used: false },
    { stored: 'javascript:alert(1)', used: false },
    // Browsers read "/\" as "//", and drop tabs and line breaks inside addresses.
    { stored: '/\\www.tradingview.com/l.png', used: false },
    { stored: '/\t/www.tradingview.com/l.png', used: false },
  ];
  describe('stored logos', () => {
    let shared;
    before(async () => { shared = await openChart('https://vornak.example/seed'); });
    after(async () => { await shared?.context.close(); });
    for (const c of logoCases) {
      test(`a stored logo ${JSON.stringify(c.stored.slice(0, 40))} is ${c.used ? 'used' : 'refused'}`, async () => {
        await seedStorage(shared.page, 'https://vornak.example/seed', {
          local: { vornak_lang: 'en', vornak_cached_boot_logo_en: c.stored },
        });
        await shared.page.goto(`https://vornak.example/chart/fixture?${stamp(0)}`, { waitUntil: 'domcontentloaded' });
        const s = await curtain(shared.page);
        if (c.used) assert.equal(s.logo, c.stored);
        else assert.equal(s.logo.slice(0, 200), EMBEDDED_LOGO_PREFIX);
        assert.equal(h.server.requestsTo('www.tradingview.com').length, 0);
      });
    }
  });

  test('a logo that fails to load falls back twice, then stays', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, {
      storage: { vornak_lang: 'en', vornak_cached_boot_logo_en: '/img/missing.png' },
    });
    for (let i = 0; i < 200; i += 1) {
      const s = await curtain(page);
      if (s.logoFallbacks[1]) break;
      await new Promise((r) => setTimeout(r, 25));
    }
    const s = await curtain(page);
    assert.deepEqual([s.logo, s.logoFallbacks], ['/preview_boot/logo-vornak-full.png', ['1', '1']]);
    const asked = () => h.server.requestsTo('vornak.example').map((r) => r.path).filter((p) => p.endsWith('.png'));
    // The last address is set before its request reaches the server; wait for it to arrive and
    // for that image to settle, then no further address may be tried.
    for (let i = 0; i < 200 && asked().length < 3; i += 1) await new Promise((r) => setTimeout(r, 25));
    await page.waitForFunction(() => {
      const logo = document.getElementById('vornak-boot-curtain')?.shadowRoot.getElementById('cLogo');
      return !logo || logo.complete;
    });
    assert.deepEqual(asked(), ['/img/missing.png', '/assets/logo-vornak-full.png', '/preview_boot/logo-vornak-full.png']);
    assert.equal((await curtain(page))?.logo, '/preview_boot/logo-vornak-full.png');
    await context.close();
  });
});

describe('window controls', () => {
  const RECORDING_BRIDGE = `
    window.__calls = [];
    window.__vornakNativeInvoke = (cmd, args) => {
      window.__calls.push([cmd, args]);
      return Promise.resolve(cmd === 'app_window_toggle_maximize' ? true : null);
    };`;

  test('the rail controls call the native commands; the answer and the window event set the icon', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, {
      scripts: [RECORDING_BRIDGE, bootCurtainScript()],
    });
    const act = (fn) => page.evaluate(fn);
    await act(() => {
      const r = document.getElementById('vornak-boot-curtain').shadowRoot;
      const fire = (id, type, init) => r.getElementById(id).dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }));
      fire('cDrag', 'mousedown', { button: 0 });
      fire('cDrag', 'mousedown', { button: 2 });
      fire('cMin', 'click');
      fire('cClose', 'click');
      fire('cMax', 'click');
    });
    await page.waitForFunction(() => window.__calls.length === 4);
    assert.deepEqual(await act(() => window.__calls), [
      ['app_window_start_dragging', {}],
      ['app_window_minimize', {}],
      ['app_window_close', {}],
      ['app_window_toggle_maximize', {}],
    ]);
    const icon = () => act(() => {
      const r = document.getElementById('vornak-boot-curtain').shadowRoot;
      return [r.getElementById('cIconMax').hasAttribute('hidden'), r.getElementById('cIconRes').hasAttribute('hidden'), r.getElementById('cMax').title];
    });
    assert.deepEqual(await icon(), [true, false, 'Restore down']);
    await act(() => window.dispatchEvent(new CustomEvent('vornak:window-maximized', { detail: { maximized: false } })));
    assert.deepEqual(await icon(), [false, true, 'Maximize']);
    await context.close();
  });

  test('without the native bridge the controls call nothing and nothing breaks', async () => {
    const { page, context, ipc, errors } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, {
      scripts: [bootCurtainScript()],
    });
    await page.evaluate(() => {
      const r = document.getElementById('vornak-boot-curtain').shadowRoot;
      ['cMin', 'cMax', 'cClose'].forEach((id) => r.getElementById(id).click());
    });
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(ipc.calls, []);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

test('a user who prefers reduced motion gets the curtain\'s animations over at once', async () => {
  const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, { context: { reducedMotion: 'reduce' } });
  const timing = await page.evaluate(() => {
    const root = document.getElementById('vornak-boot-curtain').shadowRoot;
    return ['.ambient-gold-ring', '.beam-sweep', '#cFill'].map((sel) => {
      const cs = getComputedStyle(root.querySelector(sel));
      return [cs.animationDuration, cs.animationIterationCount, cs.transitionDuration];
    });
  });
  assert.deepEqual(timing, [['1e-05s', '1', '1e-05s'], ['1e-05s', '1', '1e-05s'], ['1e-05s', '1', '1e-05s']]);
  await context.close();
});
