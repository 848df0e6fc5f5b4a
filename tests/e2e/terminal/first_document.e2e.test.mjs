// The real terminal (build/vornak-plotmere) on a display of its own, without a window manager
// and under openbox, started again and again while loopback listeners stand where a request for
// the local origin would land if it left the browser (port 80, and a port that
// --host-resolver-rules sends the name to): they receive nothing from it. The main window's first
// page is the boot page with the native bridge and the host's IPC object; a detached chart
// window opened from the chart application starts the same way, and stock calls made while it
// opens are answered (their times are recorded in the test's output, not asserted).
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { onDisplay } from '../support/desktop.mjs';
import { startLocalOriginWatch } from '../support/local-origin-watch.mjs';
import {
  connectBrowser, makeOpenerRecorder, makeWindowsRoot, nativeInvoke, pageAt, programEnv, shutdown, startProgram, TERMINAL, WAIT, waitForHandoff,
} from '../support/programs.mjs';
import { startVendor } from '../support/vendor.mjs';

const haveXvfb = existsSync('/usr/bin/Xvfb');
const haveWm = haveXvfb && existsSync('/usr/bin/openbox') && existsSync('/usr/bin/xprop');
const CHART = 'https://vornak.example/chart';

const MODES = [
  { name: 'without a window manager', windowManager: false, skip: !haveXvfb && 'Xvfb is not installed' },
  { name: 'under openbox', windowManager: true, skip: !haveWm && 'openbox or xprop is not installed' },
];

function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.round((p / 100) * (v.length - 1)))] : NaN;
}

describe('the terminal on a display: its windows\' first pages are its own', () => {
  let watch, vendor;

  before(async () => {
    watch = await startLocalOriginWatch();
    // Down at each start, so the boot page stays where it is until the test brings the site up.
    vendor = await startVendor({ canvasDelayMs: 0 }, { listening: false });
  });

  after(async () => {
    await vendor?.stop();
    await watch?.close();
  });

  // The vendor's names sent to the stand-in site; the local origin left alone (no rule of the
  // user's names it: it resolves to loopback port 80 unless the program sees to it) or sent to
  // the second listener, with every other name failing to resolve.
  function browserArgs(mapLocalOrigin) {
    const rules = [`MAP vornak.example:443 127.0.0.1:${vendor.port}`, `MAP app.vornak.example:443 127.0.0.1:${vendor.port}`];
    if (mapLocalOrigin) {
      rules.unshift(watch.mapRule);
      rules.push('MAP * ~NOTFOUND', 'EXCLUDE localhost', 'EXCLUDE 127.0.0.1');
    }
    return `"--host-resolver-rules=${rules.join(', ')}" --ignore-certificate-errors-spki-list=${vendor.cert.spkiHash}` +
      ` --ip-address-space-overrides=127.0.0.1:${vendor.port}=public`;
  }

  for (const mode of MODES) {
    for (const mapped of [false, true]) {
      const how = mapped ? 'the local origin mapped to a listener' : 'the local origin left to resolve to port 80';
      test(`${mode.name}, ${how}`, { skip: mode.skip, timeout: 600_000 }, async (t) => {
        await vendor.stop();
        const began = new Date().toISOString();
        const win = makeWindowsRoot('first-document');
        const env = programEnv(win, { browserArgs: browserArgs(mapped), opener: makeOpenerRecorder(win), extra: { VORNAK_HEADLESS: '0' } });
        delete env.DISPLAY;
        const [cmd, argv] = onDisplay(TERMINAL, [], { windowManager: mode.windowManager });
        const term = startProgram(cmd, argv, { env, cwd: win.root });
        let browser, ended;
        try {
          browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program: term });
          const main = await pageAt(browser, /^http:\/\/vornak\.localhost\//);
          await main.waitForLoadState('load');
          assert.equal(main.url(), 'http://vornak.localhost/index.html');
          // The boot page itself, not a listener's (its title may be the host's for a moment while
          // the window is looked for on the display, so the page is told by its content).
          assert.deepEqual(await main.evaluate(() => [!!document.getElementById('panelBooting'), typeof window.__vornakNativeInvoke,
            typeof window.__VORNAK_INTERNALS__, performance.getEntriesByType('navigation')[0].type]), [true, 'function', 'object', 'navigate']);

          // The site comes up: the boot page hands the window over to the chart application.
          await vendor.start();
          await waitForHandoff(main, CHART);
          await main.waitForFunction(() => document.readyState === 'complete' && !document.getElementById('vornak-boot-curtain'),
            null, { timeout: WAIT });

          // A detached chart window, opened as the chart application opens one; stock calls fired
          // from 50 ms into the open until it answers.
          const during = await main.evaluate(async () => {
            let done = null;
            const open = window.__vornakNativeInvoke('app_open_detached_chart_window', {})
              .then((label) => { done = { label }; }, (error) => { done = { error: String(error) }; });
            await new Promise((r) => setTimeout(r, 50));
            const times = [];
            while (!done) {
              const s = performance.now();
              await window.__VORNAK_INTERNALS__.invoke('plugin:app|version');
              times.push(performance.now() - s);
            }
            await open;
            return { ...done, times };
          });
          assert.match(during.label ?? during.error, /^chart_win_\d+_\d+$/);
          t.diagnostic(`stock calls during the detached open (${during.times.length}): p50 ${percentile(during.times, 50).toFixed(1)} ms, ` +
            `p99 ${percentile(during.times, 99).toFixed(1)} ms, max ${Math.max(0, ...during.times).toFixed(1)} ms`);
          const detached = await pageAt(browser, /^https:\/\/vornak\.example\/chart$/, { except: [main] });
          await detached.waitForLoadState('load');
          assert.deepEqual(await detached.evaluate(() => [typeof window.__vornakNativeInvoke, typeof window.__VORNAK_INTERNALS__,
            performance.getEntriesByType('navigation')[0].type]), ['function', 'object', 'navigate']);
        } finally {
          ended = new Date().toISOString();
          await shutdown({ browsers: [browser], programs: [term], win });
        }
        assert.deepEqual(watch.requestsFrom(term.pid), [],
          `a request for the local origin left the browser (this run began at ${began}; its programs were ended from ${ended})`);
      });
    }
  }
});
