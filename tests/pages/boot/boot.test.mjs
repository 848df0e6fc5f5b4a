// The boot page in headless Chromium against the stand-in vendor site: probes, hand-off, the
// reconnect state and its countdown, language choice, the boot-config reply, preview mode and
// the page's own window controls.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { nativeBridgeScript, REPO_ROOT, reply, startHarness } from '../../support/index.mjs';
import { installVendorSite } from '../../support/vendor-server.mjs';
import {
  freezeClock, readStorage, seedStorage, SEED_PAGE, T0, until, VENDOR_TEST_BROWSER_ARGS,
} from '../../support/vendor-server-pages.mjs';

const BOOT = 'http://vornak.localhost/index.html';
const SEED = 'http://vornak.localhost/seed.html';
const NBSP_JOIN = ' \u00A0 ';
// The vendor answers nothing at all: the page stays in the boot or reconnect state.
const SILENT = { favicon: 'never', ico: 'never', bootConfig: 'never' };

let h;
before(async () => { h = await startHarness({ args: VENDOR_TEST_BROWSER_ARGS }); });
after(async () => { await h?.close(); });

// Opens the boot page on a frozen clock (T0) with the vendor site in the given modes.
async function openBoot({ site = {}, query = '', storage = null, context = {}, ipc = {}, initScripts = [], routes = null, scripts = [] } = {}) {
  h.server.reset();
  const vendor = installVendorSite(h.server, site);
  if (routes) routes(h.server);
  const opened = await h.newPage({
    local: { '/seed.html': SEED_PAGE },
    context: { locale: 'en-US', timezoneId: 'UTC', ...context },
    ipc,
    initScripts,
    scripts,
  });
  if (storage) await seedStorage(opened.page, SEED, { local: storage });
  await freezeClock(opened.page);
  const handoff = opened.page.waitForRequest(/^https:\/\/vornak\.example\/chart/, { timeout: 60000 }).catch(() => null);
  await opened.page.goto(BOOT + query, { waitUntil: 'domcontentloaded' });
  return { ...opened, vendor, handoff };
}

const state = (page) => page.evaluate(() => ({
  mode: currentMode,
  pct: bootPct,
  pctText: document.getElementById('progressPctText').textContent,
  probe: serverProbeState,
  probing: isProbingServer,
  lang: document.documentElement.lang,
  offlineShown: !document.getElementById('panelOffline').hidden,
  bootShown: !document.getElementById('panelBooting').hidden,
  pillOffline: document.getElementById('titlebarStatusPill').classList.contains('is-offline'),
  label: document.getElementById('retryStatusLabel').textContent,
  countdown: document.getElementById('retryCountdown').textContent,
}));

