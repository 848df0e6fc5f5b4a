// The real Setup.exe (the setup wizard with the offline bundle appended), headless in a fresh
// Windows root: its page driven through the six steps, the installation it leaves checked
// against the bundle, Finish launching the installed terminal, and the registration's uninstall
// command removing it all again. The tests drive the wizard's page through the DevTools port of
// its browser; the launched terminal is seen through its process and its requests to the
// stand-in vendor site.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { readBundle } from '../support/bundle.mjs';
import { MARKER_TEXT, registrationFor, UNINSTALL_DONE, UNINSTALL_QUESTION } from '../support/install.mjs';
import {
  connectBrowser, ICON, isRunning, killProcess, lnkInfo, makeDialogRecorder, makeOpenerRecorder, makeWindowsRoot, pageAt, pidsRunning,
  programEnv, SETUP_EXE, shutdown, startProgram, TERMINAL, WAIT, waitFor,
} from '../support/programs.mjs';
import { GPU_PREFERENCES_KEY, keyOf, readHive, UNINSTALL_KEY } from '../support/registry.mjs';
import { startVendor } from '../support/vendor.mjs';

const SHORTCUT_DESCRIPTION = 'Vornak Plotmere v1.10.4.0 — Multi-Chart Desktop Terminal';

function activeStep(page) {
  return page.evaluate(() => [1, 2, 3, 4, 5, 6].filter((n) => {
    const s = document.getElementById(`page${n}`);
    return !s.hidden && s.classList.contains('is-active');
  }));
}

