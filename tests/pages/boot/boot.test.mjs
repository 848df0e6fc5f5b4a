// The boot page in headless Chromium against the stand-in vendor site: probes, the hand-off to
// the chart application, the boot-config reply and the cached logo. boot-reconnect.test.mjs has
// the reconnect state, boot-controls.test.mjs preview mode, the language and the window controls.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { REPO_ROOT, reply } from '../../support/index.mjs';
import { readStorage, T0, until } from '../../support/vendor-server-pages.mjs';
import { SEED, SILENT, probeTimes, useBootPage } from './boot-page.mjs';

const { harness, openBoot } = useBootPage();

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
    const req = harness().server.requestsTo('vornak.example', '/api/v1/public/boot-config')[0];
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

