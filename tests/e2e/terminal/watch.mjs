// What the end-to-end tests of the terminal observe inside its pages, installed through the
// DevTools protocol (never through the program): a record of the boot curtain's life on a page
// of the vendor's site, in the order things happened.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from '../../support/paths.mjs';

// Runs at document start on every page of a window (after it is added). window.__e2eCurtain:
//   order: 'mounted' (the curtain's host element entered the document), 'canvas' (a canvas
//          appeared in #root), 'removed' (the host left the document), each at most once;
//   coversApp: whether, once the document was parsed, the element at the centre of the
//          application's #root was the curtain (null on a page without a curtain);
//   pctAtRemoval: the curtain's percent text when it left; canvasAtRemoval.
export const CURTAIN_WATCH = `(() => {
  if (!/(^|\\.)vornak\\.example$/.test(location.hostname)) return;
  const log = { order: [], coversApp: null, pctAtRemoval: null, canvasAtRemoval: null };
  window.__e2eCurtain = log;
  let host = null;
  const check = () => {
    const el = document.getElementById('vornak-boot-curtain');
    if (el && !host) { host = el; log.order.push('mounted'); }
    const canvas = document.querySelector('#root canvas');
    if (canvas && !log.order.includes('canvas')) log.order.push('canvas');
    if (host && !host.isConnected && !log.order.includes('removed')) {
      log.order.push('removed');
      const pct = host.shadowRoot && host.shadowRoot.getElementById('cPct');
      log.pctAtRemoval = pct ? pct.textContent : null;
      log.canvasAtRemoval = !!canvas;
    }
  };
  new MutationObserver(check).observe(document, { childList: true, subtree: true });
  document.addEventListener('DOMContentLoaded', () => {
    check();
    const root = document.getElementById('root');
    if (!host || !root) return;
    const r = root.getBoundingClientRect();
    log.coversApp = host.isConnected && document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === host;
  });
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
