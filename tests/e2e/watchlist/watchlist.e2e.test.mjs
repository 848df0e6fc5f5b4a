// The watchlist capture end to end on a real X server: the command opens the endpoint through
// the shell opener (VORNAK_OPEN_COMMAND points at a script that plays the default browser:
// Debian's Chromium, headed, in app mode, on a loopback page that serves a watchlist JSON under
// the endpoint's path), the capture finds the window by its title, copies the page with
// synthetic Ctrl+A / Ctrl+C through XTest and the CLIPBOARD selection, closes it with Ctrl+W
// and brings the terminal's (real X) main window back. Run once without a window manager (the
// input focus stands for the front window) and once under openbox.
//
// Each run has its own Xvfb. Without Xvfb, Chromium or xdotool the tests skip with the reason.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { WAIT_MS } from '../../support/wait.mjs';
import { removeSocketFolder } from '../support/programs.mjs';

const buildDir = process.env.VORNAK_BUILD_DIR ?? 'build';
const driver = path.resolve(buildDir, 'tests/e2e/watchlist/watchlist_e2e_driver');
const chromium = '/usr/bin/chromium';
const ENDPOINT = 'https://www.tradingview.com/api/v1/symbols_list/all/';
const PAYLOAD = JSON.stringify([
  { id: 1, name: 'Danh sách của tôi', type: 'custom', symbols: ['NASDAQ:AAPL', 'HOSE:VNM'] },
  { id: 2, name: 'Crypto', type: 'custom', symbols: ['BINANCE:BTCUSDT'] },
]);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The capture gives the browser a few seconds of its own to show the page and answer the keys.
// On a machine that other work keeps busy, everything the capture waits on (the X server, the
// window manager, the browser, the driver and what it starts) runs ahead of that work, where
// the test may raise its priority (as root); the checks are the same either way.
const AHEAD = process.getuid?.() === 0 ? ['nice', '-n', '-10'] : [];
function spawnAhead(program, args, options) {
  return AHEAD.length ? spawn(AHEAD[0], [...AHEAD.slice(1), program, ...args], options) : spawn(program, args, options);
}

function onPath(program) {
  return spawnSync('sh', ['-c', `command -v ${program}`], { stdio: 'ignore' }).status === 0;
}

function missing(needsWindowManager) {
  if (!onPath('Xvfb')) return 'no Xvfb: the capture needs an X display of its own';
  if (!fs.existsSync(chromium)) return `no ${chromium}`;
  if (!onPath('xdotool')) return 'no xdotool';
  if (!fs.existsSync(driver)) return `no driver at ${driver}`;
  if (needsWindowManager && !onPath('openbox')) return 'no openbox window manager';
  if (needsWindowManager && !onPath('xprop')) return 'no xprop';
  return null;
}

// A private X server; resolves with its display name.
function startXvfb(cleanups) {
  // -noreset: no reset (and no failed connections meanwhile) when a client leaves it empty.
  const child = spawnAhead('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  cleanups.push(() => child.kill('SIGTERM'));
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
}

function startServer(cleanups) {
  const server = http.createServer((req, res) => {
    if (req.url === '/api/v1/symbols_list/all/') {
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(PAYLOAD);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  cleanups.push(() => server.close());
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
}

// Ends a process we started and waits until it has gone (the browser writes its profile until
// then).
function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill('SIGTERM');
  });
}

// The browser's helper processes may still write into its profile for a moment after it ended.
async function removeDir(dir) {
  for (let i = 0; i < 50; ++i) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch {
      await sleep(200);
    }
  }
}

function runDriver(args, env) {
  return new Promise((resolve) => {
    const child = spawnAhead(driver, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 120000);
    child.on('close', (status) => {
      clearTimeout(timer);
      resolve({ status, stdout, stderr });
    });
  });
}

function xdotool(display, args) {
  return spawnSync('xdotool', args, { env: { ...process.env, DISPLAY: display }, encoding: 'utf8' });
}

