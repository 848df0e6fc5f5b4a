// Cancel and Finish end the real wizard at once with exit code 0, and its browser with it: no
// process of the browser's group is left. Headless, and headed on a private Xvfb server with and
// without a window manager. The time from the click to the end of the process is printed as a
// figure (nothing is asserted on it).
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { describe, test } from 'node:test';
import { screenshotDir } from '../../support/index.mjs';
import { encodePng, missingDesktopTool, screenshot, startDesktop } from '../support/desktop.mjs';
import {
  browserPidsBelow, connectBrowser, isRunning, processGroupOf, makeWindowsRoot, pageAt, programEnv, SETUP_EXE, shutdown, startProgram, WAIT, waitFor, WIZARD,
} from '../support/programs.mjs';

// The whole screen as a PNG in the screenshot folder, for a person to look at.
async function keepScreen(desktop, name) {
  const picture = await screenshot(desktop.env).catch(() => null);
  if (!picture) return;
  mkdirSync(screenshotDir(), { recursive: true });
  writeFileSync(path.join(screenshotDir(), name), encodePng(picture));
}

// Processes of the groups that are still alive (zombies have ended).
function livingMembersOf(groups) {
  return readdirSync('/proc').filter((e) => /^\d+$/.test(e) && groups.has(processGroupOf(e)) && isRunning(e)).map(Number);
}

// Starts a wizard program (headless, or headed on the display) and finds its page and the
// process groups of its browser.
async function startWizard(t, exe, { display } = {}) {
  const win = makeWindowsRoot(`exit-${path.basename(exe)}`);
  const extra = display ? { VORNAK_HEADLESS: '', DISPLAY: display } : {};
  const program = startProgram(exe, [], { env: programEnv(win, { extra }), cwd: win.root });
  const browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program });
  const page = await pageAt(browser, /^http:\/\/vornak\.localhost\/setup_wizard\.html$/);
  await page.waitForLoadState('load');
  const groups = new Set(browserPidsBelow(win.browserAppDir).map(processGroupOf).filter((g) => g && g !== processGroupOf(process.pid)));
  assert.ok(groups.size > 0, 'the wizard\'s browser was not found');
  assert.ok(livingMembersOf(groups).length > 0);
  t.after(() => shutdown({ browsers: [browser], programs: [program], win }));
  return { win, program, browser, page, groups };
}

// Clicks the button from inside the page (the window goes with the process, so the click is
// made after the evaluation has returned) and measures until the process has ended.
async function clickAndTimeExit(t, { program, page, groups }, button, what) {
  const start = performance.now();
  await page.evaluate((id) => { setTimeout(() => document.getElementById(id).click(), 0); }, button);
  const status = await program.waitExit();
  const ms = performance.now() - start;
  t.diagnostic(`${what}: the process ended ${ms.toFixed(0)} ms after the click`);
  assert.deepEqual(status, { code: 0, signal: null }, program.output());
  // The browser's processes were killed with the program; they are gone once the system has
  // taken them down.
  await waitFor('the browser\'s processes to end', () => livingMembersOf(groups).length === 0,
    { timeoutMs: WAIT, describe: () => JSON.stringify(livingMembersOf(groups)) }).catch(() => {});
  assert.deepEqual(livingMembersOf(groups), [], 'processes of the wizard\'s browser outlived it');
}

describe('Cancel and Finish end the wizard at once', () => {
  test('Cancel on the first step', async (t) => {
    const w = await startWizard(t, WIZARD);
    await clickAndTimeExit(t, w, 'btnCancel', 'Cancel');
  });

  for (const windowManager of [false, true]) {
    const skip = missingDesktopTool({ windowManager }) || false;
    test(`Cancel of the headed window ${windowManager ? 'under openbox' : 'without a window manager'}`, { skip }, async (t) => {
      const desktop = await startDesktop({ width: 1280, height: 800, windowManager });
      t.after(() => desktop.stop());
      const w = await startWizard(t, WIZARD, { display: desktop.env.DISPLAY });
      const name = `wizard-exit-${windowManager ? 'openbox' : 'bare'}`;
      await keepScreen(desktop, `${name}-before.png`);
      await clickAndTimeExit(t, w, 'btnCancel', `Cancel, headed${windowManager ? ' under openbox' : ''}`);
      await keepScreen(desktop, `${name}-after.png`);
    });
  }

  test('Finish after an install, without launching the terminal', async (t) => {
    const w = await startWizard(t, SETUP_EXE);
    const { page } = w;
    await page.click('#btnNext');
    await page.check('#radAgree');
    await page.click('#btnNext');
    await page.click('#btnNext');
    await page.click('#btnNext');
    await page.waitForFunction(() => !document.getElementById('page6').hidden, null, { timeout: WAIT });
    await page.uncheck('#chkLaunchNow');
    await clickAndTimeExit(t, w, 'btnNext', 'Finish');
  });
});
