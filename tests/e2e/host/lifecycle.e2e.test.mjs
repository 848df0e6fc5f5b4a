// How a program on the window host starts and ends: fatal stops, a missing or broken browser,
// a browser that dies, a program that dies, and two programs at once.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os, { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { removeSocketFolder } from '../support/programs.mjs';
import { browserPids, invoke, pageAt, startApp, waitFor } from './harness.mjs';

const apps = [];
const dirs = [];
after(async () => {
  // The second program of a pair shares the first one's root: end them all before removing it.
  for (const a of [...apps].reverse()) await a.cleanup();
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});
function start(mode, opts) {
  const a = startApp(mode, opts);
  apps.push(a);
  return a;
}
test('a failed set-up step is a fatal stop with the host\'s message', { timeout: 120_000 }, async () => {
  const app = start('setup-fails');
  const { code, signal } = await app.exited;
  assert.equal(signal, 'SIGABRT', `code ${code}`);
  assert.match(app.stderr(), /^Failed to setup app: deliberate failure$/m);
  assert.deepEqual(browserPids(app.profile), []);
});

// A stand-in for the desktop's dialog program: the host's notice about a missing browser engine
// shows through it (a display is named, so the platform layer uses it), and it notes each box.
function dialogRecorder() {
  const dir = mkdtempSync(path.join(tmpdir(), 'vornak-host-dialogs-'));
  dirs.push(dir);
  const log = path.join(dir, 'boxes.log');
  // One line a box, whatever line breaks its text holds.
  writeFileSync(path.join(dir, 'zenity'), `#!/bin/sh\nprintf '%s ' "$@" | tr '\\n' ' ' >> '${log}'\necho >> '${log}'\n`);
  chmodSync(path.join(dir, 'zenity'), 0o755);
  return {
    env: { PATH: `${dir}:${process.env.PATH}`, DISPLAY: ':424242', VORNAK_MESSAGEBOX_ANSWER: undefined },
    boxes: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []),
  };
}

function scratch(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  dirs.push(dir);
  return dir;
}

// A file given to the program as its browser.
function browserFile(content, mode) {
  const file = path.join(scratch('vornak-host-browser-'), 'chromium');
  writeFileSync(file, content);
  chmodSync(file, mode);
  return { env: { VORNAK_BROWSER: file }, file };
}

// Each way the start of the window host can fail names its own cause; only a browser that is not
// there or cannot be run gets the hint to install it, and the notice about it.
const INSTALL_HINT = '; install the Debian package "chromium"';
const startFailures = [
  {
    what: 'a missing browser',
    prepare: () => ({ env: { VORNAK_BROWSER: '/nonexistent/chromium' } }),
    message: () => 'the browser engine could not be started: /nonexistent/chromium is missing' + INSTALL_HINT,
    engine: true,
  },
  {
    what: 'a browser file that cannot be run',
    prepare: () => browserFile('#!/bin/sh\nexit 0\n', 0o644),
    message: ({ file }) => `the browser engine could not be started: ${file} cannot be run: Permission denied` + INSTALL_HINT,
    engine: true,
  },
  {
    what: 'a browser that ends at once',
    prepare: () => browserFile('#!/bin/sh\nexit 3\n', 0o755),
    message: ({ file }) => new RegExp(`the browser engine could not be started: ${file} did not start: .* \\(it ended with exit status 3\\); ` +
      'the browser\'s own messages show with VORNAK_BROWSER_LOG=1$', 'm'),
    engine: false,
  },
  {
    what: 'a LOCALAPPDATA on a drive that does not exist, and no data folder of the user\'s',
    prepare: () => {
      const notAFolder = path.join(scratch('vornak-host-nodata-'), 'data');
      writeFileSync(notAFolder, 'a file');
      return { env: { LOCALAPPDATA: 'D:\\Users\\e2e\\AppData\\Local', XDG_DATA_HOME: notAFolder }, notAFolder };
    },
    message: ({ notAFolder }) => 'the browser engine could not be started: no folder for the browser profile: the local application ' +
      'data folder D:\\Users\\e2e\\AppData\\Local (LOCALAPPDATA) cannot hold the browser profile: drive D: does not exist (os error 3); ' +
      `the user's data folder cannot hold it either: ${notAFolder}/com.vornak.hosttest cannot be created: Not a directory`,
    engine: false,
  },
  {
    what: 'a Windows root that is a file, and no data folder of the user\'s',
    prepare: () => {
      const dir = scratch('vornak-host-rootfile-');
      const root = path.join(dir, 'root');
      writeFileSync(root, 'a file');
      return { root, env: { XDG_DATA_HOME: root } };
    },
    message: ({ root }) => 'the browser engine could not be started: no folder for the browser profile: the local application ' +
      `data folder C:\\hostlocal (LOCALAPPDATA) cannot hold the browser profile: the Windows root ${root} is not a folder (os error 3); ` +
      `the user's data folder cannot hold it either: ${root}/com.vornak.hosttest cannot be created: Not a directory`,
    engine: false,
  },
];

