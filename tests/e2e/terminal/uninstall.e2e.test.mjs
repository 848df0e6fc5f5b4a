// The terminal's own uninstaller, run as the uninstall registration runs it: the installed
// program with an uninstall switch, in a Windows root holding an installation laid out by hand
// and decoys beside it. Its message boxes go to a recording stand-in of the desktop's dialog
// program, so a test sees which boxes were shown, with which texts.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { layOutInstallation, UNINSTALL_QUESTION } from '../support/install.mjs';
import { makeDialogRecorder, makeWindowsRoot, programEnv, shutdown, startProgram, waitFor } from '../support/programs.mjs';
import { GPU_PREFERENCES_KEY, keyOf, readHive, SESSION_MANAGER_KEY } from '../support/registry.mjs';

// Runs the installed terminal with args and waits for its end.
async function runInstalled(win, install, args, dialogs) {
  const program = startProgram(install.exe, args, { env: programEnv(win, { dialogs }), cwd: win.root });
  try {
    return { status: await program.waitExit(), output: program.output() };
  } finally {
    program.kill();
  }
}

function hiddenAttribute(file) {
  // The stand-in keeps the hidden attribute where Samba keeps DOS attributes.
  const r = spawnSync('python3', ['-c', 'import os,sys; print(os.getxattr(sys.argv[1], "user.DOSATTRIB").split(b"\\0")[0].decode())', file],
    { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return (parseInt(r.stdout.trim(), 16) & 0x2) !== 0;
}

describe('the terminal\'s uninstaller', () => {
  const roots = [];
  after(async () => {
    for (const win of roots) await shutdown({ win });
  });

  test('--UNINSTALL answered No asks once, removes nothing, ends with 0, and never starts a browser', async () => {
    const win = makeWindowsRoot('uninstall-no');
    roots.push(win);
    const install = layOutInstallation(win);
    const dialogs = makeDialogRecorder(win, 'no');
    const run = await runInstalled(win, install, ['--UNINSTALL'], dialogs);
    assert.deepEqual(run.status, { code: 0, signal: null }, run.output);
    assert.deepEqual(dialogs.boxes(), [UNINSTALL_QUESTION]);
    assert.deepEqual(install.remains(), ['folder', 'desktopShortcut', 'startMenuFolder', 'registration']);
    assert.ok(existsSync(install.exe) && install.decoysLeft());
    // No window host: the browser's profile folder was never made.
    assert.equal(existsSync(win.browserAppDir), false, 'a browser profile was made');
    assert.doesNotMatch(run.output, /DevTools listening/);
  });

  test('--UnInstall /S in an installation removes it and its registration without a box, and leaves the decoys', async () => {
    const win = makeWindowsRoot('uninstall-silent');
    roots.push(win);
    const install = layOutInstallation(win);
    const dialogs = makeDialogRecorder(win, 'no');
    const run = await runInstalled(win, install, ['--UnInstall', '/S'], dialogs);
    assert.deepEqual(run.status, { code: 0, signal: null }, run.output);
    // A question answered No would have stopped it: none was asked, nor was success announced.
    assert.deepEqual(dialogs.boxes(), []);
    assert.deepEqual(install.remains(), []);
    assert.ok(install.decoysLeft(), 'a decoy was removed');
    assert.equal(existsSync(win.browserAppDir), false, 'a browser profile was made');

    // The running program was set aside beside the install folder, hidden, and its deletion is
    // scheduled for the next restart.
    const setAside = readdirSync(install.parentHost).filter((n) => /^\.vornak_uninstalled_\d+\.tmp$/.test(n));
    assert.equal(setAside.length, 1, JSON.stringify(readdirSync(install.parentHost)));
    const setAsidePath = path.join(install.parentHost, setAside[0]);
    assert.ok(hiddenAttribute(setAsidePath), 'the set-aside program is not hidden');
    const pending = keyOf(readHive(win.root, 'HKEY_LOCAL_MACHINE'), SESSION_MANAGER_KEY)?.get('PendingFileRenameOperations');
    const parentWin = install.dir.slice(0, install.dir.lastIndexOf('\\'));
    assert.ok(pending && pending.value.includes(`\\??\\${parentWin}\\${setAside[0]}`), JSON.stringify(pending));

    // The graphics preference written at this start stays.
    assert.deepEqual(keyOf(readHive(win.root), GPU_PREFERENCES_KEY)?.get(`${install.dir}\\vornak-plotmere.exe`),
      { type: 'sz', value: 'GpuPreference=2;' });
  });

  test('with the registration pointing at another installation, /quiet removes that one and its own', async () => {
    const win = makeWindowsRoot('uninstall-other');
    roots.push(win);
    const registered = layOutInstallation(win);
    const own = layOutInstallation(win, 'D:\\Vornak Plotmere', { writeRegistry: false });
    const dialogs = makeDialogRecorder(win, 'no');
    const run = await runInstalled(win, own, ['/uninstall', '/quiet'], dialogs);
    assert.deepEqual(run.status, { code: 0, signal: null }, run.output);
    assert.deepEqual(dialogs.boxes(), []);
    assert.deepEqual(registered.remains(), []);
    assert.equal(existsSync(own.host), false, 'its own product folder stays');
    assert.ok(registered.decoysLeft() && own.decoysLeft(), 'a decoy was removed');
    // The running program could not be moved beside the registered folder nor into the
    // temporary folder, both on another drive; when its own folder was removed it went beside
    // that one, on its own drive.
    assert.deepEqual(readdirSync(registered.parentHost).filter((n) => n.startsWith('.vornak_uninstalled_')), []);
    assert.equal(readdirSync(own.parentHost).filter((n) => /^\.vornak_uninstalled_\d+\.tmp$/.test(n)).length, 1);
  });

  test('a switch that only contains the uninstall switch starts the terminal, not the uninstaller', async () => {
    const win = makeWindowsRoot('uninstall-lookalike');
    roots.push(win);
    const install = layOutInstallation(win);
    const dialogs = makeDialogRecorder(win, 'yes');
    const program = startProgram(install.exe, ['--uninstall=1', '-uninstall', 'uninstall', '/S'], { env: programEnv(win, { dialogs }), cwd: win.root });
    try {
      // The window host starts: its browser makes its profile.
      await waitFor('the terminal\'s browser profile', () => program.status() || existsSync(path.join(win.browserAppDir, 'EBWebView')));
      assert.equal(program.status(), null, `the program ended: ${program.output().slice(-2000)}`);
      assert.deepEqual(dialogs.boxes(), []);
      assert.deepEqual(install.remains(), ['folder', 'desktopShortcut', 'startMenuFolder', 'registration']);
    } finally {
      await shutdown({ win, programs: [program] });
    }
  });
});
