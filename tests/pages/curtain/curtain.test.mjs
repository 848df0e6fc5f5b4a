// The boot curtain page script in headless Chromium: where it starts, under a strict vendor
// policy, and what it does to the address and the window's session. curtain-progress.test.mjs
// has its progress and closing, curtain-look.test.mjs its language, logo and controls.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { bootCurtainScript } from '../../support/vendor-server-pages.mjs';
import { curtain, EMBEDDED_LOGO_PREFIX, stamp, useCurtainPage } from './curtain-page.mjs';

const { openChart } = useCurtainPage();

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
  const { page, context, errors } = await openChart(`https://vornak.example/chart/strict?${stamp(0)}`, { scripts: [bootCurtainScript()] });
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

