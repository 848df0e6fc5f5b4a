// How a program on the window host starts and ends: fatal stops, a missing or broken browser,
// a browser that dies, a program that dies, and two programs at once.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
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

test('a missing browser fails the window build with a clear text, and start-up stops', { timeout: 120_000 }, async () => {
  const app = start('one', { env: { VORNAK_BROWSER: '/nonexistent/chromium' } });
  const { signal } = await app.exited;
  assert.equal(signal, 'SIGABRT');
  assert.ok(app.stderr().includes(
    'Failed to setup app: the browser engine could not be started: /nonexistent/chromium is missing; install the Debian package "chromium"'),
  app.stderr());
  assert.ok(!app.has(/^READY/));
});

test('a browser that cannot start is reported the same way', { timeout: 120_000 }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vornak-host-broken-'));
  dirs.push(dir);
  const broken = path.join(dir, 'chromium');
  writeFileSync(broken, '#!/bin/sh\nexit 3\n');
  chmodSync(broken, 0o755);
  const app = start('one', { env: { VORNAK_BROWSER: broken } });
  const { signal } = await app.exited;
  assert.equal(signal, 'SIGABRT');
  assert.match(app.stderr(), /Failed to setup app: the browser engine could not be started: .*did not start: .*; install the Debian package "chromium"/);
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

    process.kill(lingering, 'SIGKILL');
    const third = start('one', { root: first.root });
    await third.line(/^READY main$/);
    assert.ok(browserPids(first.profile).length > 0, 'the profile stays locked once everything of the first program has ended');
  } finally {
    try { process.kill(lingering, 'SIGKILL'); } catch { /* gone already */ }
  }
});

function readCmd(pid) {
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8');
}
