// What the boot curtain's test files share: one harness (test server and Chromium) per file, a
// chart page opened with the terminal's page scripts (the native bridge, then the curtain, as the
// terminal registers them) on a frozen clock, over the stand-in vendor site and small fixtures,
// and a view of the curtain's state.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { nativeBridgeScript, REPO_ROOT, reply, startHarness } from '../../support/index.mjs';
import { installVendorSite } from '../../support/vendor-server.mjs';
import {
  bootCurtainScript, freezeClock, pngDataUri, seedStorage, SEED_PAGE, T0, VENDOR_TEST_BROWSER_ARGS,
} from '../../support/vendor-server-pages.mjs';

export const NBSP_JOIN = ' \u00A0 ';
export const FAVICON = readFileSync(path.join(REPO_ROOT, 'assets_splash', 'favicon.png'));
export const EMBEDDED_LOGO_PREFIX = pngDataUri(path.join(REPO_ROOT, 'assets_splash', 'logo-vornak-full.png')).slice(0, 200);

// A chart page whose canvas the test places itself.
export const FIXTURE = `<!doctype html><meta charset="utf-8"><title>fixture chart</title>
<body><div id="root"></div>
<script>
window.addCanvas = (w, h) => {
  const c = document.createElement('canvas');
  c.style.cssText = 'display:block;width:' + w + 'px;height:' + h + 'px';
  document.getElementById('root').appendChild(c);
};
</script>`;
// A vendor page under a strict policy: no inline styles, Trusted Types required.
export const STRICT_POLICY = "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self' 'unsafe-inline'; require-trusted-types-for 'script'";
export const PLAIN = '<!doctype html><meta charset="utf-8"><title>plain</title><div id="root"><p>a</p><p>b</p></div>';

// Registers the file's harness; gives { harness(), openChart(url, options) }.
export function useCurtainPage() {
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
    await freezeClock(opened.page);
    if (storage || session) {
      const origin = new URL(url).origin;
      await seedStorage(opened.page, origin + '/seed', { local: storage || {}, session: session || {} });
    }
    await opened.page.goto(url, { waitUntil: 'domcontentloaded' });
    return { ...opened, vendor };
  }

  return { harness: () => h, openChart };
}

export const stamp = (msAgo) => `vornak_boot_ts=${T0 - msAgo}`;

export const curtain = (page) => page.evaluate(() => {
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

export const flag = (page) => page.evaluate(() => sessionStorage.getItem('vornak_boot_curtain_completed'));
