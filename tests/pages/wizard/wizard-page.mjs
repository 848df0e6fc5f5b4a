// Opens the setup wizard page the way its window shows it: 760 x 520, served from the local
// origin with the local pages' content-security policy, optionally with the wizard defaults
// script at document start, and with every wizard action navigation recorded and cancelled so
// that the page stays where it is (as the window's navigation handler does).
import { LOCAL_ORIGIN, cdpSessionFor, saveScreenshot, startHarness } from '../../support/index.mjs';

export const ACTION_HOST = 'setup-action.invalid';
export const WIZARD_URL = `${LOCAL_ORIGIN}/setup_wizard.html`;
export const VIEWPORT = Object.freeze({ width: 760, height: 520 });
export const BUILTIN_DEFAULT_DIR = 'C:\\Users\\Public\\Programs\\Vornak Plotmere';

// A valid 1 x 1 PNG that stands in for the artwork where only behaviour is tested.
const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

// Page-text escaping of native code: backslashes doubled first, then a backslash before each
// apostrophe; the line terminators written as their escapes.
export function escapePageText(text) {
  return text.replace(/\\/g, '\\\\').replace(/'/g, "\\'")
    .replace(/\n/g, '\\n').replace(/\r/g, '\\r').replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

// The wizard defaults script, assembled from its five pieces exactly as native code does.
export function wizardDefaultsScript(dir, freeText) {
  return "\n(function(){\n  const applyInit = () => {\n    if (window.__setSetupDefaults) {\n      window.__setSetupDefaults('"
    + escapePageText(dir)
    + "', '"
    + escapePageText(freeText)
    + "');\n    }\n  };\n  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', applyInit);\n  else applyInit();\n  window.addEventListener('load', applyInit);\n})();\n";
}

// The page-hook calls native code evaluates in the window, built from the same literal pieces.
export const hookCall = {
  progress: (pct, msg) => `if(window.__onSetupProgress) window.__onSetupProgress(${pct}, '${escapePageText(msg)}');`,
  browse: (dir, free) => `if(window.__onBrowseSelected) window.__onBrowseSelected('${escapePageText(dir)}', '${escapePageText(free)}');`,
  done: (exe) => `if(window.__onSetupDone) window.__onSetupDone('${escapePageText(exe)}');`,
};

// Test-only observer: the Navigation API reports every navigation the page starts, at the moment
// it starts. Unlike the network, it cannot miss a navigation that a later one replaced, so it
// shows that a click started nothing at all.
const NAVIGATION_LOG_SCRIPT = `
  window.__testNavigations = [];
  if (window.navigation) {
    window.navigation.addEventListener('navigate', (e) => window.__testNavigations.push(e.destination.url));
  }
`;

// Every navigation the page has started so far (URL texts, in order).
export async function navigationsStarted(page) {
  return page.evaluate(() => window.__testNavigations.slice());
}

const openContexts = new Set();

// Closes the pages opened since the last call (use after each test).
export async function closeWizards() {
  for (const c of openContexts) await c.close().catch(() => {});
  openContexts.clear();
}

export async function startWizardHarness() {
  return startHarness();
}

// Opens the page. Options:
//   defaults: { dir, free } registers the wizard defaults script (exact bytes) at document start
//   waitForLoad: wait for the load event (default true), so both default calls have happened
//   local: extra local-origin assets ({ '/wiz_beacon_glow.png': Buffer })
//   realArt: serve the real artwork (default: a 1 x 1 picture, which keeps behaviour tests quick;
//            the page gives its pictures fixed boxes, so the layout is the same)
//   beforeGoto: async (page) => {} for set-up that must precede the first request
// Returns { page, context, errors, actions, nextAction(), waitForActions(n) } where actions holds
// the URL objects of the action navigations in the order they were sent.
export async function openWizard(harness, {
  defaults = null, waitForLoad = true, local = {}, beforeGoto = null, realArt = false,
} = {}) {
  const art = realArt ? {} : { '/wiz_brand_full.png': TINY_PNG, '/wiz_beacon_glow.png': TINY_PNG };
  const { page, context, errors } = await harness.newPage({
    ipc: false,
    local: { ...art, ...local },
    initScripts: [NAVIGATION_LOG_SCRIPT],
    context: { viewport: { ...VIEWPORT } },
  });
  openContexts.add(context);
  if (defaults) {
    const cdp = await cdpSessionFor(page);
    await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: wizardDefaultsScript(defaults.dir, defaults.free) });
  }
  const actions = [];
  const waiters = [];
  await context.route(`*://${ACTION_HOST}/**`, async (route) => {
    actions.push(new URL(route.request().url()));
    for (const w of waiters.splice(0)) w();
    // Aborted quietly (net::ERR_ABORTED), the navigation leaves the page in place, as the window's
    // handler does when it cancels an action. (A 204 answer leaves the page in place too, but the
    // test driver then keeps waiting for that navigation to finish.)
    await route.abort('aborted');
  });
  if (beforeGoto) await beforeGoto(page);
  await page.goto(WIZARD_URL, { waitUntil: waitForLoad ? 'load' : 'commit' });

  // Resolves once at least n actions have been recorded.
  async function waitForActions(n) {
    while (actions.length < n) await new Promise((resolve) => waiters.push(resolve));
    return actions.slice(0, n);
  }
  return { page, context, errors, actions, waitForActions };
}

// The query of an action as the page serialised it (no leading "?").
export function rawQuery(url) {
  return url.search.replace(/^\?/, '');
}

// A snapshot of what the user sees of the step machine.
export async function wizardState(page) {
  return page.evaluate(() => {
    const visible = (id) => {
      const e = document.getElementById(id);
      return !e.classList.contains('is-hidden') && getComputedStyle(e).display !== 'none';
    };
    const shown = [];
    for (let n = 1; n <= 6; n++) {
      const p = document.getElementById('page' + n);
      if (!p.hidden && p.classList.contains('is-active')) shown.push(n);
    }
    const btn = (id) => ({ visible: visible(id), enabled: !document.getElementById(id).disabled });
    return {
      curStep,
      shown,
      footer: document.getElementById('txtFooterStep').textContent,
      uninstall: btn('btnUninstallOld'),
      back: btn('btnBack'),
      next: { ...btn('btnNext'), label: document.getElementById('btnNext').textContent },
      cancel: btn('btnCancel'),
    };
  });
}

// Walks from step 1 to the given step (up to 4) the way a user does.
export async function goToStep(page, step) {
  if (step >= 2) await page.click('#btnNext');
  if (step >= 3) {
    await page.check('#radAgree');
    await page.click('#btnNext');
  }
  if (step >= 4) await page.click('#btnNext');
}

export { saveScreenshot };
