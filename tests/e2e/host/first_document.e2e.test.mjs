// The first document of every window, on the test program (tests/e2e/host/host_e2e_app):
// headless, on a display of its own without a window manager, and under openbox. Loopback
// listeners stand where a request for the local origin would land if it left the browser (port
// 80, and a port that --host-resolver-rules sends the name to); over repeated starts they
// receive nothing, every window's first page is the host's own with the IPC object and the page
// scripts in place before the page's own code, and a window opened later (from a task, as
// detached chart windows are) starts the same way. The same runs check that a server's redirect
// to a tg: link is put to the navigation handler, for a later navigation and for a window's
// first address, and that an about:blank page opened from a remote page is refused by the access
// rules, though it shares that page's origin.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { reply, startTestServer } from '../../support/server.mjs';
import { startLocalOriginWatch } from '../support/local-origin-watch.mjs';
import { invoke, pageAt, startApp, waitFor } from './harness.mjs';

const haveXvfb = existsSync('/usr/bin/Xvfb');
const haveWm = haveXvfb && existsSync('/usr/bin/openbox') && existsSync('/usr/bin/xprop');
const FIRST_SCRIPTS = ['A:loading:object', 'B:loading:strict'];

const MODES = [
  { name: 'headless', headed: false },
  { name: 'on a display without a window manager', headed: true, skip: !haveXvfb && 'Xvfb is not installed' },
  { name: 'on a display under openbox', headed: true, windowManager: true, skip: !haveWm && 'openbox or xprop is not installed' },
];