for (const c of startFailures) {
  test(`start-up stops with its cause named: ${c.what}`, { timeout: 120_000 }, async () => {
    const given = c.prepare();
    const dialogs = dialogRecorder();
    const app = start('one', { root: given.root, env: { ...dialogs.env, ...given.env } });
    const { signal } = await app.exited;
    assert.equal(signal, 'SIGABRT', app.stderr());
    const expected = c.message(given);
    const report = app.stderr();
    if (expected instanceof RegExp) assert.match(report, expected);
    else assert.ok(report.includes(`Failed to setup app: ${expected}\n`), report);
    assert.equal(report.includes('Debian package'), c.engine, report);
    assert.ok(!app.has(/^READY/));
    // The notice about a missing engine is shown once, and only for that.
    const boxes = dialogs.boxes();
    assert.equal(boxes.length, c.engine ? 1 : 0, JSON.stringify(boxes));
    if (c.engine) assert.match(boxes[0], /Install the Debian package "chromium"/);
    if (!given.root) {
      assert.deepEqual(readdirSync(app.root).filter((n) => /^drive_/.test(n) && n !== 'drive_c'), [], 'no drive is made');
    }
  });
}

// Where LOCALAPPDATA cannot hold the browser profile, the profile lives in the user's own data
// folder and the program starts; a drive that does not exist is never made.
const unusableLocalAppData = [
  { what: 'not valid UTF-8', launcher: ['sh', '-c', 'LOCALAPPDATA="$(printf \'C:\\\\bad\\377\')" exec "$0" "$@"'] },
  { what: 'on a network share', env: { LOCALAPPDATA: '\\\\server\\share\\AppData\\Local' } },
  { what: 'on a drive that does not exist', env: { LOCALAPPDATA: 'D:\\Users\\e2e\\AppData\\Local' } },
];

for (const c of unusableLocalAppData) {
  test(`a LOCALAPPDATA ${c.what}: the profile lives in the user's data folder`, { timeout: 120_000 }, async () => {
    const data = scratch('vornak-host-data-');
    const app = start('one', { env: { XDG_DATA_HOME: data, ...(c.env || {}) }, launcher: c.launcher });
    await app.line(/^READY main$/);
    const profile = path.join(data, 'com.vornak.hosttest', 'EBWebView');
    assert.ok(browserPids(profile).length > 0, 'the browser runs on the profile in the data folder');
    assert.deepEqual(readdirSync(app.root).filter((n) => /^drive_/.test(n) && n !== 'drive_c'), [], 'no drive is made');
    const browser = await app.connect(profile);
    const page = await pageAt(browser, /vornak\.localhost\/index\.html$/);
    assert.deepEqual(await invoke(page, 'echo', { ok: 1 }), { ok: true, value: { ok: 1 } });
    await browser.close();
    await app.cleanup();
    await waitFor('the browser on the data folder\'s profile to end', () => browserPids(profile).length === 0);
    removeSocketFolder(profile);
  });
}

test('the browser\'s own output stays off the program\'s stderr unless VORNAK_BROWSER_LOG=1 asks for it', { timeout: 240_000 }, async () => {
  for (const log of [undefined, '1']) {
    const app = start('one', { env: { VORNAK_BROWSER_LOG: log } });
    await app.line(/^READY main$/);
    const browser = await app.connect();
    const page = await pageAt(browser, /vornak\.localhost\/index\.html$/);
    page.evaluate(() => window.__VORNAK_INTERNALS__.invoke('plugin:window|close')).catch(() => {});
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    await browser.close().catch(() => {});
    // The browser announces its DevTools port on its stderr at every start.
    if (log) assert.match(app.stderr(), /DevTools listening on ws:/);
    else assert.equal(app.stderr(), '');
  }
});

test('a browser that dies ends the program with a report instead of a hang', { timeout: 120_000 }, async () => {
  const app = start('one');
  await app.line(/^READY main$/);
  const pid = await waitFor('the browser process', () => browserPids(app.profile).find((p) => {
    try { return !readCmd(p).includes('--type='); } catch { return false; }
  }));
  process.kill(pid, 'SIGKILL');
  const { code, signal } = await app.exited;
  assert.equal(signal, null);
  assert.equal(code, 1);
  assert.match(app.stderr(), /window host: the browser process stopped unexpectedly: .*; the program ends/);
});

test('the browser never outlives the program, even when the program is killed', { timeout: 120_000 }, async () => {
  const app = start('one');
  await app.line(/^READY main$/);
  assert.ok(browserPids(app.profile).length > 0);
  process.kill(app.proc.pid, 'SIGKILL');
  await app.exited;
  await waitFor('every browser process to end', () => browserPids(app.profile).length === 0);
});

