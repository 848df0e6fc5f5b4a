// The setup wizard opens whatever LOCALAPPDATA holds: a value the browser profile cannot live in
// (not valid UTF-8, a network share, a drive that does not exist) leaves the profile to the user's
// own data folder, and the page gets the default folder and free-space text its defaults script
// is given for that value. A drive that does not exist is never made, so its free space stays
// unknown.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  APP_IDENTIFIER, connectBrowser, makeWindowsRoot, pageAt, programEnv, shutdown, startProgram, WIZARD,
} from '../support/programs.mjs';

const FREE_SPACE_UNKNOWN = 'Đủ dung lượng trống (Đủ điều kiện cài đặt)';

const cases = [
  {
    what: 'not valid UTF-8',
    // An environment of strings cannot carry the byte 0xFF: the shell puts it in.
    launch: { exe: 'sh', args: ['-c', 'LOCALAPPDATA="$(printf \'C:\\\\Users\\\\e2e\\\\\\377\')" exec "$0"', WIZARD] },
    dir: 'C:\\Vornak Plotmere',
    freeSpace: /^\d+\.\d GB khả dụng trên C: \(Đủ điều kiện cài đặt\)$/,
  },
  {
    what: 'on a network share',
    localAppData: '\\\\server\\share\\AppData\\Local',
    dir: '\\\\server\\share\\AppData\\Local\\Programs\\Vornak Plotmere',
    // A folder on a share measures drive C:.
    freeSpace: /^\d+\.\d GB khả dụng trên C: \(Đủ điều kiện cài đặt\)$/,
  },
  {
    what: 'on a drive that does not exist',
    localAppData: 'D:\\Users\\e2e\\AppData\\Local',
    dir: 'D:\\Users\\e2e\\AppData\\Local\\Programs\\Vornak Plotmere',
    freeSpace: new RegExp(`^${FREE_SPACE_UNKNOWN.replace(/[()]/g, '\\$&')}$`),
  },
];

for (const c of cases) {
  test(`with a LOCALAPPDATA ${c.what} the wizard opens with its defaults`, { timeout: 240_000 }, async () => {
    const win = makeWindowsRoot('wizard-localappdata');
    const dataHome = path.join(win.root, 'data-home');
    const profiles = path.join(dataHome, APP_IDENTIFIER);
    // Where the browsers of this run are found and ended.
    win.browserAppDir = profiles;
    const extra = { XDG_DATA_HOME: dataHome, ...(c.localAppData ? { LOCALAPPDATA: c.localAppData } : {}) };
    const env = programEnv(win, { extra });
    if (c.launch) delete env.LOCALAPPDATA;
    const wizard = c.launch
      ? startProgram(c.launch.exe, c.launch.args, { env, cwd: win.root })
      : startProgram(WIZARD, [], { env, cwd: win.root });
    let browser;
    try {
      browser = await connectBrowser(path.join(profiles, 'EBWebView'), { program: wizard });
      const page = await pageAt(browser, /^http:\/\/vornak\.localhost\/setup_wizard\.html$/);
      await page.waitForLoadState('load');
      assert.equal(await page.inputValue('#inpInstallDir'), c.dir);
      assert.match(await page.textContent('#txtFreeDiskSpace'), c.freeSpace);
      assert.equal(wizard.status(), null, 'the wizard runs');
      assert.equal(existsSync(path.join(win.root, 'drive_d')), false, 'drive D: was made');
    } finally {
      await shutdown({ browsers: [browser], programs: [wizard], win });
    }
  });
}
