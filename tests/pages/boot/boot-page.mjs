// What the boot page's test files share: one harness (test server and Chromium) per file, the
// boot page opened on a frozen clock over the stand-in vendor site, and views of its state.
import { after, before } from 'node:test';
import { startHarness, WAIT_MS } from '../../support/index.mjs';
import { installVendorSite } from '../../support/vendor-server.mjs';
import { freezeClock, seedStorage, SEED_PAGE, VENDOR_TEST_BROWSER_ARGS } from '../../support/vendor-server-pages.mjs';

export const BOOT = 'http://vornak.localhost/index.html';
export const SEED = 'http://vornak.localhost/seed.html';
export const NBSP_JOIN = ' \u00A0 ';
// The vendor answers nothing at all: the page stays in the boot or reconnect state.
export const SILENT = { favicon: 'never', ico: 'never', bootConfig: 'never' };

// Notes every request the page starts (images, fetch), at the moment it starts it, in
// window.__startedRequests: what the page has asked for is known at once, without waiting to
// see whether a request reaches the server.
const REQUEST_LOG = `(() => {
  const started = [];
  Object.defineProperty(window, '__startedRequests', { value: started });
  const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
  Object.defineProperty(HTMLImageElement.prototype, 'src', {
    get() { return src.get.call(this); },
    set(value) { started.push(String(value)); src.set.call(this, value); },
    configurable: true,
  });
  const fetch = window.fetch;
  window.fetch = function (input, init) { started.push(String(input && input.url ? input.url : input)); return fetch.call(this, input, init); };
})();`;

// Registers the file's harness; gives { harness(), openBoot(options) }.
export function useBootPage() {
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
      initScripts: [REQUEST_LOG, ...initScripts],
      scripts,
    });
    await freezeClock(opened.page);
    if (storage) await seedStorage(opened.page, SEED, { local: storage });
    const handoff = opened.page.waitForRequest(/^https:\/\/vornak\.example\/chart/, { timeout: WAIT_MS }).catch(() => null);
    await opened.page.goto(BOOT + query, { waitUntil: 'domcontentloaded' });
    return { ...opened, vendor, handoff };
  }

  return { harness: () => h, openBoot };
}

export const state = (page) => page.evaluate(() => ({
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

// The requests the page has started so far whose address starts with `prefix`.
export const startedRequests = (page, prefix) => page.evaluate((p) => window.__startedRequests.filter((u) => u.startsWith(p)), prefix);

export const probeTimes = (vendor, path) => vendor.log.filter((e) => e.path === path)
  .map((e) => Number(new URLSearchParams(e.query).get('_probe')));
