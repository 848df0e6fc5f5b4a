// The boot page in headless Chromium: preview mode, the language at start, the window controls,
// the rings' places and reduced motion.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { nativeBridgeScript } from '../../support/index.mjs';
import { BOOT, NBSP_JOIN, SILENT, startedRequests, state, useBootPage } from './boot-page.mjs';

const { harness, openBoot } = useBootPage();

describe('preview mode', () => {
  test('never probes, never leaves, climbs to 100 % at 2500 ms and switches state and language', async () => {
    const { page, context } = await openBoot({ query: '?preview=1' });
    assert.equal(await page.evaluate(() => document.getElementById('previewSwitcherGroup').hidden), false);
    await page.clock.runFor(2490);
    assert.equal((await state(page)).pctText, '96%');
    await page.clock.runFor(40);
    assert.equal((await state(page)).pctText, '100%');

    await page.click('#switchModeOffline');
    assert.equal((await state(page)).mode, 'offline');
    await page.click('#btnReconnectNow');
    await page.clock.runFor(12000);
    await page.click('#switchLangVi');
    let s = await state(page);
    assert.deepEqual([s.mode, s.lang], ['offline', 'vi']);
    assert.equal(await page.textContent('#titlebarStatusText'), 'Mất kết nối máy chủ');
    await page.click('#switchModeBoot');
    await page.click('#switchLangEn');
    s = await state(page);
    assert.deepEqual([s.mode, s.lang], ['boot', 'en']);
    assert.equal(await page.evaluate(() => localStorage.getItem('vornak_lang')), 'en');
    const active = await page.$$eval('#previewSwitcherGroup .is-active', (els) => els.map((e) => e.id));
    assert.deepEqual(active, ['switchModeBoot', 'switchLangEn']);

    const toVendor = (u) => new URL(u).hostname.endsWith('vornak.example');
    assert.deepEqual((await startedRequests(page, 'https://')).filter(toVendor), [], 'the page asked the vendor for nothing');
    assert.deepEqual(harness().server.requests.filter((r) => r.host.endsWith('vornak.example')), [], 'no request reached the vendor');
    assert.equal(page.url(), BOOT + '?preview=1');
    await context.close();
  });

  test('the fill is one linear 2450 ms run to 0.96, then a short eased step to full', async () => {
    const { page, context } = await openBoot({ query: '?preview=1' });
    const fill = () => page.evaluate(() => {
      const f = document.getElementById('progressFillBar');
      const cs = getComputedStyle(f);
      return [f.style.transform, cs.transitionDuration, cs.transitionTimingFunction];
    });
    await page.clock.runFor(40);
    assert.deepEqual(await fill(), ['scaleX(0.96)', '2.45s', 'linear']);
    await page.clock.runFor(2000);
    assert.deepEqual((await fill())[0], 'scaleX(0.96)', 'the per-frame percent leaves the fill alone');
    await page.clock.runFor(500);
    assert.deepEqual(await fill(), ['scaleX(1)', '0.16s', 'cubic-bezier(0.16, 1, 0.3, 1)']);
    await context.close();
  });

  test('outside preview mode the switcher is hidden', async () => {
    const { page, context } = await openBoot({ site: SILENT });
    assert.equal(await page.evaluate(() => document.getElementById('previewSwitcherGroup').hidden), true);
    await context.close();
  });
});

