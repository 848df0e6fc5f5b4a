// The setup wizard's own uninstaller, end to end: from the uninstall button on the page's first
// step, and from the wizard's command line. Each run has a Windows root with an installation
// laid out by hand (registered in the default folder, a second one in "D:\Vornak Plotmere") and
// decoys. Message boxes go to a recording stand-in of the desktop's dialog program, so the tests
// see each question and answer it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { layOutInstallation, UNINSTALL_DONE, UNINSTALL_QUESTION } from '../support/install.mjs';
import {
  connectBrowser, makeDialogRecorder, makeWindowsRoot, pageAt, programEnv, shutdown, startProgram, WAIT, waitFor, WIZARD,
} from '../support/programs.mjs';
import { keyOf, readHive, SESSION_MANAGER_KEY } from '../support/registry.mjs';

function activeStep(page) {
  return page.evaluate(() => [1, 2, 3, 4, 5, 6].filter((n) => {
    const s = document.getElementById(`page${n}`);
    return !s.hidden && s.classList.contains('is-active');
  }));
}

// Two installations the wizard's uninstaller looks for: the registered one in the default
// folder, and one in the fixed folder on drive D:.
function prepare(name) {
  const win = makeWindowsRoot(name);
  mkdirSync(path.join(win.root, 'drive_d'), { recursive: true });
  const registered = layOutInstallation(win);
  const onD = layOutInstallation(win, 'D:\\Vornak Plotmere', { writeRegistry: false });
  return { win, registered, onD };
}

async function openWizardPage(win, program) {
  const browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program });
  const page = await pageAt(browser, /^http:\/\/vornak\.localhost\/setup_wizard\.html$/);
  await page.waitForLoadState('load');
  return { browser, page };
}

describe('the wizard\'s uninstall button', () => {
  let run, dialogs, wizard, browser, page;

  before(async () => {
    run = prepare('wizard-uninstall-button');
    dialogs = makeDialogRecorder(run.win, 'no');
    wizard = startProgram(WIZARD, [], { env: programEnv(run.win, { dialogs }), cwd: run.win.root });
    ({ browser, page } = await openWizardPage(run.win, wizard));
  });

  after(async () => {
    await shutdown({ browsers: [browser], programs: [wizard], win: run?.win });
  });

  test('answered No, leaves the page on step 1 and removes nothing', async () => {
    assert.deepEqual(await activeStep(page), [1]);
    await page.click('#btnUninstallOld');
    await waitFor('the uninstall question', () => dialogs.boxes().length > 0);
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION]);
    assert.equal(wizard.status(), null, 'the wizard ended');
    assert.deepEqual(await activeStep(page), [1]);
    assert.equal(await page.isVisible('#btnUninstallOld'), true);
    assert.deepEqual(run.registered.remains(), ['folder', 'desktopShortcut', 'startMenuFolder', 'registration']);
    assert.ok(existsSync(run.onD.exe));
  });

  test('answered Yes, removes every installation it finds with the shortcuts and the registration, and ends the wizard with 0', async () => {
    dialogs.answer('yes');
    // The window goes with the process: the click is made after the evaluation returns.
    await page.evaluate(() => { setTimeout(() => document.getElementById('btnUninstallOld').click(), 0); });
    assert.deepEqual(await wizard.waitExit(), { code: 0, signal: null });
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION, UNINSTALL_QUESTION, UNINSTALL_DONE]);
    assert.deepEqual(run.registered.remains(), []);
    assert.equal(existsSync(run.onD.host), false, 'the installation on D: stays');
    assert.ok(run.registered.decoysLeft() && run.onD.decoysLeft(), 'a decoy was removed');
  });
});

describe('the wizard started with --uninstall', () => {
  const runs = [];
  after(async () => {
    for (const r of runs) await shutdown({ browsers: [r.browser], programs: [r.wizard, ...(r.programs || [])], win: r.win });
  });

  test('answered No, asks first and then opens normally, with nothing removed', async () => {
    const r = prepare('wizard-uninstall-no');
    runs.push(r);
    const dialogs = makeDialogRecorder(r.win, 'no');
    r.wizard = startProgram(WIZARD, ['--Uninstall'], { env: programEnv(r.win, { dialogs }), cwd: r.win.root });
    ({ browser: r.browser, page: r.page } = await openWizardPage(r.win, r.wizard));
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION]);
    assert.deepEqual(await activeStep(r.page), [1]);
    // The registered installation is the one the wizard proposes.
    assert.equal(await r.page.inputValue('#inpInstallDir'), r.registered.dir);
    assert.deepEqual(r.registered.remains(), ['folder', 'desktopShortcut', 'startMenuFolder', 'registration']);
    assert.ok(existsSync(r.onD.exe));
    // Cancel ends the wizard with 0.
    await r.page.evaluate(() => { setTimeout(() => document.getElementById('btnCancel').click(), 0); });
    assert.deepEqual(await r.wizard.waitExit(WAIT), { code: 0, signal: null });
  });

  test('answered Yes, removes the installations and ends with 0 without opening a window', async () => {
    const r = prepare('wizard-uninstall-yes');
    runs.push(r);
    const dialogs = makeDialogRecorder(r.win, 'yes');
    r.wizard = startProgram(WIZARD, ['/UNINSTALL'], { env: programEnv(r.win, { dialogs }), cwd: r.win.root });
    assert.deepEqual(await r.wizard.waitExit(), { code: 0, signal: null }, r.wizard.output());
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION, UNINSTALL_DONE]);
    assert.deepEqual(r.registered.remains(), []);
    assert.equal(existsSync(r.onD.host), false, 'the installation on D: stays');
    assert.ok(r.registered.decoysLeft() && r.onD.decoysLeft(), 'a decoy was removed');
    assert.equal(existsSync(r.win.browserAppDir), false, 'a browser was started');
  });

  test('answered Yes while the installed terminal runs, sets its program aside beside the folder and removes the folder', async () => {
    const r = prepare('wizard-uninstall-running');
    runs.push(r);
    const running = startProgram(r.registered.exe, [], { env: programEnv(r.win), cwd: r.win.root });
    r.programs = [running];
    await waitFor('the installed terminal to run', () => running.status() || existsSync(path.join(r.win.browserAppDir, 'EBWebView')));
    assert.equal(running.status(), null, running.output());

    const dialogs = makeDialogRecorder(r.win, 'yes');
    r.wizard = startProgram(WIZARD, ['--uninstall'], { env: programEnv(r.win, { dialogs }), cwd: r.win.root });
    assert.deepEqual(await r.wizard.waitExit(), { code: 0, signal: null }, r.wizard.output());
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION, UNINSTALL_DONE]);
    assert.deepEqual(r.registered.remains(), []);
    const setAside = readdirSync(r.registered.parentHost).filter((n) => /^\.vornak_uninstalled_\d+\.tmp$/.test(n));
    assert.equal(setAside.length, 1, JSON.stringify(readdirSync(r.registered.parentHost)));
    const pending = keyOf(readHive(r.win.root, 'HKEY_LOCAL_MACHINE'), SESSION_MANAGER_KEY)?.get('PendingFileRenameOperations');
    assert.ok(pending && pending.value.includes(`\\??\\${path.win32.dirname(r.registered.dir)}\\${setAside[0]}`), JSON.stringify(pending));
    assert.equal(running.status(), null, 'the running terminal was stopped');
  });
});
