// Files queued for deletion at the next restart (the program an uninstaller set aside because it
// was running) are deleted when either program next starts, unless a running process still holds
// them: uninstall, start again, and nothing of the installation is left, cycle after cycle.
import assert from 'node:assert/strict';
import { closeSync, existsSync, openSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { layOutInstallation } from '../support/install.mjs';
import { makeWindowsRoot, programEnv, shutdown, startProgram, TERMINAL, WIZARD } from '../support/programs.mjs';
import { keyOf, readHive, SESSION_MANAGER_KEY } from '../support/registry.mjs';

async function run(win, exe, args, messageBox = 'yes') {
  const program = startProgram(exe, args, { env: programEnv(win, { messageBox }), cwd: win.root });
  try {
    const status = await program.waitExit();
    assert.deepEqual(status, { code: 0, signal: null }, program.output());
  } finally {
    program.kill();
  }
}

// The set-aside programs beside an install folder, with their sizes.
function setAside(install) {
  return readdirSync(install.parentHost).filter((n) => /^\.vornak_uninstalled_\d+\.tmp$/.test(n))
    .map((n) => ({ name: n, bytes: statSync(path.join(install.parentHost, n)).size }));
}

function pendingEntries(win) {
  return keyOf(readHive(win.root, 'HKEY_LOCAL_MACHINE'), SESSION_MANAGER_KEY)?.get('PendingFileRenameOperations')?.value ?? [];
}

describe('deletion at the next start', () => {
  const roots = [];
  after(async () => {
    for (const win of roots) await shutdown({ win });
  });

  test('uninstalled, then started again, three times over: no set-aside program and no queued entry is left', async () => {
    const win = makeWindowsRoot('restart-cycles');
    roots.push(win);
    for (let cycle = 0; cycle < 3; cycle++) {
      const install = layOutInstallation(win);
      await run(win, install.exe, ['--uninstall', '--silent']);
      const left = setAside(install);
      assert.equal(left.length, 1, `cycle ${cycle}: the uninstaller set nothing aside`);
      assert.ok(left[0].bytes > 0);
      assert.ok(pendingEntries(win).some((e) => e.endsWith(left[0].name)), JSON.stringify(pendingEntries(win)));

      // The next start of the terminal (here again as an uninstaller, which needs no window).
      await run(win, TERMINAL, ['--uninstall', '--silent']);
      assert.deepEqual(setAside(install), [], `cycle ${cycle}: the set-aside program is still there`);
      assert.deepEqual(pendingEntries(win), [], `cycle ${cycle}: entries stay queued`);
    }
  });

  test('a set-aside program that a process holds stays queued until it is let go; the wizard\'s start deletes it then', async () => {
    const win = makeWindowsRoot('restart-held');
    roots.push(win);
    const install = layOutInstallation(win);
    await run(win, install.exe, ['/uninstall', '/quiet']);
    const [aside] = setAside(install);
    assert.ok(aside, 'the uninstaller set nothing aside');
    const file = path.join(install.parentHost, aside.name);

    // This test process holds the file open, as a program still running from it would.
    const fd = openSync(file, 'r');
    try {
      await run(win, TERMINAL, ['--uninstall', '--silent']);
      assert.ok(existsSync(file), 'a held file was deleted');
      assert.equal(pendingEntries(win).length, 2, JSON.stringify(pendingEntries(win)));
    } finally {
      closeSync(fd);
    }
    // The wizard's uninstaller runs only once the question is answered; the deletion comes first.
    await run(win, WIZARD, ['--uninstall']);
    assert.equal(existsSync(file), false, 'the wizard\'s start left the set-aside program');
    assert.deepEqual(pendingEntries(win), []);
  });
});