async function waitFor(fn, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  while (!fn()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

const probeTimes = (vendor, path) => vendor.log.filter((e) => e.path === path)
  .map((e) => Number(new URLSearchParams(e.query).get('_probe')));

describe('hand-off', () => {
  test('the first answered image probe hands the window over with the boot start and language', async () => {
    const { page, context, handoff, vendor, errors } = await openBoot({ site: { bootConfig: 'never' } });
    const request = await handoff;
    assert.ok(request, 'the page never went to the chart');
    const url = new URL(request.url());
    assert.equal(url.origin + url.pathname, 'https://vornak.example/chart');
    assert.deepEqual([...url.searchParams.keys()], ['vornak_boot_ts', 'vornak_lang']);
    // The clock stood still at T0 when the script ran: the boot start is T0, and the page did not
    // wait for the bar to fill.
    assert.equal(url.searchParams.get('vornak_boot_ts'), String(T0));
    assert.equal(url.searchParams.get('vornak_lang'), 'en');
    assert.deepEqual(probeTimes(vendor, '/favicon.png'), [T0]);
    assert.equal(vendor.log.filter((e) => e.path === '/api/v1/public/boot-config')[0].query, '?lang=en');
    assert.deepEqual(errors, [], 'the page ran under the local pages\' policy without errors');
    await context.close();
  });

  test('the boot-config request bypasses the HTTP cache', async () => {
    const { context, handoff } = await openBoot({ site: { favicon: 'never', ico: 'never', country: 'US' } });
    await handoff;
    const req = h.server.requestsTo('vornak.example', '/api/v1/public/boot-config')[0];
    assert.ok(req, 'no boot-config request');
    assert.match(String(req.headers['cache-control'] || req.headers.pragma), /no-cache/);
    await context.close();
  });

  test('the .ico probe stands in when the .png fails', async () => {
    const { context, handoff, vendor } = await openBoot({ site: { favicon: 'error', bootConfig: 'never' } });
    const request = await handoff;
    assert.ok(request);
    assert.equal(probeTimes(vendor, '/favicon.ico').length, 1);
    await context.close();
  });

  // country in the reply, a stored choice, the lang parameter -> language of the hand-off
  const countryCases = [
    { name: 'VN in any case beats lang=en when nothing is stored', country: 'vn', query: '?lang=en', stored: null, lang: 'vi' },
    { name: 'another country turns a Vietnamese start to English', country: 'US', query: '?lang=vi', stored: null, lang: 'en' },
    { name: 'a language the user picked is kept', country: 'VN', query: '', stored: 'en', lang: 'en' },
  ];
  for (const c of countryCases) {
    test(`boot-config country: ${c.name}`, async () => {
      const { page, context, handoff } = await openBoot({
        site: { favicon: 'never', ico: 'never', country: c.country },
        query: c.query,
        storage: c.stored ? { vornak_lang: c.stored } : null,
      });
      const request = await handoff;
      assert.ok(request, 'no hand-off');
      assert.equal(new URL(request.url()).searchParams.get('vornak_lang'), c.lang);
      await page.waitForURL(/vornak\.example\/chart/);
      const stored = await readStorage(page, SEED, ['vornak_detected_country', 'vornak_lang']);
      assert.equal(stored.vornak_detected_country, c.country, 'the country is stored as received');
      assert.equal(stored.vornak_lang, c.stored, 'the reply never writes the language choice');
      await context.close();
    });
  }

  const logoCases = [
    { given: '/logo/x.png', stored: 'https://vornak.example/logo/x.png' },
    { given: 'https://app.vornak.example/season.png', stored: 'https://app.vornak.example/season.png' },
    // Joined without a "/" these would name another host ("vornak.example@evil.example").
    { given: '@evil.example/x.png', stored: 'https://vornak.example/@evil.example/x.png' },
    { given: '.evil.example/x.png', stored: 'https://vornak.example/.evil.example/x.png' },
  ];
  for (const c of logoCases) {
    test(`custom_logo_url ${c.given} is cached as ${c.stored}`, async () => {
      const { page, context, handoff } = await openBoot({
        site: { favicon: 'never', ico: 'never', country: 'US', customLogoUrl: c.given },
      });
      assert.ok(await handoff);
      await page.waitForURL(/vornak\.example\/chart/);
      const stored = await readStorage(page, SEED, ['vornak_cached_boot_logo_en', 'vornak_cached_boot_logo_vi']);
      assert.deepEqual(stored, { vornak_cached_boot_logo_en: c.stored, vornak_cached_boot_logo_vi: null });
      await context.close();
    });
  }

  test('a cached logo is shown at the next start once it has loaded', async () => {
    const { page, context } = await openBoot({
      site: SILENT,
      routes: (server) => server.route({ host: 'vornak.example', path: '/season.png' },
        reply.send(readFileSync(path.join(REPO_ROOT, 'assets_splash', 'favicon.png')), { type: 'image/png' })),
      storage: { vornak_cached_boot_logo_en: 'https://vornak.example/season.png' },
    });
    await until(page, () => document.getElementById('bootLogoImg').getAttribute('src') === 'https://vornak.example/season.png',
      null, { what: 'the cached logo' });
    await context.close();
  });
});

describe('no answer and the reconnect state', () => {
  test('no answer: 90 % at 2265 ms, the reconnect state only when the 4000 ms limit reports offline', async () => {
    const { page, context } = await openBoot({ site: SILENT });
    await page.clock.runFor(2250);
    // Frames come every 16 ms: the last one before 2250 ms shows 88 or 89 %.
    assert.ok(Number.parseInt((await state(page)).pctText, 10) < 90);
    await page.clock.runFor(30);
    let s = await state(page);
    assert.equal(s.pctText, '90%');
    assert.equal(s.mode, 'boot');
    await page.clock.runFor(3990 - 2280);
    s = await state(page);
    assert.deepEqual([s.mode, s.pctText, s.probe], ['boot', '96%', 'pending'], 'the bar stops at 96 % while the probe is open');
    await page.clock.runFor(30);
    s = await state(page);
    assert.deepEqual([s.mode, s.probe, s.offlineShown, s.bootShown, s.pillOffline], ['offline', 'offline', true, false, true]);
    assert.deepEqual([s.label, s.countdown], ['Auto-reconnecting in', '05s']);
    await context.close();
  });

  test('both images failing early: the reconnect state comes as the bar reaches 90 %', async () => {
    const { page, context } = await openBoot({ site: { favicon: 'error', ico: 'fail', bootConfig: 'never' } });
    await until(page, () => serverProbeState === 'offline', null, { what: 'the failed probe' });
    assert.equal((await state(page)).mode, 'boot', 'below 90 % a failure does not show the reconnect state');
    await page.clock.runFor(2250);
    assert.equal((await state(page)).mode, 'boot');
    await page.clock.runFor(40);
    const s = await state(page);
    assert.deepEqual([s.mode, s.pctText], ['offline', '90%']);
    await context.close();
  });

  test('a boot-config reply after the time limit still hands off, with the current time', async () => {
    let release;
    const released = new Promise((resolve) => { release = resolve; });
    const { page, context, handoff } = await openBoot({
      site: { favicon: 'never', ico: 'never' },
      routes: (server) => server.route({ host: 'vornak.example', path: '/api/v1/public/boot-config' }, (req, res) => {
        released.then(() => reply.json({ country: 'US' }, {
          headers: { 'Access-Control-Allow-Origin': 'http://vornak.localhost' },
        })(req, res));
      }),
    });
    await page.clock.runFor(4100);
    assert.equal((await state(page)).mode, 'offline', 'the limit reported offline first');
    await page.clock.runFor(900);
    release();
    const request = await handoff;
    assert.ok(request, 'no hand-off');
    assert.equal(new URL(request.url()).searchParams.get('vornak_boot_ts'), String(T0 + 5000));
    await context.close();
  });
});

describe('mode=offline', () => {
  test('counts down from 05s and retries after 5 s, then every 6 s whatever the probes answer', async () => {
    const { page, context, vendor } = await openBoot({
      site: { favicon: 'error', ico: 'error', bootConfig: 'error' },
      query: '?mode=offline',
    });
    let s = await state(page);
    assert.deepEqual([s.mode, s.pctText, s.countdown, s.offlineShown], ['offline', '10%', '05s', true]);
    await until(page, () => !isProbingServer, null, { what: 'the first probe to fail' });
    assert.deepEqual(probeTimes(vendor, '/favicon.png'), [T0], 'the first probe starts at once');

    const seen = [];
    for (let second = 1; second <= 17; second += 1) {
      await page.clock.runFor(1000);
      s = await state(page);
      seen.push(s.countdown);
      if (s.countdown === '00s') {
        assert.equal(s.label, 'Attempting to reconnect to Vornak Lighthouse…');
        await until(page, () => !isProbingServer, null, { what: 'the retry to fail' });
      } else {
        assert.equal(s.label, 'Auto-reconnecting in');
      }
    }
    assert.deepEqual(seen, ['04s', '03s', '02s', '01s', '00s', '05s', '04s', '03s', '02s', '01s', '00s',
      '05s', '04s', '03s', '02s', '01s', '00s']);
    assert.deepEqual(probeTimes(vendor, '/favicon.png'), [T0, T0 + 5000, T0 + 11000, T0 + 17000]);
    assert.equal((await state(page)).pctText, '10%', 'the bar stays at 10 %');
    await context.close();
  });

  test('a probe that succeeds from the reconnect state hands off with the current time', async () => {
    const { page, context, vendor, handoff } = await openBoot({
      site: { favicon: 'error', ico: 'error', bootConfig: 'error' },
      query: '?mode=offline',
    });
    await until(page, () => !isProbingServer, null, { what: 'the first probe to fail' });
    vendor.set({ favicon: 'ok' });
    await page.clock.runFor(5000);
    const request = await handoff;
    assert.ok(request);
    assert.equal(new URL(request.url()).searchParams.get('vornak_boot_ts'), String(T0 + 5000));
    await context.close();
  });

  const buttonCases = [
    { name: 'while a probe is running it starts no second one', favicon: 'never', probes: 1 },
    { name: 'after a failed probe it starts a new one', favicon: 'error', probes: 2 },
  ];
  for (const c of buttonCases) {
    test(`reconnect button: ${c.name}`, async () => {
      const { page, context, vendor } = await openBoot({
        site: { favicon: c.favicon, ico: 'error', bootConfig: 'never' },
        query: '?mode=offline&lang=vi',
      });
      if (c.favicon !== 'never') await until(page, () => !isProbingServer, null, { what: 'the first probe' });
      await page.clock.runFor(1000);
      await page.click('#btnReconnectNow');
      let s = await state(page);
      assert.deepEqual([s.label, s.countdown], ['Đang phát tín hiệu kết nối lại ngay…', '00s']);
      await waitFor(() => probeTimes(vendor, '/favicon.png').length >= c.probes, 'the probes');
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(probeTimes(vendor, '/favicon.png').length, c.probes);
      await page.clock.runFor(900);
      s = await state(page);
      assert.deepEqual([s.label, s.countdown], ['Tự động kết nối lại sau', '05s']);
      await context.close();
    });
  }

  test('the network button shows and hides the diagnostic note', async () => {
    const { page, context } = await openBoot({ site: SILENT, query: '?mode=offline' });
    const diagShown = () => page.evaluate(() => !document.getElementById('networkDiagBox').hidden);
    assert.equal(await diagShown(), false);
    await page.click('#btnCheckNetwork');
    assert.equal(await diagShown(), true);
    assert.equal(await page.textContent('#networkDiagBox'),
      'Gateway status: Zero intermediate error leak. Waiting for authenticated response from primary server…');
    await page.click('#btnCheckNetwork');
    assert.equal(await diagShown(), false);
    await context.close();
  });
});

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

    await new Promise((r) => setTimeout(r, 300));
    assert.deepEqual(h.server.requests.filter((r) => r.host.endsWith('vornak.example')), [], 'no request reached the vendor');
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
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(ipc.calls, []);
    await context.close();
  });

  test('with the native bridge the close button closes once, through the bridge', async () => {
    const { page, context, ipc } = await openBoot({ site: SILENT, query: '?mode=offline', scripts: [nativeBridgeScript()] });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('winClose')).display), 'none');
    await page.click('#btnCloseApp');
    await page.dispatchEvent('#titlebarDrag', 'mousedown', { button: 0 });
    await ipc.waitForCalls(1);
    await new Promise((r) => setTimeout(r, 300));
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
