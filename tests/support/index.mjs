// The page-test harness in one import. See README.md.
import { launchBrowser } from './browser.mjs';
import { installIpcRecorder } from './ipc-recorder.mjs';
import { serveLocalOrigin } from './local-origin.mjs';
import { runAtDocumentStart } from './page-scripts.mjs';
import { startTestServer } from './server.mjs';
import { WAIT_MS } from './wait.mjs';

export * from './browser.mjs';
export * from './cert.mjs';
export * from './ipc-recorder.mjs';
export * from './local-origin.mjs';
export * from './page-scripts.mjs';
export * from './paths.mjs';
export * from './screenshot.mjs';
export * from './server.mjs';
export * from './wait.mjs';

// Collects uncaught page errors and console errors of a page: returns an array that fills up.
export function collectPageErrors(page) {
  const errors = [];
  page.on('pageerror', (err) => errors.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => { if (msg.type() === 'error') errors.push(`console: ${msg.text()}`); });
  return errors;
}

// Starts the test server and one headless Chromium wired to it. Returns
//   { server, browser, newPage(options), close() }
// newPage options:
//   ipc: options for installIpcRecorder, or false for a page without the host's IPC
//   scripts: page-script sources run at document start after the IPC (e.g. [nativeBridgeScript()])
//   initScripts: sources run at document start before the IPC (test set-up such as screen sizes)
//   local: extra assets for the local origin ({ '/fixture.html': '<!doctype html>...' }),
//          or false to leave http://vornak.localhost/ unserved
//   context: extra options for browser.newContext (viewport, locale, timezoneId, ...)
// and gives { context, page, ipc, local, errors }.
// startHarness options: args (more Chromium switches), extraHosts (more names for the server).
export async function startHarness({ args = [], extraHosts = [] } = {}) {
  const server = await startTestServer();
  let browser;
  try {
    browser = await launchBrowser({ server, args, extraHosts });
  } catch (err) {
    await server.close();
    throw err;
  }
  const contexts = new Set();
  return {
    server,
    browser,
    async newPage({ ipc = {}, scripts = [], initScripts = [], local = {}, context: contextOptions = {} } = {}) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, ...contextOptions });
      contexts.add(context);
      // Playwright's own 30 s bounds are margins a loaded machine can miss; waits end on events.
      context.setDefaultTimeout(WAIT_MS);
      const served = local === false ? null : await serveLocalOrigin(context, { extra: local });
      const page = await context.newPage();
      const errors = collectPageErrors(page);
      await runAtDocumentStart(page, initScripts);
      const recorder = ipc === false ? null : await installIpcRecorder(page, ipc);
      await runAtDocumentStart(page, scripts);
      return { context, page, ipc: recorder, local: served, errors };
    },
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}
