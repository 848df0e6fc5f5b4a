// The real setup wizard (build/vornak_setup_wizard) on a display of its own, without a window
// manager and under openbox, started again and again while loopback listeners stand where a
// request for the local origin would land if it left the browser (port 80, and a port that
// --host-resolver-rules sends the name to): they receive nothing from it, and its window's first
// page is the wizard's own, with the host's IPC object and the defaults script's folder.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { onDisplay } from '../support/desktop.mjs';
import { startLocalOriginWatch } from '../support/local-origin-watch.mjs';
import { connectBrowser, makeWindowsRoot, pageAt, programEnv, shutdown, startProgram, WIZARD } from '../support/programs.mjs';

const haveXvfb = existsSync('/usr/bin/Xvfb');
const haveWm = haveXvfb && existsSync('/usr/bin/openbox') && existsSync('/usr/bin/xprop');

const MODES = [
  { name: 'without a window manager', windowManager: false, skip: !haveXvfb && 'Xvfb is not installed' },
  { name: 'under openbox', windowManager: true, skip: !haveWm && 'openbox or xprop is not installed' },
];

describe('the setup wizard on a display: its first page is its own', () => {
  let watch;

  before(async () => {
    watch = await startLocalOriginWatch();
  });

  after(async () => {
    await watch?.close();
  });

  for (const mode of MODES) {
    for (const mapped of [false, true]) {
      const how = mapped ? 'the local origin mapped to a listener' : 'the local origin left to resolve to port 80';
      test(`${mode.name}, ${how}`, { skip: mode.skip, timeout: 600_000 }, async () => {
        const win = makeWindowsRoot('wizard-first-document');
        const env = programEnv(win, { browserArgs: mapped ? `"--host-resolver-rules=${watch.mapRule}"` : '', extra: { VORNAK_HEADLESS: '0' } });
        delete env.DISPLAY;
        const [cmd, argv] = onDisplay(WIZARD, [], { windowManager: mode.windowManager });
        const wizard = startProgram(cmd, argv, { env, cwd: win.root });
        let browser;
        try {
          browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program: wizard });
          const page = await pageAt(browser, /^http:\/\/vornak\.localhost\//);
          await page.waitForLoadState('load');
          assert.equal(page.url(), 'http://vornak.localhost/setup_wizard.html');
          // The page itself, not a listener's (its title may be the host's for a moment while the
          // window is looked for on the display, so the page is told by its content).
          assert.deepEqual(await page.evaluate(() => [document.body.textContent.includes('served by a listener'),
            typeof window.__VORNAK_INTERNALS__, performance.getEntriesByType('navigation')[0].type]), [false, 'object', 'navigate']);
          // The defaults script ran in this first page.
          assert.equal(await page.inputValue('#inpInstallDir'), win.defaultInstallDir);
        } finally {
          await shutdown({ browsers: [browser], programs: [wizard], win });
        }
        assert.deepEqual(watch.requestsFrom(wizard.pid), [], 'a request for the local origin left the browser');
      });
    }
  }
});
