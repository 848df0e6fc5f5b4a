// What the end-to-end tests of the terminal observe inside its pages, installed through the
// DevTools protocol (never through the program): a record of the boot curtain's life on a page
// of the vendor's site, in the order things happened.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from '../../support/paths.mjs';

// Runs at document start on every page of a window (after it is added). window.__e2eCurtain:
//   mountedAt, canvasAt, removedAt: page-clock times (Date.now()) at which the curtain's host
//          element entered the document, a canvas appeared in #root, and the host left again
//          (0: not seen);
//   coversAtMount: whether, as it entered, the host spanned the viewport and was the element
//          at the viewport's centre (checked at once: a curtain's fade-out only starts later);
//   pctAtRemoval: the curtain's percent text when it left; canvasAtRemoval.
export const CURTAIN_WATCH = `(() => {
  if (!/(^|\\.)vornak\\.example$/.test(location.hostname)) return;
  const log = { mountedAt: 0, canvasAt: 0, removedAt: 0, coversAtMount: null, pctAtRemoval: null, canvasAtRemoval: null };
  window.__e2eCurtain = log;
  let host = null;
  const check = () => {
    const el = document.getElementById('vornak-boot-curtain');
    if (el && !host) {
      host = el;
      log.mountedAt = Date.now();
      const r = host.getBoundingClientRect();
      log.coversAtMount = host.isConnected && r.left <= 0 && r.top <= 0 && r.right >= innerWidth && r.bottom >= innerHeight &&
        document.elementFromPoint(innerWidth / 2, innerHeight / 2) === host;
    }
    const canvas = document.querySelector('#root canvas');
    if (canvas && !log.canvasAt) log.canvasAt = Date.now();
    if (host && !host.isConnected && !log.removedAt) {
      log.removedAt = Date.now();
      const pct = host.shadowRoot && host.shadowRoot.getElementById('cPct');
      log.pctAtRemoval = pct ? pct.textContent : null;
      log.canvasAtRemoval = !!canvas;
    }
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
  check();
})();`;

// The content-security policy of the local pages as the configuration states it: directive name
// to its sources, in order (the header's directive order is free).
export function configuredLocalPolicy() {
  const config = JSON.parse(readFileSync(path.join(REPO_ROOT, 'config', 'application.json'), 'utf8'));
  const policy = new Map();
  for (const [name, ...sources] of config.security.contentSecurityPolicy) {
    policy.set(name, sources.map((s) => s.replace(/\{(\w+)\}/g, (_, key) => config.hosts[key])).join(' '));
  }
  return policy;
}

export function parsePolicy(header) {
  const policy = new Map();
  for (const directive of String(header).split(';').map((d) => d.trim()).filter(Boolean)) {
    const [name, ...sources] = directive.split(/\s+/);
    policy.set(name, sources.join(' '));
  }
  return policy;
}
