// Helpers shared by the page tests of the boot page, the boot curtain and the offline splash page:
// a frozen page clock, polling a page from Node, storage seeding on either origin, and the boot
// curtain script built the way the terminal builds it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './paths.mjs';
import { WAIT_MS, waitUntil } from './wait.mjs';

// Chromium's local-network-access check refuses requests from the local origin to the vendor's
// hosts once the test maps those to 127.0.0.1; on a real network the vendor is a public host.
export const VENDOR_TEST_BROWSER_ARGS = ['--disable-features=LocalNetworkAccessChecks'];

// A fixed wall-clock start for fake time: far from any real date, so a test that forgets to
// freeze the clock shows itself.
export const T0 = 1_800_000_000_000;

// Puts Playwright's fake clock on the page, standing still at `at`: time moves only through
// page.clock.runFor(), so percentages and timers are exact. Network answers still arrive in real
// time. Call it on a new page before its first navigation, so that no document of the test runs
// a timer on real time. The clock is paused in one step: a fresh fake clock starts near 0 and
// only ever moves forward to `at`, whereas one installed at a time of its own runs on with real
// time until the pause arrives, and on a busy machine can pass `at` before it does.
export async function freezeClock(page, at = T0) {
  await page.clock.pauseAt(at);
}

// Polls `fn(arg)` in the page (from Node, with real timers, so a frozen page clock does not stop
// it) until it returns a truthy value; returns that value. Fails with `what` after timeoutMs,
// a bound only against a hang.
export function until(page, fn, arg, { timeoutMs = WAIT_MS, intervalMs = 25, what = 'condition' } = {}) {
  return waitUntil(() => page.evaluate(fn, arg), { what, timeoutMs, intervalMs });
}

// Writes localStorage / sessionStorage entries of `origin` by opening `url` (a page on that origin
// that runs nothing of ours) and setting them there.
export async function seedStorage(page, url, { local = {}, session = {} } = {}) {
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await page.evaluate(({ local, session }) => {
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    for (const [k, v] of Object.entries(session)) sessionStorage.setItem(k, v);
  }, { local, session });
}

export async function readStorage(page, url, keys) {
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  return page.evaluate((keys) => Object.fromEntries(keys.map((k) => [k, localStorage.getItem(k)])), keys);
}

// It has an element `root`, so the native bridge's error-page guard leaves it alone on the vendor's hosts.
export const SEED_PAGE = '<!doctype html><meta charset="utf-8"><title>seed</title><div id="root"></div><p>seed</p>';

export function pngDataUri(file) {
  return 'data:image/png;base64,' + readFileSync(file).toString('base64');
}

// The boot curtain page script exactly as the terminal builds it from the stored template: every
// favicon placeholder replaced by the favicon's data URI, then every logo placeholder by the logo's.
export function bootCurtainScript() {
  const template = readFileSync(path.join(REPO_ROOT, 'src', 'scripts', 'boot_curtain.js'), 'utf8');
  const favicon = pngDataUri(path.join(REPO_ROOT, 'assets_splash', 'favicon.png'));
  const logo = pngDataUri(path.join(REPO_ROOT, 'assets_splash', 'logo-vornak-full.png'));
  return template.split('__EMBEDDED_FAVICON_DATA_URI__').join(favicon)
    .split('__EMBEDDED_LOGO_DATA_URI__').join(logo);
}