describe('language at start', () => {
  const HCM = 'Asia/Ho_Chi_Minh';
  const cases = [
    { name: 'a stored country US beats a Ho Chi Minh time zone', tz: HCM, locale: 'en-US', stored: { vornak_detected_country: 'US' }, lang: 'en' },
    { name: 'a stored country vn selects Vietnamese', tz: 'UTC', locale: 'en-US', stored: { vornak_detected_country: 'vn' }, lang: 'vi' },
    { name: 'the Ho Chi Minh time zone', tz: HCM, locale: 'en-US', stored: {}, lang: 'vi' },
    { name: 'a Vietnamese browser', tz: 'UTC', locale: 'vi-VN', stored: {}, lang: 'vi' },
    { name: 'neither: English', tz: 'Europe/Berlin', locale: 'de-DE', stored: {}, lang: 'en' },
    { name: 'a stored choice beats the country', tz: 'UTC', locale: 'en-US', stored: { vornak_lang: 'vi', vornak_detected_country: 'US' }, lang: 'vi' },
    { name: 'the lang parameter beats a stored choice', tz: 'UTC', locale: 'en-US', query: '?lang=en', stored: { vornak_lang: 'vi' }, lang: 'en' },
    { name: 'an unknown lang parameter is ignored', tz: HCM, locale: 'en-US', query: '?lang=fr', stored: {}, lang: 'vi' },
    { name: 'an unknown stored choice is ignored', tz: 'UTC', locale: 'en-US', stored: { vornak_lang: 'de' }, lang: 'en' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { page, context } = await openBoot({
        site: SILENT,
        query: c.query || '',
        storage: c.stored,
        context: { timezoneId: c.tz, locale: c.locale },
      });
      assert.equal((await state(page)).lang, c.lang);
      const heading = await page.textContent('#mainHeading');
      assert.equal(heading, c.lang === 'vi' ? 'SOI MỌI SÓNG' + NBSP_JOIN + 'GIÓNG MỌI LỆNH'
        : 'LIGHT UP ALL WAVES' + NBSP_JOIN + 'LIGHT UP YOUR TRADES');
      await context.close();
    });
  }
});

describe('window controls', () => {
  const controls = async (page) => page.evaluate(() => ({
    max: document.getElementById('winMaximize').getAttribute('data-maximized'),
    maxTitle: document.getElementById('winMaximize').title,
    maxLabel: document.getElementById('winMaximize').getAttribute('aria-label'),
    iconMaxHidden: document.getElementById('iconWinMax').hasAttribute('hidden'),
    iconRestoreHidden: document.getElementById('iconWinRestore').hasAttribute('hidden'),
  }));
  const click = (page, id) => page.evaluate((id) => document.getElementById(id).click(), id);

  test('outside a terminal window the buttons call the window host directly', async () => {
    const { page, context, ipc } = await openBoot({
      site: SILENT,
      ipc: { answers: { app_window_toggle_maximize: true } },
    });
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.rail-actions')).display), 'none');
    await click(page, 'winMinimize');
    await click(page, 'winMaximize');
    await click(page, 'winClose');
    await page.dispatchEvent('#titlebarDrag', 'mousedown', { button: 0 });
    await page.dispatchEvent('#titlebarDrag', 'mousedown', { button: 2 });
    await page.dispatchEvent('#titlebarDrag', 'dblclick');
    await ipc.waitForCalls(5);
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [
      ['app_window_minimize', {}],
      ['app_window_toggle_maximize', {}],
      ['app_window_close', {}],
      ['app_window_start_dragging', {}],
      ['app_window_toggle_maximize', {}],
    ]);
    assert.deepEqual(await controls(page), {
      max: 'true', maxTitle: 'Restore down', maxLabel: 'Restore down', iconMaxHidden: true, iconRestoreHidden: false,
    });
    await context.close();
  });

  test('the reconnect panel\'s close button closes through the window host', async () => {
    const { page, context, ipc } = await openBoot({ site: SILENT, query: '?mode=offline' });
    await page.click('#btnCloseApp');
    await ipc.waitForCalls(1);
    assert.deepEqual(ipc.calls.map((c) => c.cmd), ['app_window_close']);
    await context.close();
  });

  test('without any host the maximise button flips the page\'s own state', async () => {
    const { page, context } = await openBoot({ site: SILENT, ipc: false });
    const first = (await controls(page)).max;
    const flipped = first === 'true' ? 'false' : 'true';
    await click(page, 'winMaximize');
    assert.equal((await controls(page)).max, flipped);
    await click(page, 'winMaximize');
    assert.equal((await controls(page)).max, first);
    await context.close();
  });

  test('inside a terminal window the page leaves the controls to the native bridge', async () => {
    const { page, context, ipc } = await openBoot({
      site: SILENT,
      initScripts: ['window.__vornakNativeInvoke = function () { return Promise.resolve(null); };'],
    });
    await click(page, 'winMinimize');
    await click(page, 'winMaximize');
    await page.dispatchEvent('#titlebarDrag', 'mousedown', { button: 0 });
    await page.dispatchEvent('#titlebarDrag', 'dblclick');
    assert.deepEqual(await ipc.flush(), []);
    await context.close();
  });

  test('with the native bridge the close button closes once, through the bridge', async () => {
    const { page, context, ipc } = await openBoot({ site: SILENT, query: '?mode=offline', scripts: [nativeBridgeScript()] });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('winClose')).display), 'none');
    await page.click('#btnCloseApp');
    await page.dispatchEvent('#titlebarDrag', 'mousedown', { button: 0 });
    await ipc.waitForCalls(1);
    await ipc.flush();
    assert.deepEqual(ipc.calls.map((c) => [c.cmd, c.args]), [['app_window_close', {}]]);
    await context.close();
  });

  test('the maximise event of the native bridge and the ?win=max start set the icon', async () => {
    const { page, context } = await openBoot({ site: SILENT, query: '?win=max&lang=vi' });
    assert.deepEqual(await controls(page), {
      max: 'true', maxTitle: 'Khôi phục kích thước', maxLabel: 'Khôi phục kích thước', iconMaxHidden: true, iconRestoreHidden: false,
    });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('vornak:window-maximized', { detail: { maximized: false } })));
    assert.deepEqual(await controls(page), {
      max: 'false', maxTitle: 'Phóng to', maxLabel: 'Phóng to', iconMaxHidden: false, iconRestoreHidden: true,
    });
    // A detail without a boolean changes nothing.
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('vornak:window-maximized', { detail: { maximized: 'yes' } })));
    assert.equal((await controls(page)).max, 'false');
    await context.close();
  });
});