// Polls until the predicate holds; the bound only stops a hang.
async function waitFor(what, predicate, limitMs = WAIT_MS) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (predicate()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

function windowsNamed(display, pattern) {
  const r = xdotool(display, ['search', '--name', pattern]);
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
}

async function runCapture(t, { windowManager }) {
  const reason = missing(windowManager);
  if (reason) {
    t.skip(reason);
    return;
  }
  const cleanups = [];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vornak-watchlist-e2e-'));
  try {
    const display = await startXvfb(cleanups);
    const env = { ...process.env, DISPLAY: display };
    if (windowManager) {
      const wm = spawnAhead('openbox', ['--sm-disable'], { env, stdio: 'ignore' });
      cleanups.push(() => wm.kill('SIGTERM'));
      await waitFor('openbox', () => spawnSync('sh', ['-c', 'xprop -root _NET_SUPPORTING_WM_CHECK'],
        { env, encoding: 'utf8' }).stdout?.includes('window id'));
    }
    const port = await startServer(cleanups);
    const page = `http://127.0.0.1:${port}/api/v1/symbols_list/all/`;

    const flags = ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-gpu', '--no-default-browser-check', '--password-store=basic',
      `--user-data-dir=${path.join(dir, 'profile')}`];
    if (process.getuid?.() === 0) flags.unshift('--no-sandbox');

    // The user's browser is already running (a later start hands its window to it at once).
    const warm = spawnAhead(chromium, [...flags, '--window-position=0,0', '--window-size=320,240',
      '--app=data:text/html,<title>browser</title>'], { env, stdio: 'ignore' });
    cleanups.push(() => stopProcess(warm));
    await waitFor('the browser', () => windowsNamed(display, '^browser$').length > 0);

    // The default browser as the shell opener sees it: records the address it was given and
    // opens the local stand-in of the endpoint's page.
    const openedLog = path.join(dir, 'opened.txt');
    const opener = path.join(dir, 'open-browser.sh');
    const quote = (s) => `'${s.replaceAll("'", "'\\''")}'`;
    fs.writeFileSync(opener, [
      '#!/bin/sh',
      `printf '%s\\n' "$1" >> ${quote(openedLog)}`,
      `${quote(chromium)} ${flags.map(quote).join(' ')} --window-position=150,120 --window-size=900,700 ` +
        `${quote(`--app=${page}`)} >> ${quote(path.join(dir, 'chromium.log'))} 2>&1 &`,
      'exit 0',
      '',
    ].join('\n'), { mode: 0o755 });

    // Run asynchronously: this process serves the page the browser loads meanwhile.
    const run = await runDriver(windowManager ? ['--minimize-main'] : [], { ...env, VORNAK_OPEN_COMMAND: opener });
    assert.equal(run.status, 0, `driver: ${run.stderr}`);
    const result = JSON.parse(run.stdout.trim().split('\n').pop());

    const seen = () => `opened: ${fs.existsSync(openedLog) ? fs.readFileSync(openedLog, 'utf8').trim() : '(nothing)'}; ` +
      `windows: ${xdotool(display, ['search', '--name', '.']).stdout.trim().split('\n').map((id) => xdotool(display, ['getwindowname', id]).stdout.trim()).filter(Boolean).join(' | ')}`;
    assert.equal(result.ok, true, `the command failed: ${JSON.stringify(result.value)} (${result.took_ms} ms); ${seen()}`);
    assert.equal(typeof result.value, 'string');
    assert.equal(result.value.trim(), PAYLOAD, 'the page text as the browser copied it');
    assert.deepEqual(JSON.parse(result.value), JSON.parse(PAYLOAD));
    assert.deepEqual(fs.readFileSync(openedLog, 'utf8').split('\n').filter(Boolean), [ENDPOINT]);

    // Ctrl+W closed the endpoint's window; the browser itself goes on.
    await waitFor('the endpoint window to close', () => windowsNamed(display, 'symbols_list').length === 0);
    assert.equal(windowsNamed(display, '^browser$').length, 1);

    // The terminal's main window is in front again (restored first when it was minimised).
    if (windowManager) assert.equal(result.main_iconic_before, true, 'the main window was minimised');
    assert.equal(result.main_iconic_after, false);
    assert.equal(result.main_in_front_after, true);
    assert.equal(result.host_focused, 'main');
  } finally {
    for (const clean of cleanups.reverse()) {
      try {
        await clean();
      } catch {
        // already gone
      }
    }
    // The browser has ended by now, and may have been killed.
    removeSocketFolder(path.join(dir, 'profile'));
    // VORNAK_KEEP_E2E_FILES keeps the opener's record, the browser's log and profile for a look.
    if (!process.env.VORNAK_KEEP_E2E_FILES) await removeDir(dir);
  }
}

test('capture without a window manager: the focused window is the front one', async (t) => {
  await runCapture(t, { windowManager: false });
});

test('capture under openbox: a minimised main window comes back', async (t) => {
  await runCapture(t, { windowManager: true });
});
