// Shared set-up of the bridge's page tests: test-only init scripts (run before the host IPC and
// the bridge) and small helpers to read what they collect.
import { readFileSync } from 'node:fs';
import { NATIVE_BRIDGE_SCRIPT_PATH } from '../../support/index.mjs';

// The bridge exactly as stored.
export const BRIDGE = readFileSync(NATIVE_BRIDGE_SCRIPT_PATH, 'utf8');

export const BOOT_OFFLINE_URL = 'http://vornak.localhost/index.html?mode=offline';

// Lets a test set screen.availWidth/availHeight and window.outerWidth/outerHeight.
export const SCREEN_KNOB = `(() => {
  const k = { aw: 1920, ah: 1040, ow: 1280, oh: 800 };
  Object.defineProperty(window, Symbol.for('test.screen'), { value: k });
  Object.defineProperty(Screen.prototype, 'availWidth', { get: () => k.aw, configurable: true });
  Object.defineProperty(Screen.prototype, 'availHeight', { get: () => k.ah, configurable: true });
  Object.defineProperty(window, 'outerWidth', { get: () => k.ow, configurable: true });
  Object.defineProperty(window, 'outerHeight', { get: () => k.oh, configurable: true });
})();`;

// Records the bridge's window events.
export const EVENT_LOG = `(() => {
  const log = [];
  Object.defineProperty(window, Symbol.for('test.events'), { value: log });
  for (const t of ['vornak:window-maximized', 'vornak:window-fullscreen']) {
    addEventListener(t, (e) => log.push({ type: t, detail: e.detail }));
  }
})();`;

export function events(page) {
  return page.evaluate(() => window[Symbol.for('test.events')].slice());
}

export function clearEvents(page) {
  return page.evaluate(() => { window[Symbol.for('test.events')].length = 0; });
}

export function setScreen(page, values) {
  return page.evaluate((v) => Object.assign(window[Symbol.for('test.screen')], v), values);
}

export const html = (body, title = 'Fixture') => `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

// Records every text assigned to an element's style.zoom (the style reads it back normalised).
export const ZOOM_SPY = `(() => {
  const log = [];
  Object.defineProperty(window, Symbol.for('test.zoom'), { value: log });
  const d = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'style');
  Object.defineProperty(HTMLElement.prototype, 'style', {
    configurable: true, enumerable: d.enumerable, set: d.set,
    get() {
      const style = d.get.call(this);
      return new Proxy(style, {
        set(t, k, v) { if (k === 'zoom') log.push(v); t[k] = v; return true; },
        get(t, k) { const v = t[k]; return typeof v === 'function' ? v.bind(t) : v; },
      });
    },
  });
})();`;

export function zoomWrites(page) {
  return page.evaluate(() => window[Symbol.for('test.zoom')].slice());
}

// Answers to one page arrive in the order of its calls, so once a later call through the bridge
// has been answered, every earlier answer (and what the bridge did with it) has been handled.
export function afterEarlierAnswers(page) {
  return page.evaluate(() => window.__vornakNativeInvoke('app_window_start_dragging').then(() => {}, () => {}));
}
