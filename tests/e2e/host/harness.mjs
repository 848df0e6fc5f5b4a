// Shared pieces of the window host's end-to-end tests: starting tests/e2e/host/host_e2e_app
// with a Windows root of its own, reading what it reports, and reaching its browser.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { WAIT_MS, withWaitBounds } from '../../support/wait.mjs';
import { onDisplay } from '../support/desktop.mjs';
import { killBrowsersOf, onLines, processTree, removeSocketFolder } from '../support/programs.mjs';

export const BUILD = process.env.VORNAK_BUILD_DIR || path.resolve('build');
export const APP = path.join(BUILD, 'tests/e2e/host/host_e2e_app');
export { WAIT_MS as WAIT } from '../../support/wait.mjs';

export function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

export async function waitFor(what, fn, timeoutMs = WAIT_MS) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Processes whose command line names the profile folder: the program's browser and its helpers.
export function browserPids(profile) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (cmd.includes(`--user-data-dir=${profile}\0`)) pids.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return pids;
}

// Starts the program, headless unless asked otherwise (then on a private X display of its own).
// Its windows' profile lives in a Windows root of its own unless a root is given (two programs
// sharing one). `launcher`: a command the program is started through (its path and mode follow
// as arguments), for what an environment of strings cannot carry.
export function startApp(mode, { env = {}, server, root, headed = false, windowManager = false, launcher = [] } = {}) {
  const ownRoot = !root;
  root = root || mkdtempSync(path.join(tmpdir(), 'vornak-host-e2e-'));
  const args = ['--remote-debugging-port=0', '--disable-gpu'];
  if (server) {
    args.push(`--host-resolver-rules="MAP vornak.example:443 127.0.0.1:${server.port}, MAP pay.vornak.example:443 127.0.0.1:${server.port}"`);
    args.push(`--ignore-certificate-errors-spki-list=${server.cert.spkiHash}`);
  }
  // Headed: an X server of the program's own (with openbox when asked), ended with the program.
  const [cmd, argv] = headed
    ? onDisplay(APP, [mode], { windowManager, screen: '1280x800x24' })
    : launcher.length ? [launcher[0], [...launcher.slice(1), APP, mode]] : [APP, [mode]];
  const proc = spawn(cmd, argv, {
    env: {
      ...process.env,
      VORNAK_WINDOWS_ROOT: root,
      LOCALAPPDATA: 'C:\\hostlocal',
      VORNAK_HEADLESS: headed ? '0' : '1',
      VORNAK_MESSAGEBOX_ANSWER: 'ok',
      VORNAK_ADDITIONAL_BROWSER_ARGUMENTS: args.join(' '),
      E2E_REMOTE_URL: 'https://vornak.example/remote.html',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const lines = [];
  let stderr = '';
  onLines(proc.stdout, (line) => lines.push(line));
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  // Set once the program has ended and all it printed has been read.
  let ended = null;
  proc.on('close', (code, signal) => { ended = { code, signal }; });
  const appDir = path.join(root, 'drive_c', 'hostlocal', 'com.vornak.hosttest');
  const profile = path.join(appDir, 'EBWebView');
  return {
    proc,
    root,
    appDir,
    profile,
    lines,
    exited,
    stderr: () => stderr,
    // A line that never comes is reported with the program's processes, which show where it
    // stands (still starting its display, or waiting on its browser); a program that has ended
    // will not print it.
    line: (re) => waitFor(`a line ${re}`, () => {
      const found = lines.find((l) => re.test(l));
      if (found === undefined && ended) throw new Error(`the program ended (${JSON.stringify(ended)}) without a line ${re}`);
      return found;
    }).catch((e) => {
      throw new Error(`${e.message} (seen: ${JSON.stringify(lines)}; stderr: ${stderr.slice(-2000)}; processes:\n${processTree(proc.pid)})`);
    }),
    has: (re) => lines.some((l) => re.test(l)),
    // Connects to the browser of a profile folder (the program's own by default).
    async connect(profileDir = profile) {
      const portFile = path.join(profileDir, 'DevToolsActivePort');
      await waitFor('the DevTools port', () => existsSync(portFile) && readFileSync(portFile, 'utf8').includes('\n'));
      const port = readFileSync(portFile, 'utf8').split('\n')[0];
      return withWaitBounds(await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: WAIT_MS }));
    },
    // Ends the program (its browser follows it) and removes its Windows root.
    async cleanup() {
      // The browsers on the program's own root go first, with every process of their groups: a
      // helper left running (its command line need not name the profile) writes into the
      // profile after the root has been removed.
      if (ownRoot) await killBrowsersOf({ browserAppDir: appDir });
      try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ }
      await exited;
      await waitFor('the browser to end', () => browserPids(profile).length === 0).catch(() => {});
      // Killed, the browsers on this root's profiles (a second program's own one included) left
      // their socket folders behind.
      if (existsSync(appDir)) {
        for (const name of readdirSync(appDir).filter((n) => n.startsWith('EBWebView'))) {
          const dir = path.join(appDir, name);
          if (browserPids(dir).length === 0) removeSocketFolder(dir);
        }
      }
      if (!ownRoot) return;
      // The browser's helper processes may still be writing their last files for a moment.
      await waitFor('the Windows root to be removed', () => {
        try {
          rmSync(root, { recursive: true, force: true });
          return true;
        } catch {
          return false;
        }
      }).catch(() => {});
    },
  };
}

export async function pageAt(browser, re) {
  return waitFor(`a page at ${re}`, () => {
    for (const ctx of browser.contexts()) for (const p of ctx.pages()) if (re.test(p.url())) return p;
    return null;
  });
}

// Calls the host's IPC from the page; gives { ok, value } or { ok: false, error }.
export function invoke(page, cmd, args) {
  return page.evaluate(
    ([c, a]) => window.__VORNAK_INTERNALS__.invoke(c, a).then((value) => ({ ok: true, value }), (error) => ({ ok: false, error })),
    [cmd, args],
  );
}