// With the random source pinned low and high, each ring's next place shows the bounds of the zone
// it lands in: idx itself (low) or idx + 2 (high), modulo 3.
test('after each swell a ring moves inside the bounds of its zone', async () => {
  const { page, context } = await openBoot({ site: SILENT });
  const places = await page.evaluate(() => [0, 0.999999].map((r) => {
    Math.random = () => r;
    return [...document.querySelectorAll('#sanctumRippleSvg .ambient-gold-ring')].map((ring) => {
      ring.dispatchEvent(new Event('animationiteration'));
      return ['cx', 'cy', 'r'].map((a) => Number(ring.getAttribute(a)));
    });
  }));
  const low = [[65, 60, 38], [685, 60, 38], [95, 255, 36]];
  const high = [[175, 310, 54], [795, 310, 54], [765, 450, 52]];
  assert.deepEqual(places, [
    [0, 1, 2, 3, 4, 5].map((idx) => low[idx % 3]),
    [0, 1, 2, 3, 4, 5].map((idx) => high[(idx + 2) % 3]),
  ]);
  await context.close();
});

test('a user who prefers reduced motion gets every animation and transition over at once', async () => {
  const { page, context } = await openBoot({ site: SILENT, context: { reducedMotion: 'reduce' } });
  const timing = await page.evaluate(() => ['.ambient-gold-ring', '.beam-sweep', '#progressFillBar'].map((sel) => {
    const cs = getComputedStyle(document.querySelector(sel));
    return [sel, cs.animationDuration, cs.animationIterationCount, cs.transitionDuration];
  }));
  assert.deepEqual(timing, [
    ['.ambient-gold-ring', '1e-05s', '1', '1e-05s'],
    ['.beam-sweep', '1e-05s', '1', '1e-05s'],
    ['#progressFillBar', '1e-05s', '1', '1e-05s'],
  ]);
  await context.close();
});
