// Takes the screenshots of the terminal's own web content that docs/screenshots/ holds:
//   node tools/demo/screenshots.mjs [output folder, default docs/screenshots]
// The boot screen at two window sizes, the reconnect state in both languages, the offline splash
// page, and the hand-off pair: the boot page and the boot curtain over the stub chart application
// at the same moment of the same boot, with a side-by-side picture and the count of differing
// pixels, so that a visible seam shows up as a number.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, startHarness } from '../../tests/support/index.mjs';
import { installVendorSite } from '../../tests/support/vendor-server.mjs';
import {
  bootCurtainScript, freezeClock, T0, VENDOR_TEST_BROWSER_ARGS,
} from '../../tests/support/vendor-server-pages.mjs';
import { nativeBridgeScript } from '../../tests/support/page-scripts.mjs';

const OUT = path.resolve(process.argv[2] || path.join(REPO_ROOT, 'docs', 'screenshots'));
const BOOT = 'http://vornak.localhost/index.html';
const SILENT = { favicon: 'never', ico: 'never', bootConfig: 'never' };

// Stops every animation at the phase it has at `elapsedMs` after the boot start and puts the
// progress fill where its transition would be, so that pictures are repeatable. The boot page's
// animations began at the boot start; the curtain's carry the elapsed time in their delays.
async function freezeVisuals(page, elapsedMs, { curtain }) {
  // Pause first: ring swells that ended a moment ago may still deliver their iteration events
  // (which move the rings), so the rings are put back only after a frame has gone by.
  await page.evaluate(`(${(curtain, elapsedMs) => {
    const root = curtain ? document.getElementById('vornak-boot-curtain').shadowRoot : document;
    for (const a of root.getAnimations()) {
      a.pause();
      if (a instanceof CSSAnimation) a.currentTime = curtain ? 0 : elapsedMs;
    }
  }})(${curtain}, ${elapsedMs})`);
  await new Promise((r) => setTimeout(r, 250));
  const phases = await page.evaluate(({ elapsedMs, curtain }) => {
    const root = curtain ? document.getElementById('vornak-boot-curtain').shadowRoot : document;
    const scale = Math.min(0.96, 0.10 + 0.86 * Math.min(1, elapsedMs / 2450));
    const fill = root.getElementById(curtain ? 'cFill' : 'progressFillBar');
    fill.style.transition = 'none';
    fill.style.transform = `scaleX(${scale.toFixed(4)})`;
    // Rings move to random places after each swell; put them back where a boot starts them.
    const rings = [[105, 95, 46], [755, 110, 52], [115, 235, 42], [745, 245, 48], [210, 335, 44], [655, 340, 50]];
    root.querySelectorAll('.ambient-gold-ring').forEach((ring, k) => {
      ['cx', 'cy', 'r'].forEach((attr, i) => ring.setAttribute(attr, String(rings[k][i])));
    });
    return root.getAnimations().map((a) => `${a.animationName} ${a.effect.getComputedTiming().progress.toFixed(3)}`);
  }, { elapsedMs, curtain });
  console.log(`  phases: ${phases.join(', ')}`);
}

const dataUri = (file) => `data:image/png;base64,${readFileSync(file).toString('base64')}`;

async function shoot(page, name) {
  const file = path.join(OUT, `${name}.png`);
  await page.screenshot({ path: file });
  console.log(`wrote ${path.relative(REPO_ROOT, file)}`);
  return file;
}

async function bootPage(h, { viewport, query = '', elapsedMs = 0, context = {} }) {
  h.server.reset();
  installVendorSite(h.server, SILENT);
  const { page, context: ctx } = await h.newPage({
    context: { viewport, locale: 'en-US', timezoneId: 'UTC', ...context },
    scripts: [nativeBridgeScript()],
  });
  await freezeClock(page);
  await page.goto(BOOT + query, { waitUntil: 'domcontentloaded' });
  await page.evaluate(() => document.fonts.ready);
  if (elapsedMs) await page.clock.runFor(elapsedMs);
  await page.waitForFunction(() => document.getElementById('bootLogoImg').complete);
  return { page, ctx };
}

