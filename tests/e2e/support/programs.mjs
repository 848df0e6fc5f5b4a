// Starting the real programs (the terminal, the setup wizard, Setup.exe) for end-to-end runs:
// a Windows root of their own (drive map, registry, browser profile), headless Chromium, the
// unattended answers of the platform layer, and a way into their browser over the DevTools port.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { REPO_ROOT } from '../../support/paths.mjs';
import { WAIT_MS as WAIT, withWaitBounds } from '../../support/wait.mjs';

export const BUILD = process.env.VORNAK_BUILD_DIR || path.join(REPO_ROOT, 'build');
export const TERMINAL = path.join(BUILD, 'vornak-plotmere');
export const WIZARD = path.join(BUILD, 'vornak_setup_wizard');
export const SETUP_EXE = path.join(BUILD, 'Setup.exe');
export const ICON = path.join(REPO_ROOT, 'icons', 'icon.ico');

// Generous bounds: a loaded 2-core machine starts Chromium slowly. Nothing is asserted on time.
export { WAIT_MS as WAIT } from '../../support/wait.mjs';
// The application identifier names the browser profile's folder under the local app data.
export const APP_IDENTIFIER = 'com.vornak.plotmere';

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls fn until it gives a truthy value; the error names what was awaited and, through
// describe(), what was seen instead.
export async function waitFor(what, fn, { timeoutMs = WAIT, intervalMs = 100, describe } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) {
      const seen = describe ? `; seen: ${await describe()}` : '';
      throw new Error(`timed out waiting for ${what}${seen}`);
    }
    await sleep(intervalMs);
  }
}

// ------------------------------------------------------------------ the Windows root

const USER = 'e2e';

