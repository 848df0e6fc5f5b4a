// Stands in for the window host's IPC in page tests: defines window.__VORNAK_INTERNALS__ with an
// invoke(cmd, args, options) that records each call in Node and answers it from the test's
// scripted answers. Install it before the page scripts (it must exist before they run).
import { cdpSessionFor, mainFrameOnly } from './page-scripts.mjs';
import { WAIT_MS } from './wait.mjs';

const SPEC = Symbol('ipc answer');
const BINDING = '__vornakTestIpcSink';
const PAGE_KEY = 'vornak.test.ipc';

// Answer builders. A plain value (not made by these) resolves with that value.
export const answer = {
  resolve: (value) => ({ [SPEC]: 'resolve', value }),
  reject: (text) => ({ [SPEC]: 'reject', text: String(text) }),
  delay: (ms, then = null) => ({ [SPEC]: 'delay', ms, then }),
  hang: () => ({ [SPEC]: 'hang' }),
  // Answers successive calls with the items in turn; the last one repeats.
  sequence: (...items) => ({ [SPEC]: 'sequence', items, index: 0 }),
};

function pageSource(opts) {
  return `(function () {
  var KEY = Symbol.for(${JSON.stringify(PAGE_KEY)});
  if (window[KEY]) return;
  var sink = window[${JSON.stringify(BINDING)}];
  try { delete window[${JSON.stringify(BINDING)}]; } catch (e) {}
  var opts = ${JSON.stringify(opts)};
  var pending = new Map();
  var seq = 0;
  function call(via, self, owner, cmd, args) {
    if (opts.requireThis && self !== owner) throw new TypeError('Illegal invocation');
    if (opts.throwOn === '*' || opts.throwOn.indexOf(String(cmd)) >= 0) throw new Error('IPC_TEST_THROW');
    var id = ++seq;
    var payload;
    try { payload = JSON.stringify({ id: id, via: via, cmd: cmd, args: args === undefined ? null : args, argsMissing: args === undefined, url: location.href }); }
    catch (e) { payload = JSON.stringify({ id: id, via: via, cmd: String(cmd), args: null, argsMissing: false, unserializable: true, url: location.href }); }
    return new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
      sink(payload);
    });
  }
  Object.defineProperty(window, KEY, { value: { settle: function (id, ok, value) {
    var p = pending.get(id); if (!p) return; pending.delete(id); (ok ? p.resolve : p.reject)(value);
  }, flush: function (mark) { sink(JSON.stringify({ flush: mark })); } } });
  if (opts.internals) {
    var internals = {};
    internals.invoke = function (cmd, args, options) { return call('internals', this, internals, cmd, args); };
    window.__VORNAK_INTERNALS__ = internals;
  }
  if (opts.globalApi) {
    var core = {};
    core.invoke = function (cmd, args, options) { return call('global', this, core, cmd, args); };
    window.__VORNAK__ = { core: core };
  }
})();`;
}

// Installs the recorder on a page (before page.goto and before the page scripts).
// options:
//   answers: { [cmd]: answer } ('*' for any other command; default: resolve null)
//   internals (default true): define window.__VORNAK_INTERNALS__
//   globalApi (default false): define window.__VORNAK__.core.invoke as well
//   requireThis (default false): invoke throws TypeError when called apart from its object
//   throwOn: command names (or '*') whose invoke throws synchronously
// Returns { calls, clear(), setAnswer(cmd, answer), waitForCalls(n, { cmd, timeoutMs }), flush() }.
// Each call is { cmd, args, argsMissing, via: 'internals' | 'global', url }.
export async function installIpcRecorder(page, options = {}) {
  const cdp = await cdpSessionFor(page);
  const answers = { ...(options.answers || {}) };
  const calls = [];
  let waiters = [];
  const flushes = new Map();
  let flushCount = 0;
  const opts = {
    internals: options.internals !== false,
    globalApi: Boolean(options.globalApi),
    requireThis: Boolean(options.requireThis),
    throwOn: options.throwOn === '*' ? '*' : (options.throwOn || []),
  };

  async function outcomeOf(spec, call) {
    if (typeof spec === 'function') {
      try { return outcomeOf(await spec(call), call); } catch (err) {
        return { ok: false, value: String(err && err.message !== undefined ? err.message : err) };
      }
    }
    if (!spec || typeof spec !== 'object' || !spec[SPEC]) return { ok: true, value: spec === undefined ? null : spec };
    switch (spec[SPEC]) {
      case 'resolve': return { ok: true, value: spec.value === undefined ? null : spec.value };
      case 'reject': return { ok: false, value: spec.text };
      case 'hang': return null;
      case 'delay':
        await new Promise((r) => setTimeout(r, spec.ms));
        return outcomeOf(spec.then, call);
      case 'sequence': {
        const item = spec.items[Math.min(spec.index, spec.items.length - 1)];
        spec.index += 1;
        return outcomeOf(item, call);
      }
      default: return { ok: true, value: null };
    }
  }

  cdp.on('Runtime.bindingCalled', async (ev) => {
    if (ev.name !== BINDING) return;
    let msg;
    try { msg = JSON.parse(ev.payload); } catch { return; }
    if (msg.flush !== undefined) {
      flushes.get(msg.flush)?.();
      return;
    }
    const call = { cmd: msg.cmd, args: msg.args, argsMissing: msg.argsMissing, via: msg.via, url: msg.url };
    calls.push(call);
    waiters = waiters.filter((w) => !w.check());
    const spec = Object.prototype.hasOwnProperty.call(answers, call.cmd) ? answers[call.cmd] : answers['*'];
    const out = await outcomeOf(spec, call);
    if (!out) return;
    const expression = `window[Symbol.for(${JSON.stringify(PAGE_KEY)})].settle(${msg.id}, ${out.ok}, ${JSON.stringify(out.value)})`;
    cdp.send('Runtime.evaluate', { expression, contextId: ev.executionContextId }).catch(() => {});
  });
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: BINDING });
  await cdp.send('Page.addScriptToEvaluateOnNewDocument', { source: mainFrameOnly(pageSource(opts)) });

  return {
    calls,
    clear() { calls.length = 0; },
    setAnswer(cmd, spec) { answers[cmd] = spec; },
    callsOf(cmd) { return calls.filter((c) => c.cmd === cmd); },
    // Resolves once every call the page has made so far is in `calls`: the page's calls reach
    // the recorder in the order made, and this sends one more, unrecorded, behind them. Use it
    // before checking that something made no call.
    async flush() {
      const mark = ++flushCount;
      const arrived = new Promise((resolve) => flushes.set(mark, resolve));
      await cdp.send('Runtime.evaluate', { expression: `window[Symbol.for(${JSON.stringify(PAGE_KEY)})].flush(${mark})` });
      await arrived;
      flushes.delete(mark);
      return calls.slice();
    },
    // Resolves once at least n calls (of cmd, when given) have been recorded.
    waitForCalls(n, { cmd, timeoutMs = WAIT_MS } = {}) {
      const count = () => (cmd ? calls.filter((c) => c.cmd === cmd).length : calls.length);
      return new Promise((resolve, reject) => {
        const w = {
          check: () => { if (count() >= n) { clearTimeout(w.timer); resolve(calls.slice()); return true; } return false; },
        };
        if (w.check()) return;
        w.timer = setTimeout(() => {
          waiters = waiters.filter((x) => x !== w);
          reject(new Error(`expected ${n} IPC call(s)${cmd ? ` of ${cmd}` : ''}, saw ${count()}: ${JSON.stringify(calls)}`));
        }, timeoutMs);
        waiters.push(w);
      });
    },
  };
}