describe('the first document of every window is the host\'s', () => {
  let watch, server;

  before(async () => {
    watch = await startLocalOriginWatch();
    server = await startTestServer();
    server.route({ host: 'vornak.example', path: '/remote.html' },
      reply.html('<!doctype html><title>Remote</title><script>window.__pageSaw = JSON.stringify(window.__order || null);</script><p>remote</p>'));
    server.route({ host: 'vornak.example', path: '/to-tg' },
      reply.send('', { status: 302, headers: { Location: 'tg://resolve?domain=redirect_refuse' } }));
    server.route({ host: 'vornak.example', path: '/to-remote' },
      reply.send('', { status: 302, headers: { Location: 'https://vornak.example/remote.html?via=redirect' } }));
    server.route({ host: 'vornak.example', path: '/hop' },
      reply.send('', { status: 302, headers: { Location: 'https://vornak.example/refuse.html' } }));
  });

  after(async () => {
    await watch?.close();
    await server?.close();
  });

  function browserArgs(mapLocalOrigin) {
    const rules = [`MAP vornak.example:443 127.0.0.1:${server.port}`, `MAP pay.vornak.example:443 127.0.0.1:${server.port}`];
    if (mapLocalOrigin) rules.unshift(watch.mapRule);
    return ['--remote-debugging-port=0', '--disable-gpu', `"--host-resolver-rules=${rules.join(', ')}"`,
      `--ignore-certificate-errors-spki-list=${server.cert.spkiHash}`].join(' ');
  }

  // Starts the program, checks the first pages of its two windows and of a window it opens
  // later (from a task), and that the listeners heard nothing from it; gives the program and its
  // browser (the caller ends them).
  async function startAndCheck(mode, mapped) {
    const app = startApp('windows', { headed: mode.headed, windowManager: mode.windowManager,
      env: { VORNAK_ADDITIONAL_BROWSER_ARGUMENTS: browserArgs(mapped) } });
    let browser;
    try {
      await app.line(/^READY main second$/);
      browser = await app.connect();
      const main = await pageAt(browser, /^http:\/\/vornak\.localhost\/index\.html$/);
      const second = await pageAt(browser, /^https:\/\/vornak\.example\/remote\.html$/);
      for (const page of [main, second]) {
        await page.waitForLoadState('load');
        assert.equal(await page.evaluate(() => document.body.textContent.includes('served by a listener')), false, page.url());
        // The page's own first script found the IPC object and both page scripts, run while
        // the document was still loading.
        assert.equal(await page.evaluate(() => window.__pageSaw), JSON.stringify(FIRST_SCRIPTS), page.url());
      }
      // (A window looked for on the display carries a title of the host's for a moment.)
      await main.waitForFunction(() => document.title === 'Local page');

      // A window opened later, from a task.
      assert.deepEqual(await invoke(main, 'open_window', { label: 'third' }), { ok: true, value: 'third' });
      const third = await pageAt(browser, /^http:\/\/vornak\.localhost\/second\.html$/);
      // Asked of the page itself: a window opened on its address is attached while its first
      // document is still on its way, and the driver's own record of the load can miss it.
      await third.waitForFunction(() => document.readyState === 'complete');
      await third.waitForFunction(() => document.title === 'Second local');
      assert.deepEqual(await third.evaluate(() => window.__order.slice(0, 2)), FIRST_SCRIPTS);
      assert.deepEqual(watch.requestsFrom(app.proc.pid), [], 'a request for the local origin left the browser');
      return { app, browser, second };
    } catch (e) {
      await browser?.close().catch(() => {});
      await app.cleanup();
      throw e;
    }
  }

  for (const mode of MODES) {
    describe(mode.name, { skip: mode.skip }, () => {
      let started;

      after(async () => {
        await started?.browser.close().catch(() => {});
        await started?.app.cleanup();
      });

      test('the local origin left to resolve to port 80: no request reaches the listener, every first page is the host\'s',
        { timeout: 300_000 }, async () => {
          started = await startAndCheck(mode, false);
        });

      test('a server\'s redirect to a tg: link reaches the navigation handler, which refuses it', { timeout: 300_000 }, async () => {
        assert.ok(started, 'the program did not start');
        const { app, second } = started;
        await second.evaluate(() => { window.__stays = true; location.href = 'https://vornak.example/to-tg'; });
        await app.line(/^NAV second 0 tg:\/\/resolve\?domain=redirect_refuse$/);
        assert.equal(second.url(), 'https://vornak.example/remote.html');
        assert.equal(await second.evaluate(() => window.__stays), true);
      });

      test('an about:blank page opened by a remote page shares its origin but is refused by the access rules', { timeout: 300_000 }, async () => {
        assert.ok(started, 'the program did not start');
        const { app, second } = started;
        await second.evaluate(() => { location.href = 'about:blank'; });
        await waitFor('the window to show about:blank', () => second.url() === 'about:blank');
        await second.waitForFunction(() => typeof window.__VORNAK_INTERNALS__ === 'object');
        assert.deepEqual(await invoke(second, 'echo', { from: 'about:blank' }), { ok: false, error: 'Command echo not allowed by ACL' });
        assert.equal(app.has(/^CALL second echo /), false, 'the call reached the handler');
      });

      // A window's first document is fetched while the window's set-up is still being answered;
      // its answer (here a redirect) waits for the set-up and is then judged like any other.
      test('a first address that redirects to a tg: link is put to the navigation handler, which refuses it', { timeout: 300_000 }, async () => {
        const app = startApp('windows', { headed: mode.headed, windowManager: mode.windowManager,
          env: { VORNAK_ADDITIONAL_BROWSER_ARGUMENTS: browserArgs(false), E2E_REMOTE_URL: 'https://vornak.example/to-tg' } });
        try {
          await app.line(/^READY main second$/);
          await app.line(/^NAV second 1 https:\/\/vornak\.example\/to-tg$/);
          await app.line(/^NAV second 0 tg:\/\/resolve\?domain=redirect_refuse$/);
          assert.equal(app.has(/^NAV second 1 tg:/), false);
        } finally {
          await app.cleanup();
        }
      });

      // A later window opens on its address: the redirects on the way to its first document are
      // judged by the navigation handler as they come, and the document they end on still has
      // the page scripts in place before its own code.
      for (const c of [
        { first: '/to-remote', to: 'https://vornak.example/remote.html?via=redirect', allowed: true },
        { first: '/hop', to: 'https://vornak.example/refuse.html', allowed: false },
      ]) {
        test(`a first address that redirects over https to ${c.allowed ? 'an allowed' : 'a refused'} address`, { timeout: 300_000 }, async () => {
          const app = startApp('windows', { headed: mode.headed, windowManager: mode.windowManager,
            env: { VORNAK_ADDITIONAL_BROWSER_ARGUMENTS: browserArgs(false), E2E_REMOTE_URL: `https://vornak.example${c.first}` } });
          let browser;
          try {
            await app.line(/^READY main second$/);
            await app.line(new RegExp(`^NAV second 1 https://vornak\\.example${c.first}$`));
            await app.line(new RegExp(`^NAV second ${c.allowed ? 1 : 0} ${c.to.replace(/[.?]/g, '\\$&')}$`));
            if (c.allowed) {
              browser = await app.connect();
              const page = await pageAt(browser, new RegExp(`^${c.to.replace(/[.?]/g, '\\$&')}$`));
              await page.waitForFunction(() => document.readyState === 'complete');
              assert.equal(await page.evaluate(() => window.__pageSaw), JSON.stringify(FIRST_SCRIPTS));
            } else {
              assert.deepEqual(server.requestsTo('vornak.example', '/refuse.html'), []);
            }
          } finally {
            await browser?.close().catch(() => {});
            await app.cleanup();
          }
        });
      }

      test('the local origin mapped to a listener: no request reaches it, every first page is the host\'s', { timeout: 300_000 }, async () => {
        const { app, browser } = await startAndCheck(mode, true);
        await browser.close().catch(() => {});
        await app.cleanup();
      });
    });
  }
});