test('asked to end by a signal, the program closes its browser as at its last window\'s close: the page\'s storage is there at the next start', { timeout: 240_000 }, async () => {
  // One root for the runs: each run finds what the run before stored, then stores its own and
  // is ended by the next signal. Killed, the browser would lose what was stored just before.
  let root;
  let stored = null;
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', null]) {
    const app = start('one', { root });
    root ??= app.root;
    await app.line(/^READY main$/);
    const browser = await app.connect();
    const page = await pageAt(browser, /vornak\.localhost\/index\.html$/);
    assert.equal(await page.evaluate(() => localStorage.getItem('ended by')), stored);
    if (!signal) {
      await browser.close();
      break;
    }
    await page.evaluate((s) => localStorage.setItem('ended by', s), signal);
    process.kill(app.proc.pid, signal);
    assert.deepEqual(await app.exited, { code: 128 + os.constants.signals[signal], signal: null });
    await browser.close().catch(() => {});
    assert.deepEqual(browserPids(app.profile), [], 'the browser ended with the program');
    stored = signal;
  }
});

test('two programs at once: the second gets a profile of its own and removes it at its end', { timeout: 120_000 }, async () => {
  const first = start('one');
  await first.line(/^READY main$/);
  const second = start('one', { root: first.root });
  await second.line(/^READY main$/);
  const secondProfile = path.join(second.appDir, `EBWebView-${second.proc.pid}`);
  assert.ok(existsSync(secondProfile));
  assert.ok(browserPids(secondProfile).length > 0, 'the second program runs its own browser');

  const b1 = await first.connect();
  const b2 = await second.connect(secondProfile);
  const p1 = await pageAt(b1, /vornak\.localhost\/index\.html$/);
  const p2 = await pageAt(b2, /vornak\.localhost\/index\.html$/);
  assert.deepEqual(await invoke(p1, 'echo', { who: 1 }), { ok: true, value: { who: 1 } });
  assert.deepEqual(await invoke(p2, 'echo', { who: 2 }), { ok: true, value: { who: 2 } });

  p2.evaluate(() => window.__VORNAK_INTERNALS__.invoke('plugin:window|close')).catch(() => {});
  assert.deepEqual(await second.exited, { code: 0, signal: null });
  await waitFor('the second profile to be removed', () => !existsSync(secondProfile));
  assert.deepEqual(await invoke(p1, 'echo', { still: 1 }), { ok: true, value: { still: 1 } });
  await b1.close();
  await b2.close().catch(() => {});
});

test('the profile stays the browser\'s until the browser and what it started have ended, not only the program', { timeout: 120_000 }, async () => {
  // The launcher leaves a process behind that outlives the program, as a browser still closing
  // down does for a moment; a program starting meanwhile must keep away from the profile.
  const dir = mkdtempSync(path.join(tmpdir(), 'vornak-host-lingering-'));
  dirs.push(dir);
  const launcher = path.join(dir, 'chromium');
  const pidFile = path.join(dir, 'lingering.pid');
  writeFileSync(launcher, `#!/bin/sh\nsleep 600 &\necho $! > '${pidFile}'\nexec ${process.env.VORNAK_BROWSER || '/usr/bin/chromium'} "$@"\n`);
  chmodSync(launcher, 0o755);
  const first = start('one', { env: { VORNAK_BROWSER: launcher } });
  await first.line(/^READY main$/);
  const lingering = Number(readFileSync(pidFile, 'utf8'));
  try {
    process.kill(first.proc.pid, 'SIGKILL');
    await first.exited;
    await waitFor('the first browser to end', () => browserPids(first.profile).length === 0);
    const second = start('one', { root: first.root });
    await second.line(/^READY main$/);
    const ownProfile = path.join(second.appDir, `EBWebView-${second.proc.pid}`);
    assert.ok(existsSync(ownProfile), 'the second program took the profile while the first one\'s process still held it');
    assert.ok(browserPids(ownProfile).length > 0);

    // A killed process holds its files until it has run its exit, which on a busy machine is a
    // while after the signal.
    process.kill(lingering, 'SIGKILL');
    await waitFor('the lingering process to end', () => hasEnded(lingering));
    const third = start('one', { root: first.root });
    await third.line(/^READY main$/);
    assert.ok(browserPids(first.profile).length > 0, 'the profile stays locked once everything of the first program has ended');
  } finally {
    try { process.kill(lingering, 'SIGKILL'); } catch { /* gone already */ }
  }
});

// Gone, or a zombie: either way its files are closed.
function hasEnded(pid) {
  try {
    return / Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\)/, ')'));
  } catch {
    return true;
  }
}

function readCmd(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
}
