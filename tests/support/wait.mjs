// How tests wait: for a state or an event, never for a stretch of time. A bound only stops a test
// that would otherwise hang, so it is many times what the wait takes on a busy two-core machine
// (where starting a browser page alone can take seconds), not a margin a slow machine could miss.
export const WAIT_MS = 180_000;

// Polls fn (sync or async) from Node until it gives a truthy value, and returns that value.
// Errors thrown by fn count as "not yet" (a page between documents, say); the last one is
// named when the bound is reached.
export async function waitUntil(fn, { what = 'a condition', timeoutMs = WAIT_MS, intervalMs = 25 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// Gives every context of a browser that playwright-core attached to (the windows of a program
// under test) the same bound for its waits instead of Playwright's own 30 s.
export function withWaitBounds(browser) {
  for (const context of browser.contexts()) context.setDefaultTimeout(WAIT_MS);
  return browser;
}
