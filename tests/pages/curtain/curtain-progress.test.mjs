// The boot curtain's progress and closing in headless Chromium, on a frozen clock.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { T0 } from '../../support/vendor-server-pages.mjs';
import { curtain, flag, stamp, useCurtainPage } from './curtain-page.mjs';

const { openChart } = useCurtainPage();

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