// A temporary Windows root with one user profile in it, the folders a Windows profile has.
// win.host('C:\\x\\y') is where a Windows path lies on this machine.
export function makeWindowsRoot(name) {
  const root = mkdtempSync(path.join(tmpdir(), `vornak-e2e-${name}-`));
  const profile = `C:\\Users\\${USER}`;
  const vars = {
    USERPROFILE: profile,
    APPDATA: `${profile}\\AppData\\Roaming`,
    LOCALAPPDATA: `${profile}\\AppData\\Local`,
    TEMP: `${profile}\\AppData\\Local\\Temp`,
  };
  const win = {
    root,
    vars,
    host(winPath) {
      const m = /^([A-Za-z]):(.*)$/.exec(winPath);
      if (!m) throw new Error(`not an absolute Windows path: ${winPath}`);
      const rest = m[2].split('\\').filter(Boolean);
      const drive = m[1].toLowerCase() === 'z' ? '/' : path.join(root, `drive_${m[1].toLowerCase()}`);
      return path.join(drive, ...rest);
    },
    // The Windows form of a path on this machine (the Z: drive is the host's root).
    windows(hostPath) {
      return `Z:${path.resolve(hostPath).split('/').join('\\')}`;
    },
    // Ends the browsers still running on the root's profiles and whatever else still holds a
    // file below the root, then removes the root. A browser that closed by itself can leave
    // helpers on their way out (its network process writes the cache index as it ends); they
    // would make the folders anew after the removal.
    async cleanup() {
      await killBrowsersOf(win);
      const holders = await endHoldersBelow(root);
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      if (holders.length) rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
  for (const dir of [`${profile}\\Desktop`, vars.APPDATA, vars.LOCALAPPDATA, vars.TEMP]) mkdirSync(win.host(dir), { recursive: true });
  win.desktopShortcut = `${profile}\\Desktop\\Vornak Plotmere.lnk`;
  win.startMenuFolder = `${vars.APPDATA}\\Microsoft\\Windows\\Start Menu\\Programs\\Vornak Plotmere`;
  win.defaultInstallDir = `${vars.LOCALAPPDATA}\\Programs\\Vornak Plotmere`;
  // The browser profiles of both programs live here (the one of the first program to start is
  // EBWebView; one started while that is in use gets EBWebView-<pid>).
  win.browserAppDir = win.host(`${vars.LOCALAPPDATA}\\${APP_IDENTIFIER}`);
  return win;
}

// A stand-in for the system's opener (ShellExecute): records every text it is handed.
export function makeOpenerRecorder(win) {
  const dir = path.join(win.root, 'opener');
  mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'opened.txt');
  const command = path.join(dir, 'open.sh');
  writeFileSync(command, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log.replace(/'/g, "'\\''")}'\nexit 0\n`);
  chmodSync(command, 0o755);
  return {
    command,
    opened() {
      return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
    },
  };
}

// A stand-in for the desktop's dialog program (zenity, which the message boxes use when a
// display is there): records every box it is asked to show, answers a question with what the
// test has set (yes or no), and a note with OK.
export function makeDialogRecorder(win, answer = 'no') {
  const dir = path.join(win.root, 'dialogs');
  mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'boxes.jsonl');
  const answerFile = path.join(dir, 'answer');
  writeFileSync(answerFile, answer);
  writeFileSync(path.join(dir, 'zenity'), `#!${process.execPath}
const fs = require('fs');
const args = process.argv.slice(2);
fs.appendFileSync(${JSON.stringify(log)}, JSON.stringify(args) + '\\n');
if (!args.includes('--question')) process.exit(0);
process.exit(fs.readFileSync(${JSON.stringify(answerFile)}, 'utf8').trim() === 'yes' ? 0 : 1);
`);
  chmodSync(path.join(dir, 'zenity'), 0o755);
  const option = (args, name) => {
    const a = args.find((x) => x.startsWith(`--${name}=`));
    return a === undefined ? null : a.slice(name.length + 3);
  };
  return {
    binDir: dir,
    answer(a) { writeFileSync(answerFile, a); },
    // Every box shown so far: { kind: 'question' | 'note', title, text }.
    boxes() {
      if (!existsSync(log)) return [];
      return readFileSync(log, 'utf8').split('\n').filter(Boolean).map((line) => {
        const args = JSON.parse(line);
        return { kind: args.includes('--question') ? 'question' : 'note', title: option(args, 'title'), text: option(args, 'text') };
      });
    },
  };
}

// ------------------------------------------------------------------ programs

const OWN_VARIABLES = [
  'VORNAK_WINDOWS_ROOT', 'VORNAK_HEADLESS', 'VORNAK_MESSAGEBOX_ANSWER', 'VORNAK_FOLDER_DIALOG_ANSWER',
  'VORNAK_OPEN_COMMAND', 'VORNAK_ADDITIONAL_BROWSER_ARGUMENTS', 'USERPROFILE', 'APPDATA', 'LOCALAPPDATA', 'TEMP',
];

// The environment of a program under test. Every dialog has an unattended answer (a question
// answers No unless the test says otherwise, or the dialog recorder answers it), nothing is
// opened on the desktop, and the browser runs headless with a DevTools port of its own choosing.
export function programEnv(win, { browserArgs = '', messageBox = 'no', dialogs, folderDialog = '', opener, extra = {} } = {}) {
  const env = { ...process.env };
  for (const k of OWN_VARIABLES) delete env[k];
  if (dialogs) {
    // The message boxes go to the desktop's dialog program, which a display makes them use.
    env.PATH = `${dialogs.binDir}:${env.PATH || '/usr/bin:/bin'}`;
    env.DISPLAY = env.DISPLAY || ':0';
  } else {
    env.VORNAK_MESSAGEBOX_ANSWER = messageBox;
  }
  Object.assign(env, win.vars, {
    VORNAK_WINDOWS_ROOT: win.root,
    VORNAK_HEADLESS: '1',
    VORNAK_FOLDER_DIALOG_ANSWER: folderDialog,
    VORNAK_OPEN_COMMAND: opener ? opener.command : '/bin/false',
    VORNAK_ADDITIONAL_BROWSER_ARGUMENTS: [browserArgs, '--remote-debugging-port=0 --disable-gpu'].filter(Boolean).join(' '),
    // The boot page picks its language from the time zone when nothing else decides.
    TZ: 'Asia/Ho_Chi_Minh',
    LANG: 'en_US.UTF-8',
  }, extra);
  return env;
}

// Starts a program in a process group of its own and collects its output.
export function startProgram(exe, args, { env, cwd }) {
  const proc = spawn(exe, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  proc.stdout.on('data', (d) => { output += d; });
  proc.stderr.on('data', (d) => { output += d; });
  let status = null;
  const exited = new Promise((resolve) => {
    proc.on('error', (err) => { status = { code: null, signal: null, error: err.message }; resolve(status); });
    proc.on('exit', (code, signal) => { status = { code, signal }; resolve(status); });
  });
  return {
    proc,
    pid: proc.pid,
    exited,
    // null while the program runs.
    status: () => status,
    output: () => output,
    // Waits for the end of the program; fails with its output when it does not end.
    async waitExit(timeoutMs = WAIT) {
      let timer;
      const timeout = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`${path.basename(exe)} did not end; its output:\n${output.slice(-3000)}`)), timeoutMs);
      });
      try {
        return await Promise.race([exited, timeout]);
      } finally {
        clearTimeout(timer);
      }
    },
    kill() {
      if (status) return;
      try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* already gone */ }
    },
  };
}