async function main() {
  mkdirSync(OUT, { recursive: true });
  const h = await startHarness({ args: VENDOR_TEST_BROWSER_ARGS });
  try {
    for (const viewport of [{ width: 1024, height: 640 }, { width: 2560, height: 1440 }]) {
      const { page, ctx } = await bootPage(h, { viewport, query: '?lang=en', elapsedMs: 1900 });
      await freezeVisuals(page, 1900, { curtain: false });
      await shoot(page, `boot-${viewport.width}x${viewport.height}`);
      await ctx.close();
    }

    for (const lang of ['vi', 'en']) {
      const { page, ctx } = await bootPage(h, { viewport: { width: 1280, height: 800 }, query: `?mode=offline&lang=${lang}`, elapsedMs: 2000 });
      await freezeVisuals(page, 2000, { curtain: false });
      await shoot(page, `reconnect-${lang}`);
      await ctx.close();
    }

    {
      h.server.reset();
      installVendorSite(h.server, SILENT);
      const { page, context } = await h.newPage({ context: { viewport: { width: 1024, height: 640 } }, scripts: [nativeBridgeScript()] });
      await freezeClock(page);
      await page.goto('http://vornak.localhost/offline_splash.html', { waitUntil: 'domcontentloaded' });
      await context.setOffline(true);
      await page.evaluate(() => { for (const a of document.getAnimations()) a.pause(); });
      await shoot(page, 'offline-splash');
      await context.close();
    }

    // The hand-off pair, the same moment of the same boot.
    const handoffMs = 1570; // mid-way between two percent steps, so frame timing cannot change the number
    const viewport = { width: 1280, height: 800 };
    const { page: boot, ctx: bootCtx } = await bootPage(h, { viewport, query: '?lang=en', elapsedMs: handoffMs });
    await freezeVisuals(boot, handoffMs, { curtain: false });
    const bootFile = await shoot(boot, 'handoff-boot-page');
    await bootCtx.close();

    h.server.reset();
    installVendorSite(h.server, { canvasDelayMs: 0 });
    const { page: chart, context: chartCtx } = await h.newPage({
      context: { viewport, locale: 'en-US', timezoneId: 'UTC' },
      scripts: [nativeBridgeScript(), bootCurtainScript()],
    });
    await freezeClock(chart);
    await chart.goto(`https://vornak.example/chart?vornak_boot_ts=${T0 - handoffMs}&vornak_lang=en`, { waitUntil: 'load' });
    await chart.evaluate(() => document.fonts.ready);
    await chart.waitForFunction(() => document.getElementById('vornak-boot-curtain').shadowRoot.getElementById('cLogo').complete);
    await freezeVisuals(chart, handoffMs, { curtain: true });
    const curtainFile = await shoot(chart, 'handoff-curtain-over-chart');
    // The chart below, once the curtain has lifted.
    await chart.clock.runFor(3500);
    await chart.waitForFunction(() => !document.getElementById('vornak-boot-curtain'));
    await shoot(chart, 'stub-chart-after-curtain');
    await chartCtx.close();

    // Side by side, and the number of pixels that differ, computed in the browser itself.
    const { page: lab, context: labCtx } = await h.newPage({ local: false, ipc: false });
    const result = await lab.evaluate(async ({ left, right }) => {
      const load = (src) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve(img);
        img.onerror = reject;
        img.src = src;
      });
      const [a, b] = await Promise.all([load(left), load(right)]);
      const w = a.width;
      const hgt = a.height;
      const pixels = (img) => {
        const c = document.createElement('canvas');
        c.width = w;
        c.height = hgt;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, w, hgt).data;
      };
      const pa = pixels(a);
      const pb = pixels(b);
      let differing = 0;
      const box = [w, hgt, -1, -1];
      for (let i = 0; i < pa.length; i += 4) {
        if (pa[i] !== pb[i] || pa[i + 1] !== pb[i + 1] || pa[i + 2] !== pb[i + 2]) {
          differing += 1;
          const x = (i / 4) % w;
          const y = Math.floor(i / 4 / w);
          box[0] = Math.min(box[0], x);
          box[1] = Math.min(box[1], y);
          box[2] = Math.max(box[2], x);
          box[3] = Math.max(box[3], y);
        }
      }
      const both = document.createElement('canvas');
      both.width = w * 2 + 24;
      both.height = hgt;
      const g = both.getContext('2d');
      g.fillStyle = '#3a2a05';
      g.fillRect(0, 0, both.width, hgt);
      g.drawImage(a, 0, 0);
      g.drawImage(b, w + 24, 0);
      return { differing, box, total: w * hgt, png: both.toDataURL('image/png').split(',')[1] };
    }, { left: dataUri(bootFile), right: dataUri(curtainFile) });
    writeFileSync(path.join(OUT, 'handoff-side-by-side.png'), Buffer.from(result.png, 'base64'));
    console.log(`wrote ${path.relative(REPO_ROOT, path.join(OUT, 'handoff-side-by-side.png'))}`);
    console.log(`hand-off: ${result.differing} of ${result.total} pixels differ between the boot page and the curtain`
      + (result.differing ? ` (within x ${result.box[0]}..${result.box[2]}, y ${result.box[1]}..${result.box[3]})` : ''));
    await labCtx.close();
  } finally {
    await h.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