describe('Setup.exe installs, launches and hands over to the uninstaller', () => {
  let vendor, win, dialogs, wizard, browser, page, dir, dirHost, launched = [];
  const bundle = readBundle(SETUP_EXE);

  before(async () => {
    vendor = await startVendor();
    win = makeWindowsRoot('setup');
    dialogs = makeDialogRecorder(win, 'no');
    dir = win.defaultInstallDir;
    dirHost = win.host(dir);
    wizard = startProgram(SETUP_EXE, [], {
      env: programEnv(win, { browserArgs: vendor.browserArgs(), dialogs, opener: makeOpenerRecorder(win) }),
      cwd: win.root,
    });
    browser = await connectBrowser(path.join(win.browserAppDir, 'EBWebView'), { program: wizard });
    page = await pageAt(browser, /^http:\/\/vornak\.localhost\/setup_wizard\.html$/);
    await page.waitForLoadState('load');
  });

  after(async () => {
    for (const pid of launched) killProcess(pid);
    await shutdown({ browsers: [browser], programs: [wizard], win, vendor });
  });

  test('the bundle holds the terminal and its icon, as built', () => {
    const names = bundle.map((e) => e.name);
    assert.ok(names.includes('vornak-plotmere.exe') && names.includes('icon.ico'), JSON.stringify(names));
    assert.ok(bundle.find((e) => e.name === 'vornak-plotmere.exe').content.equals(readFileSync(TERMINAL)));
    assert.ok(bundle.find((e) => e.name === 'icon.ico').content.equals(readFileSync(ICON)));
  });

  test('the wizard\'s window shows step 1 with the default folder and its free space', async () => {
    assert.equal(await page.title(), 'Vornak Plotmere v1.10.4.0 — Setup Wizard');
    assert.deepEqual(await activeStep(page), [1]);
    // The defaults script has run by the load event.
    assert.equal(await page.inputValue('#inpInstallDir'), dir);
    assert.match(await page.textContent('#txtFreeDiskSpace'), /^\d+\.\d GB khả dụng trên C: \(Đủ điều kiện cài đặt\)$/);
  });

  test('the page goes through the terms, folder and options to the install, and reaches 100 % and step 6', async () => {
    await page.click('#btnNext');
    assert.deepEqual(await activeStep(page), [2]);
    assert.equal(await page.isDisabled('#btnNext'), true, 'Next is open before the terms are accepted');
    await page.check('#radAgree');
    assert.equal(await page.isDisabled('#btnNext'), false);
    await page.click('#btnNext');
    assert.deepEqual(await activeStep(page), [3]);
    await page.click('#btnNext');
    assert.deepEqual(await activeStep(page), [4]);
    assert.deepEqual(await page.evaluate(() => ['chkDesktop', 'chkStartMenu', 'chkRuntime', 'chkRegistry'].map((id) => document.getElementById(id).checked)),
      [true, true, true, true]);
    assert.equal(await page.textContent('#sumInstallDir'), dir);
    await page.click('#btnNext');
    await page.waitForFunction(() => !document.getElementById('page6').hidden, null, { timeout: WAIT });
    assert.deepEqual(await activeStep(page), [6]);

    const progress = await page.evaluate(() => ({
      value: document.getElementById('progNative').value,
      pct: document.getElementById('txtProgPct').textContent,
      rows: [...document.querySelectorAll('#boxInstallLog .log-row')].slice(1).map((r) => r.textContent),
    }));
    const extracted = bundle.map((e, i) => `[${8 + Math.floor(((i + 1) * 80) / bundle.length)}%] Đang giải nén: ${e.name} (${i + 1}/${bundle.length})`);
    assert.deepEqual(progress, {
      value: 100,
      pct: '100%',
      rows: [
        '[3%] Đang khởi tạo thư mục đích và kiểm tra chữ ký bộ cài...',
        ...extracted,
        '[91%] Đang tạo biểu tượng ngoài Màn hình chính (Desktop Shortcut)...',
        '[95%] Đang tạo lối tắt trong Start Menu Programs...',
        '[98%] Đang đăng ký Vornak Plotmere vào Windows Installed Apps...',
        '[100%] Cài đặt hoàn tất 100%!',
      ],
    });
    assert.equal(await page.textContent('#doneInstallDir'), dir);
  });

  test('every bundle entry is installed as packed, with the marker, the runtime folder, both shortcuts and the registration', async () => {
    for (const entry of bundle) {
      const target = ['vornak-plotmere.exe', 'VornakChart.exe', 'icon.ico'].includes(entry.name)
        ? path.join(dirHost, entry.name)
        : path.join(dirHost, 'WebView2Runtime', ...entry.name.split(/[\\/]/));
      assert.ok(existsSync(target), `${entry.name} is missing`);
      assert.ok(readFileSync(target).equals(entry.content), `${entry.name} differs from the bundle`);
    }
    assert.ok(readFileSync(path.join(dirHost, 'vornak-plotmere.exe')).equals(readFileSync(TERMINAL)));
    assert.ok(readFileSync(path.join(dirHost, 'icon.ico')).equals(readFileSync(ICON)));
    // Windows runs a program by its name; here it also needs the execute permission, or
    // neither Finish nor the registration's uninstall command can start it.
    assert.ok(statSync(path.join(dirHost, 'vornak-plotmere.exe')).mode & 0o100, 'the installed program has no execute permission');
    assert.equal(readFileSync(path.join(dirHost, '.vornak_install_marker'), 'utf8'), MARKER_TEXT);
    assert.ok(statSync(path.join(dirHost, 'WebView2Runtime', 'Installer')).isDirectory());

    for (const link of [win.desktopShortcut, `${win.startMenuFolder}\\Vornak Plotmere.lnk`]) {
      const info = await lnkInfo(win.host(link));
      assert.deepEqual(
        [info.localPath, info.workingDirectory, info.iconLocation, info.description],
        [`${dir}\\vornak-plotmere.exe`, dir, `${dir}\\icon.ico`, SHORTCUT_DESCRIPTION], `${link}\n${info.text}`);
    }

    const values = keyOf(readHive(win.root), UNINSTALL_KEY);
    assert.ok(values, 'the uninstall registration is missing');
    const expected = registrationFor(dir);
    assert.deepEqual([...values.keys()], Object.keys(expected), 'the nine values, in their order');
    for (const [name, v] of Object.entries(expected)) {
      assert.deepEqual(values.get(name), typeof v === 'string' ? { type: 'sz', value: v } : { type: 'dword', value: v.dword }, name);
    }
  });

  test('Finish with "launch" ticked ends the wizard with 0 and starts the installed terminal, which boots', async () => {
    assert.deepEqual(vendor.requests, [], 'the wizard itself reached the vendor site');
    assert.equal(await page.isChecked('#chkLaunchNow'), true);
    const exeHost = path.join(dirHost, 'vornak-plotmere.exe');
    // The window goes with the process: the click is made after the evaluation returns.
    await page.evaluate(() => { setTimeout(() => document.getElementById('btnNext').click(), 0); });
    assert.deepEqual(await wizard.waitExit(), { code: 0, signal: null });

    // A program without the execute permission cannot be started at all; say so at once.
    assert.ok(statSync(exeHost).mode & 0o100, 'the installed program has no execute permission, so Finish cannot start it');
    launched = await waitFor('the installed terminal\'s process', () => {
      const pids = pidsRunning(exeHost);
      return pids.length ? pids : null;
    });
    assert.ok(!launched.includes(wizard.pid));
    // Its boot page probed the vendor's site and handed its window over to the chart.
    await waitFor('the launched terminal\'s hand-off to the chart', () => vendor.requests.some((r) => r.path === '/chart'),
      { describe: () => JSON.stringify(vendor.requests.map((r) => r.url)) });
    assert.ok(vendor.requests.some((r) => r.path === '/favicon.png'));
    assert.ok(launched.every(isRunning), 'the launched terminal did not keep running');
  });

  test('the registration\'s uninstall command, confirmed, removes everything but the graphics preference', async () => {
    // The launched terminal is ended first, as a user closes it.
    for (const pid of launched) killProcess(pid);
    await waitFor('the launched terminal to end', () => launched.every((pid) => !isRunning(pid)));

    const command = keyOf(readHive(win.root), UNINSTALL_KEY).get('UninstallString').value;
    const m = /^"([^"]+)" (--uninstall)$/.exec(command);
    assert.ok(m, command);
    dialogs.answer('yes');
    const uninstall = startProgram(win.host(m[1]), [m[2]], { env: programEnv(win, { dialogs }), cwd: win.root });
    try {
      assert.deepEqual(await uninstall.waitExit(), { code: 0, signal: null }, uninstall.output());
    } finally {
      uninstall.kill();
    }
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION, UNINSTALL_DONE]);
    assert.equal(existsSync(dirHost), false, 'the install folder stays');
    assert.equal(existsSync(win.host(win.desktopShortcut)), false, 'the desktop shortcut stays');
    assert.equal(existsSync(win.host(win.startMenuFolder)), false, 'the Start Menu folder stays');
    const hive = readHive(win.root);
    assert.equal(keyOf(hive, UNINSTALL_KEY), null, 'the registration stays');
    assert.deepEqual(keyOf(hive, GPU_PREFERENCES_KEY)?.get(`${dir}\\vornak-plotmere.exe`), { type: 'sz', value: 'GpuPreference=2;' });
    // What is left is the hidden set-aside program, beside the folder.
    assert.deepEqual(readdirSync(path.dirname(dirHost)).filter((n) => !/^\.vornak_uninstalled_\d+\.tmp$/.test(n)), []);
  });
});