// Calls onLine with each whole line the stream carries, as it comes.
export function onLines(stream, onLine) {
  let buf = '';
  stream.on('data', (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf('\n')) >= 0) {
      const line = buf.slice(0, i);
      buf = buf.slice(i + 1);
      onLine(line);
    }
  });
}

// A program's processes and all below them, one per line with state and command line, for the
// message of a wait that failed (the browser leads a process group of its own, so the tree is
// followed by parent).
export function processTree(root) {
  const procs = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const [state, ppid] = statFields(entry);
      const cmd = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').join(' ').trim();
      procs.push({ pid: Number(entry), ppid: Number(ppid), state, cmd });
    } catch { /* gone */ }
  }
  const lines = [];
  const walk = (pid, depth) => {
    for (const p of procs.filter((q) => q.ppid === pid)) {
      lines.push(`${'  '.repeat(depth)}${p.pid} ${p.state} ${p.cmd.slice(0, 200)}`);
      walk(p.pid, depth + 1);
    }
  };
  const self = procs.find((p) => p.pid === root);
  if (self) lines.push(`${self.pid} ${self.state} ${self.cmd.slice(0, 200)}`);
  walk(root, 1);
  return lines.join('\n') || '(none)';
}

// Processes whose command line starts a browser on a profile below dir (EBWebView, EBWebView-<pid>).
export function browserPidsBelow(dir) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.some((a) => a.startsWith(`--user-data-dir=${dir}${path.sep}`))) pids.push(Number(entry));
    } catch { /* gone meanwhile */ }
  }
  return pids;
}

