// Runs scripts in a page the way the window host runs its page scripts: at document start, in
// the main frame only, in registration order, before any code of the page itself. Registration
// goes through one DevTools session per page, so the IPC recorder and the page scripts keep the
// order in which they were added.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './paths.mjs';

const sessions = new WeakMap();

// The page's DevTools session shared by the harness (created on first use).
export async function cdpSessionFor(page) {
  let s = sessions.get(page);
  if (!s) {
    s = page.context().newCDPSession(page).then(async (cdp) => {
      // Scripts registered on a session whose Page domain is off never run.
      await cdp.send('Page.enable');
      return cdp;
    });
    sessions.set(page, s);
  }
  return s;
}

// Wraps a script so that it runs in the top-level frame only.
export function mainFrameOnly(source) {
  return `if (window.top === window.self) {\n${source}\n}`;
}

// Registers scripts for every later document of the page (call before page.goto).
export async function runAtDocumentStart(page, ...sources) {
  const cdp = await cdpSessionFor(page);
  const ids = [];
  for (const source of sources.flat()) {
    const r = await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: mainFrameOnly(source) });
    ids.push(r.identifier);
  }
  return ids;
}

// The exact text of one of the product's page scripts (src/scripts/<name>).
export function productScript(name) {
  return readFileSync(path.join(REPO_ROOT, 'src', 'scripts', name), 'utf8');
}

export const NATIVE_BRIDGE_SCRIPT_PATH = path.join(REPO_ROOT, 'src', 'scripts', 'native_bridge.js');
export function nativeBridgeScript() {
  return readFileSync(NATIVE_BRIDGE_SCRIPT_PATH, 'utf8');
}
