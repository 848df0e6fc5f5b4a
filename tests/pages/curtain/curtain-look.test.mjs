// The boot curtain's language, logo, window controls and reduced motion in headless Chromium.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { REPO_ROOT, waitUntil } from '../../support/index.mjs';
import { bootCurtainScript, pngDataUri, seedStorage } from '../../support/vendor-server-pages.mjs';
import { curtain, EMBEDDED_LOGO_PREFIX, NBSP_JOIN, stamp, useCurtainPage } from './curtain-page.mjs';

const { harness, openChart } = useCurtainPage();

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
        assert.equal(harness().server.requestsTo('www.tradingview.com').length, 0);
      });
    }
  });

  test('a logo that fails to load falls back twice, then stays', async () => {
    const { page, context } = await openChart(`https://vornak.example/chart/fixture?${stamp(0)}`, {
      storage: { vornak_lang: 'en', vornak_cached_boot_logo_en: '/img/missing.png' },
    });
    await waitUntil(async () => (await curtain(page)).logoFallbacks[1], { what: 'the second fallback' });
    const s = await curtain(page);
    assert.deepEqual([s.logo, s.logoFallbacks], ['/preview_boot/logo-vornak-full.png', ['1', '1']]);
    const asked = () => harness().server.requestsTo('vornak.example').map((r) => r.path).filter((p) => p.endsWith('.png'));
    // The last address is set before its request reaches the server; wait for it to arrive and
    // for that image to settle, then no further address may be tried.
    await waitUntil(() => asked().length >= 3, { what: `the third logo request (asked: ${asked()})` });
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
    assert.deepEqual(await ipc.flush(), []);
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