// Processes whose executable is the file at hostPath.
export function pidsRunning(hostPath) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`).replace(/ \(deleted\)$/, '') === hostPath) pids.push(Number(entry));
    } catch { /* not ours to read, or gone */ }
  }
  return pids;
}

export function isRunning(pid) {
  try {
    // A zombie has ended; only its entry is left.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
}

// The fields of /proc/<pid>/stat after the command name (state, parent, process group, ...);
// throws when the process is gone.
function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The process group a process belongs to (null when it is gone).
export function processGroupOf(pid) {
  try {
    return Number(statFields(pid)[2]);
  } catch {
    return null;
  }
}

// Kills a process that a program under test started (and that is not our child), with the
// process group it belongs to when that group is not ours.
export function killProcess(pid) {
  const group = processGroupOf(pid);
  try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  if (group && group > 1 && group !== processGroupOf(process.pid)) {
    try { process.kill(-group, 'SIGKILL'); } catch { /* gone */ }
  }
}

function livingMembersOf(groups) {
  const members = [];
  for (const entry of readdirSync('/proc')) {
    if (/^\d+$/.test(entry) && groups.has(processGroupOf(entry)) && isRunning(entry)) members.push(Number(entry));
  }
  return members;
}

// Ends what a test started below a Windows root: the browsers on its profiles with every
// process of their groups (each browser leads a group of its own), and waits until they have
// gone, so that their folders can be removed.
export async function killBrowsersOf(win) {
  const groups = new Set();
  for (const pid of browserPidsBelow(win.browserAppDir)) {
    const group = processGroupOf(pid);
    if (group) groups.add(group);
  }
  for (const group of groups) {
    try { process.kill(-group, 'SIGKILL'); } catch { /* gone */ }
  }
  const ended = await waitFor('the browsers to end', () => livingMembersOf(groups).length === 0, { timeoutMs: 30_000 })
    .then(() => true, () => false);
  if (!ended || !existsSync(win.browserAppDir)) return;
  for (const e of readdirSync(win.browserAppDir, { withFileTypes: true })) {
    if (e.isDirectory() && e.name.startsWith('EBWebView')) removeSocketFolder(path.join(win.browserAppDir, e.name));
  }
}

// Processes other than this one with a file, a folder or their working folder below dir.
function holdersBelow(dir) {
  const below = (target) => target === dir || target.startsWith(dir + path.sep);
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      let holds = below(readlinkSync(`/proc/${entry}/cwd`));
      if (!holds) {
        for (const fd of readdirSync(`/proc/${entry}/fd`)) {
          try {
            if (below(readlinkSync(`/proc/${entry}/fd/${fd}`))) { holds = true; break; }
          } catch { /* closed meanwhile */ }
        }
      }
      if (holds && isRunning(entry)) pids.push(Number(entry));
    } catch { /* not ours to read, or gone */ }
  }
  return pids;
}

// Ends every process still holding something below dir (all of them started by the test that
// made dir) and waits until they have gone; returns the ones it found.
async function endHoldersBelow(dir) {
  const found = holdersBelow(dir);
  if (!found.length) return found;
  for (const pid of found) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
  }
  await waitFor(`the processes holding files below ${dir} to end`, () => found.every((pid) => !isRunning(pid)), { timeoutMs: 30_000 })
    .catch(() => {});
  return found;
}

// A killed browser leaves its single-instance socket in a folder of its own under the temporary
// folder, which nothing else removes. Called once the browser on the profile has gone; the
// folder goes only when it holds the browser's entries alone.
export function removeSocketFolder(profile) {
  let socket;
  try { socket = readlinkSync(path.join(profile, 'SingletonSocket')); } catch { return; }
  const folder = path.dirname(socket);
  if (path.basename(socket) !== 'SingletonSocket' || !path.basename(folder).startsWith('org.chromium.')) return;
  try {
    if (readdirSync(folder).some((name) => name !== 'SingletonSocket' && name !== 'SingletonCookie')) return;
  } catch { return; }
  rmSync(folder, { recursive: true, force: true });
}

// Connects playwright-core to the browser of a program through the DevTools port it chose
// (--remote-debugging-port=0 writes it into the profile's DevToolsActivePort).
export async function connectBrowser(profileDir, { program } = {}) {
  const portFile = path.join(profileDir, 'DevToolsActivePort');
  await waitFor(`the DevTools port of ${profileDir}`, () => {
    if (program && program.status()) throw new Error(`the program ended (${JSON.stringify(program.status())}) before its browser opened its DevTools port; output:\n${program.output().slice(-3000)}`);
    return existsSync(portFile) && readFileSync(portFile, 'utf8').includes('\n');
  }, { describe: () => (program ? `the program's processes:\n${processTree(program.pid)}\nits output:\n${program.output().slice(-3000)}` : 'no port file') });
  const port = readFileSync(portFile, 'utf8').split('\n')[0].trim();
  return withWaitBounds(await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { timeout: WAIT }));
}

export function allPages(browser) {
  return browser.contexts().flatMap((c) => c.pages());
}

// The first page whose address matches re (windows are told apart by their addresses).
export function pageAt(browser, re, { except = [] } = {}) {
  return waitFor(`a window at ${re}`, () => allPages(browser).find((p) => !except.includes(p) && re.test(p.url())),
    { describe: () => JSON.stringify(allPages(browser).map((p) => p.url())) });
}

// Calls a native command through the bridge of the page; gives { ok, value } or { ok: false, error }.
export function nativeInvoke(page, cmd, args) {
  return page.evaluate(([c, a]) => window.__vornakNativeInvoke(c, a)
    .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: typeof error === 'string' ? error : String(error) })),
  [cmd, args]);
}

