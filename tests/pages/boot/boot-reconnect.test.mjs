// The boot page's reconnect state in headless Chromium: no answer from the vendor, the time
// limit, the countdown and its retries, and the reconnect and network buttons.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { reply, waitUntil } from '../../support/index.mjs';
import { T0, until } from '../../support/vendor-server-pages.mjs';
import { SILENT, probeTimes, startedRequests, state, useBootPage } from './boot-page.mjs';

const { openBoot } = useBootPage();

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
      // The button starts its probe at once, or none: what the page has started tells.
      assert.equal((await startedRequests(page, 'https://vornak.example/favicon.png')).length, c.probes);
      await waitUntil(() => probeTimes(vendor, '/favicon.png').length >= c.probes, { what: 'the probes to reach the vendor' });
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