// The lnkinfo report of a shortcut file: its local path (target) among other things.
export async function lnkInfo(file) {
  const child = spawn('lnkinfo', [file], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  const code = await new Promise((resolve) => { child.on('exit', resolve); child.on('error', () => resolve(-1)); });
  if (code !== 0) throw new Error(`lnkinfo ${file} failed (${code}): ${out}`);
  const field = (name) => {
    const m = new RegExp(`^\\s*${name}\\s*:\\s*(.*)$`, 'm').exec(out);
    return m ? m[1].trim() : null;
  };
  return { text: out, localPath: field('Local path'), workingDirectory: field('Working directory'), iconLocation: field('Icon location'), description: field('Description') };
}

// Files below dir, as relative paths with "/".
export function listFiles(dir, base = dir) {
  if (!existsSync(dir)) return [];
  const out = [];
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...listFiles(full, base));
    else out.push(path.relative(base, full).split(path.sep).join('/'));
  }
  return out.sort();
}

// Ends a test's run in an order that leaves nothing behind: connections, the browsers (while
// the programs that started them still run, so they can be found), the programs, the Windows
// root, the vendor site. Every step is tried whatever the earlier ones did.
export async function shutdown({ browsers = [], programs = [], win, vendor } = {}) {
  for (const b of browsers) await b?.close().catch(() => {});
  if (win) await killBrowsersOf(win);
  for (const p of programs) p?.kill();
  if (win) await win.cleanup();
  if (vendor) await vendor.stop();
}

// What a boot page that did not hand its window over was doing: its mode and progress, whether
// its frames and timers still run, and how the browser sees the page. Every step has a bound of
// its own, so a page that does not answer is reported as such instead of holding the test.
export async function bootPageState(page) {
  const bounded = (what, promise, ms = 5000) => Promise.race([promise,
    new Promise((resolve) => setTimeout(() => resolve(`${what}: no answer in ${ms} ms`), ms))]);
  const state = { url: page.url() };
  state.page = await bounded('the page', page.evaluate(async () => {
    const within = (start, ms) => Promise.race([new Promise((r) => start(() => r(true))), new Promise((r) => setTimeout(() => r(false), ms))]);
    const read = (f) => { try { return f(); } catch (e) { return `(${e.message})`; } };
    return {
      readyState: document.readyState, visibility: document.visibilityState, focus: document.hasFocus(),
      mode: read(() => currentMode), bootPct: read(() => bootPct), probe: read(() => serverProbeState),
      probing: read(() => isProbingServer), redirected: read(() => hasRedirectedToChart), lang: read(() => currentLang),
      preview: read(() => isPreviewOnly),
      elapsedMs: read(() => Date.now() - bootStartMs), size: [innerWidth, innerHeight],
      frameRuns: await within((f) => requestAnimationFrame(f), 2000), timerRuns: await within((f) => setTimeout(f, 10), 2000),
    };
  }).catch((e) => `evaluate failed: ${e.message}`));
  state.target = await bounded('the target', (async () => {
    const s = await page.context().newCDPSession(page);
    try {
      const { targetInfo } = await s.send('Target.getTargetInfo');
      const history = await s.send('Page.getNavigationHistory');
      // The page's past errors and console lines, which the browser keeps and replays to a new
      // listener (a page that failed before the test connected shows why here).
      const said = [];
      s.on('Runtime.exceptionThrown', (e) => said.push(`exception: ${e.exceptionDetails.exception?.description ?? e.exceptionDetails.text}`));
      s.on('Runtime.consoleAPICalled', (e) => said.push(`console.${e.type}: ${e.args.map((a) => a.value ?? a.description).join(' ')}`));
      s.on('Log.entryAdded', (e) => said.push(`${e.entry.source} ${e.entry.level}: ${e.entry.text} ${e.entry.url ?? ''}`));
      await s.send('Runtime.enable');
      await s.send('Log.enable');
      return { ...targetInfo, history: history.entries.map((e) => e.url), said };
    } finally { await s.detach().catch(() => {}); }
  })().catch((e) => `CDP failed: ${e.message}`));
  return state;
}

// Waits for a boot page's hand-off to the chart application; when it does not come, the error
// says what the page was doing.
export async function waitForHandoff(page, chart, timeout = WAIT) {
  try {
    await page.waitForURL((u) => u.href.startsWith(chart), { timeout });
  } catch (e) {
    throw new Error(`the boot page did not hand its window over to ${chart}: ${e.message}\nits state: ${JSON.stringify(await bootPageState(page))}`);
  }
}
